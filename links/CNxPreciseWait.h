#pragma once

#include <chrono>

// Waits of a fraction of a millisecond that never end early and cost little
// processor time: the thread sleeps until shortly before the deadline on the
// monotonic clock and spins only the last few microseconds. The sleep and the
// thread's timer setting are the platform's (CNxLinuxPreciseWait.cpp).
class CNxPreciseWait {
public:
    using Clock = std::chrono::steady_clock;

    // The stretch before a deadline that is spun rather than slept: above the
    // system's usual lateness in waking a thread whose timers are tightened.
    // Each thread starts at kSpinStretch and then follows its own lateness:
    // the stretch settles where nine sleeps in ten wake before it ends, from
    // kMinSpinStretch on a quick system to kMaxSpinStretch where wake-ups come
    // late (a virtual machine's idle processors), so a thread spins hardly
    // longer than its sleeps need.
    static constexpr std::chrono::microseconds kSpinStretch{15};
    static constexpr std::chrono::microseconds kMinSpinStretch{5};
    static constexpr std::chrono::microseconds kMaxSpinStretch{40};

    // Returns at deadline or a moment after it, never before.
    static void Until(Clock::time_point deadline);
    static void For(Clock::duration duration) { Until(Clock::now() + duration); }

    // Makes the calling thread's timed sleeps (condition waits and polls
    // included) wake within microseconds of their time rather than the
    // system's default slack; cheap after the first call on a thread.
    static void TightenThreadTimers();

    // The stretch the calling thread spins now, from kMinSpinStretch to kMaxSpinStretch.
    static Clock::duration SpinStretch();

    // Sleeps until deadline without spinning; may wake a little late, never early.
    static void SleepUntil(Clock::time_point deadline);
};
