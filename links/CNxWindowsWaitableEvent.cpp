#include "links/CNxWindowsWaitableEvent.h"

#include <algorithm>
#include <vector>

std::unique_ptr<CNxWindowsWaitableEvent> CNxWindowsWaitableEvent::Make()
{
    const HANDLE event = ::CreateEventW(nullptr, TRUE, FALSE, nullptr);
    if (event == nullptr) {
        return nullptr;
    }
    return std::make_unique<CNxWindowsWaitableEvent>(event);
}

CNxWindowsWaitableEvent::~CNxWindowsWaitableEvent()
{
    ::CloseHandle(m_event);
}

void CNxWindowsWaitableEvent::Signal()
{
    ::SetEvent(m_event);
}

void CNxWindowsWaitableEvent::Reset()
{
    ::ResetEvent(m_event);
}

bool CNxWindowsWaitableEvent::Wait(Clock::time_point deadline)
{
    return WaitForFirst({m_event}, deadline) == 0;
}

DWORD CNxWindowsWaitableEvent::WaitTimeoutUntil(Clock::time_point deadline)
{
    if (deadline == Clock::time_point::max()) {
        return INFINITE;
    }
    const auto remaining = std::chrono::ceil<std::chrono::milliseconds>(deadline - Clock::now()).count();
    // INFINITE itself is all bits set: a finite wait stays below it.
    return static_cast<DWORD>(std::clamp<int64_t>(remaining, 0, INFINITE - 1));
}

int CNxWindowsWaitableEvent::WaitForFirst(std::initializer_list<HANDLE> handles, Clock::time_point deadline)
{
    const std::vector<HANDLE> waited(handles);
    for (;;) {
        const DWORD result = ::WaitForMultipleObjects(static_cast<DWORD>(waited.size()), waited.data(), FALSE,
                                                      WaitTimeoutUntil(deadline));
        if (result < WAIT_OBJECT_0 + waited.size()) {
            return static_cast<int>(result - WAIT_OBJECT_0);
        }
        if (result != WAIT_TIMEOUT) {
            return kFailed;
        }
        // The system's tick may end a wait a little early: wait out the rest.
        if (Clock::now() >= deadline) {
            return kTimedOut;
        }
    }
}
