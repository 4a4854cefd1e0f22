#include "ui/CWindowJobHistory.h"

#include <memory>
#include <mutex>

#include "jobs/CJobHistory.h"
#include "jobs/CJobRecorder.h"

namespace {

struct WindowHistory {
    std::mutex mutex;
    std::string path;
    bool enabled = true;
    bool troubleTold = false;
    std::unique_ptr<CJobRecorder> recorder;
};

WindowHistory& History()
{
    static WindowHistory history;
    return history;
}

}  // namespace

void CWindowJobHistory::Configure(const std::string& path, bool enabled)
{
    WindowHistory& history = History();
    std::lock_guard<std::mutex> lock(history.mutex);
    history.path = path;
    history.enabled = enabled;
    history.recorder.reset();
    history.troubleTold = false;
}

CJobRecorder* CWindowJobHistory::Recorder()
{
    WindowHistory& history = History();
    std::lock_guard<std::mutex> lock(history.mutex);
    if (!history.enabled) {
        return nullptr;
    }
    if (!history.recorder) {
        history.recorder =
            std::make_unique<CJobRecorder>(history.path.empty() ? CJobHistory::DefaultPath() : history.path, nullptr);
    }
    return history.recorder.get();
}

std::string CWindowJobHistory::Path()
{
    WindowHistory& history = History();
    std::lock_guard<std::mutex> lock(history.mutex);
    return history.path.empty() ? CJobHistory::DefaultPath() : history.path;
}

std::string CWindowJobHistory::TakeTrouble()
{
    WindowHistory& history = History();
    std::lock_guard<std::mutex> lock(history.mutex);
    if (!history.recorder || history.troubleTold) {
        return {};
    }
    const std::string trouble = history.recorder->Trouble();
    history.troubleTold = !trouble.empty();
    return trouble;
}
