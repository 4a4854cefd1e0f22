#pragma once

#include <initializer_list>

#include "links/CNxWaitableEvent.h"

// The event on Linux: an eventfd, readable while the event is set, so that
// the Linux layer's waits can poll it beside the descriptors they watch.
class CNxLinuxWaitableEvent : public CNxWaitableEvent {
public:
    // Null when the eventfd cannot be made.
    static std::unique_ptr<CNxLinuxWaitableEvent> Make();

    explicit CNxLinuxWaitableEvent(int fd) : m_fd(fd) {}
    ~CNxLinuxWaitableEvent() override;
    CNxLinuxWaitableEvent(const CNxLinuxWaitableEvent&) = delete;
    CNxLinuxWaitableEvent& operator=(const CNxLinuxWaitableEvent&) = delete;

    void Signal() override;
    void Reset() override;
    bool Wait(Clock::time_point deadline) override;

    // Readable while the event is set.
    int Fd() const { return m_fd; }
    // The descriptor of an event of the system's own: on Linux every event is one of these.
    static int FdOf(CNxWaitableEvent& event) { return static_cast<CNxLinuxWaitableEvent&>(event).Fd(); }

    // Waits until one of fds turns readable (or breaks) or the deadline
    // passes: the index of the first such, kTimedOut, or kFailed when poll fails.
    static constexpr int kTimedOut = -1;
    static constexpr int kFailed = -2;
    static int WaitForFirst(std::initializer_list<int> fds, Clock::time_point deadline);

    // Milliseconds for poll() until deadline, rounded up so that a wait never
    // ends before it; -1 (no limit) for Clock::time_point::max().
    static int PollTimeoutUntil(Clock::time_point deadline);

private:
    const int m_fd;
};
