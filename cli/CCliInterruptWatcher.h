#pragma once

#include <functional>
#include <thread>

// Turns Ctrl-C (SIGINT) and SIGTERM into a call on a thread of its own, so that
// the reaction may do what a signal handler may not (lock, close a port).
//
// The signals must be blocked in every thread of the process, which
// BlockSignals() does when it is called before the first thread is created;
// they are then read from a signalfd. The watcher's thread waits for either a
// signal or its own end, and nothing else: no polling.
class CCliInterruptWatcher {
public:
    // Blocks SIGINT and SIGTERM for the calling thread and every thread it creates later.
    static bool BlockSignals();

    // onInterrupt runs on the watcher's thread, once per signal received.
    explicit CCliInterruptWatcher(std::function<void()> onInterrupt);
    ~CCliInterruptWatcher();
    CCliInterruptWatcher(const CCliInterruptWatcher&) = delete;
    CCliInterruptWatcher& operator=(const CCliInterruptWatcher&) = delete;

    // False when the signalfd or the wake-up descriptor could not be made; signals then keep their default action.
    bool IsWatching() const { return m_thread.joinable(); }

private:
    void Watch();

    std::function<void()> m_onInterrupt;
    int m_signalFd = -1;
    int m_wakeFd = -1;  // eventfd written by the destructor to end the thread
    std::thread m_thread;
};
