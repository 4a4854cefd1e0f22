#include "links/CNxPreciseWait.h"

#include <gtest/gtest.h>

#include <thread>
#include <vector>

namespace {

using namespace std::chrono_literals;
using Clock = CNxPreciseWait::Clock;

// Enough waits a duration that an early wake-up of the sleeping part would show.
constexpr int kWaitsPerDuration = 200;

}  // namespace

// Around the spun stretch, below it and well above it: every wait lasts at least as long as asked.
class PreciseWaitNeverEndsEarly : public ::testing::TestWithParam<std::chrono::microseconds> {};

TEST_P(PreciseWaitNeverEndsEarly, ForLastsAtLeastItsDuration)
{
    const std::chrono::microseconds duration = GetParam();
    for (int wait = 0; wait < kWaitsPerDuration; ++wait) {
        const Clock::time_point started = Clock::now();
        CNxPreciseWait::For(duration);
        ASSERT_GE(Clock::now() - started, duration) << "wait " << wait;
    }
}

TEST_P(PreciseWaitNeverEndsEarly, SleepUntilNeverWakesBeforeItsDeadline)
{
    const std::chrono::microseconds duration = GetParam();
    for (int wait = 0; wait < kWaitsPerDuration; ++wait) {
        const Clock::time_point deadline = Clock::now() + duration;
        CNxPreciseWait::SleepUntil(deadline);
        ASSERT_GE(Clock::now(), deadline) << "wait " << wait;
    }
}

INSTANTIATE_TEST_SUITE_P(Durations, PreciseWaitNeverEndsEarly,
                         ::testing::Values(0us, 1us, CNxPreciseWait::kMinSpinStretch, CNxPreciseWait::kSpinStretch,
                                           100us, 1000us));

TEST(PreciseWait, HoldsOnManyThreadsAtOnce)
{
    // Each thread tightens its own timers; none of them ends a wait early.
    constexpr int kThreads = 8;
    std::vector<int> early(kThreads, 0);
    std::vector<std::thread> threads;
    for (int index = 0; index < kThreads; ++index) {
        threads.emplace_back([&early, index] {
            for (int wait = 0; wait < kWaitsPerDuration; ++wait) {
                const Clock::time_point started = Clock::now();
                CNxPreciseWait::For(100us);
                early[static_cast<size_t>(index)] += Clock::now() - started < 100us ? 1 : 0;
            }
        });
    }
    for (std::thread& thread : threads) {
        thread.join();
    }
    EXPECT_EQ(early, std::vector<int>(kThreads, 0));
}

TEST(PreciseWait, TheSpunStretchFollowsTheThreadWithinItsBounds)
{
    // A new thread starts from the usual stretch, and what it learns from its
    // own sleeps stays within the bounds.
    std::thread fresh([] {
        EXPECT_EQ(CNxPreciseWait::SpinStretch(), CNxPreciseWait::kSpinStretch);
        for (int wait = 0; wait < 10 * kWaitsPerDuration; ++wait) {
            CNxPreciseWait::For(wait % 2 == 0 ? 100us : 1000us);
            const Clock::duration stretch = CNxPreciseWait::SpinStretch();
            ASSERT_GE(stretch, CNxPreciseWait::kMinSpinStretch) << "wait " << wait;
            ASSERT_LE(stretch, CNxPreciseWait::kMaxSpinStretch) << "wait " << wait;
        }
    });
    fresh.join();
}
