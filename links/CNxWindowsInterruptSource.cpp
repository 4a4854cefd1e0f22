#include "links/CNxWindowsInterruptSource.h"

#include <atomic>
#include <climits>

namespace {

// The semaphore of the source in force; the handler runs on a system thread.
std::atomic<HANDLE> g_interrupts{nullptr};

}  // namespace

std::unique_ptr<CNxWindowsInterruptSource> CNxWindowsInterruptSource::Make()
{
    std::unique_ptr<CNxWindowsWaitableEvent> cancel = CNxWindowsWaitableEvent::Make();
    if (!cancel) {
        return nullptr;
    }
    const HANDLE interrupts = ::CreateSemaphoreW(nullptr, 0, LONG_MAX, nullptr);
    if (interrupts == nullptr) {
        return nullptr;
    }
    HANDLE none = nullptr;
    if (!g_interrupts.compare_exchange_strong(none, interrupts) || !::SetConsoleCtrlHandler(&OnControl, TRUE)) {
        HANDLE mine = interrupts;
        g_interrupts.compare_exchange_strong(mine, nullptr);
        ::CloseHandle(interrupts);
        return nullptr;
    }
    return std::make_unique<CNxWindowsInterruptSource>(interrupts, std::move(cancel));
}

CNxWindowsInterruptSource::CNxWindowsInterruptSource(HANDLE interrupts, std::unique_ptr<CNxWindowsWaitableEvent> cancel)
    : m_interrupts(interrupts), m_cancel(std::move(cancel))
{
}

CNxWindowsInterruptSource::~CNxWindowsInterruptSource()
{
    ::SetConsoleCtrlHandler(&OnControl, FALSE);
    HANDLE mine = m_interrupts;
    g_interrupts.compare_exchange_strong(mine, nullptr);
    ::CloseHandle(m_interrupts);
}

BOOL WINAPI CNxWindowsInterruptSource::OnControl(DWORD type)
{
    switch (type) {
    case CTRL_C_EVENT:
    case CTRL_BREAK_EVENT:
    case CTRL_CLOSE_EVENT:
        if (const HANDLE interrupts = g_interrupts.load()) {
            ::ReleaseSemaphore(interrupts, 1, nullptr);
            return TRUE;
        }
        return FALSE;
    default:
        return FALSE;
    }
}

CNxInterruptSource::WaitResult CNxWindowsInterruptSource::Wait(Clock::time_point deadline)
{
    switch (CNxWindowsWaitableEvent::WaitForFirst({m_cancel->Handle(), m_interrupts}, deadline)) {
    case 1:
        return WaitResult::Interrupted;
    case CNxWindowsWaitableEvent::kTimedOut:
        return WaitResult::TimedOut;
    default:
        return WaitResult::Cancelled;
    }
}

void CNxWindowsInterruptSource::Cancel()
{
    m_cancel->Signal();
}
