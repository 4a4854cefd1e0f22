#include "links/CNxPreciseWait.h"

#include <algorithm>

namespace {

using Nanoseconds = std::chrono::duration<double, std::nano>;

// How late this thread's sleeps have lately woken, smoothed over about eight.
thread_local Nanoseconds t_lateness{0};
constexpr double kLatenessWeight = 1.0 / 8;
// The spun stretch is this many times the usual lateness, so that most sleeps
// still end before the deadline.
constexpr double kStretchPerLateness = 2.0;

}  // namespace

CNxPreciseWait::Clock::duration CNxPreciseWait::SpinStretch()
{
    const auto wanted = std::chrono::duration_cast<Clock::duration>(t_lateness * kStretchPerLateness);
    return std::clamp<Clock::duration>(wanted, kSpinStretch, kMaxSpinStretch);
}

void CNxPreciseWait::Until(Clock::time_point deadline)
{
    TightenThreadTimers();
    const Clock::duration stretch = SpinStretch();
    if (deadline - Clock::now() > stretch) {
        const Clock::time_point wake = deadline - stretch;
        SleepUntil(wake);
        const Nanoseconds late = std::clamp<Nanoseconds>(Clock::now() - wake, Nanoseconds(0), Nanoseconds(kMaxSpinStretch));
        t_lateness += (late - t_lateness) * kLatenessWeight;
    }
    while (Clock::now() < deadline) {
    }
}
