#pragma once

#include <memory>

#include "links/CNxInterruptSource.h"
#include "links/CNxLinuxWaitableEvent.h"

// SIGINT and SIGTERM on Linux, read from a signalfd. The signals must be
// blocked in every thread (Prepare before the first thread is made), or one
// of them takes the signal with its default action before the source sees it.
class CNxLinuxInterruptSource : public CNxInterruptSource {
public:
    // Null when the signalfd or the cancel event cannot be made.
    static std::unique_ptr<CNxLinuxInterruptSource> Make();
    // Blocks SIGINT and SIGTERM for the calling thread and the threads it makes later.
    static bool BlockSignals();

    CNxLinuxInterruptSource(int signalFd, std::unique_ptr<CNxLinuxWaitableEvent> cancel);
    ~CNxLinuxInterruptSource() override;
    CNxLinuxInterruptSource(const CNxLinuxInterruptSource&) = delete;
    CNxLinuxInterruptSource& operator=(const CNxLinuxInterruptSource&) = delete;

    WaitResult Wait(Clock::time_point deadline) override;
    void Cancel() override;

private:
    const int m_signalFd;
    const std::unique_ptr<CNxLinuxWaitableEvent> m_cancel;
};
