#pragma once

#include <functional>
#include <memory>
#include <thread>

class CNxInterruptSource;

// Turns Ctrl-C and the system's request to end into a call on a thread of its
// own, so that the reaction may do what a signal handler may not (lock, close
// a port).
//
// The process must have been readied with BlockSignals() before its first
// thread was created. The watcher's thread waits on the system's interrupt
// source for an interrupt or its own end, and nothing else: no polling.
class CCliInterruptWatcher {
public:
    // Readies the process for watchers (CNxInterruptSource::Prepare); call it
    // before any thread is made.
    static bool BlockSignals();

    // onInterrupt runs on the watcher's thread, once per interrupt received.
    explicit CCliInterruptWatcher(std::function<void()> onInterrupt);
    ~CCliInterruptWatcher();
    CCliInterruptWatcher(const CCliInterruptWatcher&) = delete;
    CCliInterruptWatcher& operator=(const CCliInterruptWatcher&) = delete;

    // False when the interrupt source could not be had; interrupts then keep their default action.
    bool IsWatching() const { return m_thread.joinable(); }

private:
    void Watch();

    std::function<void()> m_onInterrupt;
    std::unique_ptr<CNxInterruptSource> m_source;
    std::thread m_thread;
};
