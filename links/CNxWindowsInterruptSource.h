#pragma once

#include <windows.h>

#include <memory>

#include "links/CNxInterruptSource.h"
#include "links/CNxWindowsWaitableEvent.h"

// Ctrl-C, Ctrl-Break and the console's close on Windows. The system calls a
// console control handler on a thread of its own; the handler only counts the
// interrupt on a semaphore, and the waiting thread reacts. One source at a
// time holds the console's interrupts; without one they keep their default
// action (the process ends).
class CNxWindowsInterruptSource : public CNxInterruptSource {
public:
    // Null when the semaphore, the cancel event or the handler cannot be had.
    static std::unique_ptr<CNxWindowsInterruptSource> Make();

    CNxWindowsInterruptSource(HANDLE interrupts, std::unique_ptr<CNxWindowsWaitableEvent> cancel);
    ~CNxWindowsInterruptSource() override;
    CNxWindowsInterruptSource(const CNxWindowsInterruptSource&) = delete;
    CNxWindowsInterruptSource& operator=(const CNxWindowsInterruptSource&) = delete;

    WaitResult Wait(Clock::time_point deadline) override;
    void Cancel() override;

private:
    static BOOL WINAPI OnControl(DWORD type);

    const HANDLE m_interrupts;  // a semaphore, released once per interrupt
    const std::unique_ptr<CNxWindowsWaitableEvent> m_cancel;
};
