/*
 * Passes link notes to one process-wide receiver, at most once per key.
 */
#include "links/CNxLinkNotes.h"

#include <mutex>
#include <set>

namespace {

struct NoteState {
    std::mutex mutex;
    CNxLinkNotes::Receiver receiver;
    std::set<std::string> said;
};

NoteState& State()
{
    static NoteState state;
    return state;
}

}  // namespace

void CNxLinkNotes::SetReceiver(Receiver receiver)
{
    NoteState& state = State();
    std::lock_guard<std::mutex> lock(state.mutex);
    state.receiver = std::move(receiver);
}

void CNxLinkNotes::Post(const std::string& key, const std::string& text)
{
    NoteState& state = State();
    std::lock_guard<std::mutex> lock(state.mutex);
    // Without a receiver the key is not recorded, so the note can still be said later.
    if (!state.receiver || !state.said.insert(key).second) {
        return;
    }
    // Runs under the lock: a receiver that calls Post or SetReceiver would deadlock.
    state.receiver(text);
}
