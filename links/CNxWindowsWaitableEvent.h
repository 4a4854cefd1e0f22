#pragma once

#include <windows.h>

#include <initializer_list>

#include "links/CNxWaitableEvent.h"

// The event on Windows: a manual-reset event object, so that the Windows
// layer's waits can watch it beside the handles of their transfers.
class CNxWindowsWaitableEvent : public CNxWaitableEvent {
public:
    // Null when the event object cannot be made.
    static std::unique_ptr<CNxWindowsWaitableEvent> Make();

    explicit CNxWindowsWaitableEvent(HANDLE event) : m_event(event) {}
    ~CNxWindowsWaitableEvent() override;
    CNxWindowsWaitableEvent(const CNxWindowsWaitableEvent&) = delete;
    CNxWindowsWaitableEvent& operator=(const CNxWindowsWaitableEvent&) = delete;

    void Signal() override;
    void Reset() override;
    bool Wait(Clock::time_point deadline) override;

    HANDLE Handle() const { return m_event; }
    // The handle of an event of the system's own: on Windows every event is one of these.
    static HANDLE HandleOf(CNxWaitableEvent& event) { return static_cast<CNxWindowsWaitableEvent&>(event).Handle(); }

    // Waits until one of handles is signalled or the deadline passes: the
    // index of the first such, kTimedOut, or kFailed when the wait fails.
    static constexpr int kTimedOut = -1;
    static constexpr int kFailed = -2;
    static int WaitForFirst(std::initializer_list<HANDLE> handles, Clock::time_point deadline);

    // Milliseconds for a wait until deadline, rounded up so that a wait never
    // ends before it; INFINITE for Clock::time_point::max().
    static DWORD WaitTimeoutUntil(Clock::time_point deadline);

private:
    const HANDLE m_event;
};
