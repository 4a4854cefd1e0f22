#pragma once

#include <chrono>
#include <condition_variable>
#include <mutex>

#include "links/CNxPreciseWait.h"

// Waits on signal until deadline, or until done() holds, whichever comes first;
// true when the deadline came. The wait sleeps most of the way with the
// thread's timers tightened and spins only the last few microseconds, so a
// simulated device meets its slots to within microseconds at little processor
// cost. done() is tested with lock held; the lock is let go while spinning.
template <class Done>
bool WaitPreciselyUntil(std::unique_lock<std::mutex>& lock, std::condition_variable& signal,
                        std::chrono::steady_clock::time_point deadline, Done done)
{
    using Clock = std::chrono::steady_clock;
    CNxPreciseWait::TightenThreadTimers();
    while (!done()) {
        const Clock::time_point now = Clock::now();
        if (now >= deadline) {
            return true;
        }
        if (deadline - now > CNxPreciseWait::kSpinStretch) {
            signal.wait_until(lock, deadline - CNxPreciseWait::kSpinStretch);
            continue;
        }
        lock.unlock();
        while (Clock::now() < deadline) {
        }
        lock.lock();
    }
    return false;
}
