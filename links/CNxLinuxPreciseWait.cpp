// The Linux part of CNxPreciseWait: absolute sleeps on the monotonic clock
// (the steady clock's own) and a timer slack of one nanosecond a thread.

#include "links/CNxPreciseWait.h"

#include <sys/prctl.h>
#include <time.h>

#include <cerrno>

namespace {

// The kernel's default slack lets a sleep of 100 us end 50 us late.
constexpr unsigned long kThreadTimerSlackNs = 1;

}  // namespace

void CNxPreciseWait::TightenThreadTimers()
{
    thread_local bool tightened = false;
    if (!tightened) {
        ::prctl(PR_SET_TIMERSLACK, kThreadTimerSlackNs, 0, 0, 0);
        tightened = true;
    }
}

void CNxPreciseWait::SleepUntil(Clock::time_point deadline)
{
    const auto sinceEpoch = std::chrono::duration_cast<std::chrono::nanoseconds>(deadline.time_since_epoch()).count();
    if (sinceEpoch <= 0) {
        return;
    }
    timespec wake{};
    wake.tv_sec = static_cast<time_t>(sinceEpoch / 1'000'000'000);
    wake.tv_nsec = static_cast<long>(sinceEpoch % 1'000'000'000);
    while (::clock_nanosleep(CLOCK_MONOTONIC, TIMER_ABSTIME, &wake, nullptr) == EINTR) {
    }
}
