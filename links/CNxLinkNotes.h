#pragma once

#include <functional>
#include <string>

// Notes about a link that the operator should hear of although no job fails
// for them, such as a USB serial bridge whose driver refuses low-latency
// mode. The platform posts them as it opens a link; the front end that runs
// says them where its operator looks. Each note is said once a process.
class CNxLinkNotes {
public:
    using Receiver = std::function<void(const std::string& text)>;

    // Where notes go from now on; null drops them. Called from any thread.
    static void SetReceiver(Receiver receiver);
    // Hands text to the receiver unless a note under key has been said already.
    static void Post(const std::string& key, const std::string& text);
};
