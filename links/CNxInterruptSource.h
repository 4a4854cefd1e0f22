#pragma once

#include <chrono>
#include <memory>

// The operator's request to stop the program (Ctrl-C, or the system asking it
// to end), as something a thread waits for: the reaction then runs on that
// thread and may do what a signal handler may not (lock, close a port).
class CNxInterruptSource {
public:
    using Clock = std::chrono::steady_clock;
    enum class WaitResult { Interrupted, Cancelled, TimedOut };

    // Readies the process to take interrupts over; call it once at the start,
    // before any thread is made. False when the system refuses, and
    // interrupts then keep their default action.
    static bool Prepare();
    // The system's source, which holds the interrupts while it lives; null
    // when it cannot be made.
    static std::unique_ptr<CNxInterruptSource> Create();

    virtual ~CNxInterruptSource() = default;

    // Waits for the next interrupt, for Cancel or for the deadline
    // (Clock::time_point::max(): no deadline). Each interrupt ends one wait.
    virtual WaitResult Wait(Clock::time_point deadline) = 0;
    // Ends the wait of another thread at once, and every later one.
    virtual void Cancel() = 0;
};
