#pragma once

#include <chrono>
#include <vector>

#include "links/CNxNoticeReadiness.h"
#include "links/CNxWaitableEvent.h"
#include "links/DeviceNotice.h"

// Where the platform's arrival and removal events come from: a wait for them,
// and the events, already in notice form.
class CNxNoticeSource {
public:
    using Clock = std::chrono::steady_clock;
    enum class WaitResult { Notices, Woken, TimedOut, Failed };

    virtual ~CNxNoticeSource() = default;

    // Waits until events wait (Notices), wake is set (Woken; it stays set) or
    // the deadline passes; Clock::time_point::max() sets none. Failed when the
    // source can no longer be watched. wake is an event of the system's own.
    virtual WaitResult WaitForNotices(Clock::time_point deadline, CNxWaitableEvent& wake) = 0;
    // The events waiting now; never blocks.
    virtual std::vector<DeviceNotice> ReadNotices() = 0;
    // What an event loop watches to learn that events wait; empty where the
    // system offers nothing of the kind.
    virtual CNxNoticeReadiness Readiness() const { return {}; }
};
