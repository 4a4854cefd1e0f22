#pragma once

#include <chrono>
#include <condition_variable>
#include <mutex>

// Waits on signal until deadline, or until done() holds, whichever comes first;
// true when the deadline came. The wait sleeps most of the way and spins the
// last stretch, so a simulated device meets its report slots to within
// microseconds rather than the system's wake-up latency. done() is tested with
// lock held; the lock is let go while spinning.
template <class Done>
bool WaitPreciselyUntil(std::unique_lock<std::mutex>& lock, std::condition_variable& signal,
                        std::chrono::steady_clock::time_point deadline, Done done)
{
    using Clock = std::chrono::steady_clock;
    // Longer than a typical wake-up latency, short enough to cost little processor time.
    constexpr std::chrono::microseconds kSpinStretch{200};
    while (!done()) {
        const Clock::time_point now = Clock::now();
        if (now >= deadline) {
            return true;
        }
        if (deadline - now > kSpinStretch) {
            signal.wait_until(lock, deadline - kSpinStretch);
            continue;
        }
        lock.unlock();
        while (Clock::now() < deadline) {
        }
        lock.lock();
    }
    return false;
}
