#include "cli/CCliInterruptWatcher.h"

#include <system_error>

#include "links/CNxInterruptSource.h"

bool CCliInterruptWatcher::BlockSignals()
{
    return CNxInterruptSource::Prepare();
}

CCliInterruptWatcher::CCliInterruptWatcher(std::function<void()> onInterrupt)
    : m_onInterrupt(std::move(onInterrupt)), m_source(CNxInterruptSource::Create())
{
    if (!m_source) {
        return;
    }
    try {
        m_thread = std::thread(&CCliInterruptWatcher::Watch, this);
    } catch (const std::system_error&) {
        // Left unwatched: the source goes with the watcher.
    }
}

CCliInterruptWatcher::~CCliInterruptWatcher()
{
    if (m_thread.joinable()) {
        m_source->Cancel();
        m_thread.join();
    }
}

void CCliInterruptWatcher::Watch()
{
    // No deadline on purpose: the watcher lives exactly as long as its owner's
    // job, and its owner ends it through Cancel.
    while (m_source->Wait(CNxInterruptSource::Clock::time_point::max()) ==
           CNxInterruptSource::WaitResult::Interrupted) {
        if (m_onInterrupt) {
            m_onInterrupt();
        }
    }
}
