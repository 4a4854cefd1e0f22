#pragma once

#include <chrono>
#include <memory>

// An event that one thread waits on and another sets. It stays set until
// Reset, so a Signal that comes before the Wait is not lost. Each system's
// layer makes it from what its own waits can watch beside other objects.
class CNxWaitableEvent {
public:
    using Clock = std::chrono::steady_clock;

    // The system's event; null when the system cannot make one.
    static std::unique_ptr<CNxWaitableEvent> Create();

    virtual ~CNxWaitableEvent() = default;

    virtual void Signal() = 0;
    virtual void Reset() = 0;
    // True as soon as the event is set (it stays set), false at the deadline.
    virtual bool Wait(Clock::time_point deadline) = 0;
};
