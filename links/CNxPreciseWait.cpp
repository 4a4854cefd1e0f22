#include "links/CNxPreciseWait.h"

#include <algorithm>

namespace {

using Nanoseconds = std::chrono::duration<double, std::nano>;

// The stretch this thread spins, moved after every sleep towards the lateness
// that nine sleeps in ten stay under: a sleep that woke later than the stretch
// lengthens it by nine steps, one that woke in time shortens it by one.
thread_local Nanoseconds t_stretch{CNxPreciseWait::kSpinStretch};
constexpr double kInTimeShare = 0.9;
constexpr Nanoseconds kStretchStep{500};

}  // namespace

CNxPreciseWait::Clock::duration CNxPreciseWait::SpinStretch()
{
    return std::chrono::duration_cast<Clock::duration>(t_stretch);
}

void CNxPreciseWait::Until(Clock::time_point deadline)
{
    TightenThreadTimers();
    const Clock::duration stretch = SpinStretch();
    if (deadline - Clock::now() > stretch) {
        const Clock::time_point wake = deadline - stretch;
        SleepUntil(wake);
        const bool wokeLate = Clock::now() - wake > stretch;
        t_stretch += wokeLate ? kStretchStep * kInTimeShare : -kStretchStep * (1 - kInTimeShare);
        t_stretch = std::clamp<Nanoseconds>(t_stretch, Nanoseconds(kMinSpinStretch), Nanoseconds(kMaxSpinStretch));
    }
    while (Clock::now() < deadline) {
    }
}
