// The Windows part of CNxPreciseWait: the system timer at its finest period
// for the process, and sleeps that wait out any early wake-up.

#include "links/CNxPreciseWait.h"

#include <windows.h>
#include <timeapi.h>

#include <algorithm>
#include <cstdint>
#include <mutex>

void CNxPreciseWait::TightenThreadTimers()
{
    // The period is the process's, not the thread's: set once, kept until the end.
    static std::once_flag once;
    std::call_once(once, [] { ::timeBeginPeriod(1); });
}

void CNxPreciseWait::SleepUntil(Clock::time_point deadline)
{
    // The standard library's sleep of mingw-w64 may wake before its time, and
    // Sleep counts whole milliseconds: whole ones are slept, the rest yielded,
    // until the steady clock has passed the deadline.
    for (;;) {
        const Clock::time_point now = Clock::now();
        if (now >= deadline) {
            return;
        }
        const auto whole = std::chrono::floor<std::chrono::milliseconds>(deadline - now).count();
        ::Sleep(whole > 0 ? static_cast<DWORD>(std::min<int64_t>(whole, INFINITE - 1)) : 0);
    }
}
