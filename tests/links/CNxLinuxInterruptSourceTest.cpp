#include "links/CNxInterruptSource.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <chrono>
#include <memory>
#include <thread>

using namespace std::chrono_literals;

// Each test runs in a process of its own (one test a process under CTest):
// the signals go to this process, whose only thread so far blocked them first.

namespace {

using Clock = CNxInterruptSource::Clock;
using WaitResult = CNxInterruptSource::WaitResult;

constexpr auto kShortLimit = 50ms;   // a wait that is meant to run out
constexpr auto kSignalLimit = 10s;   // generous: only a lost signal exceeds it
constexpr auto kSignalDelay = 20ms;  // the other thread acts once the wait has begun

std::unique_ptr<CNxInterruptSource> PreparedSource()
{
    if (!CNxInterruptSource::Prepare()) {
        return nullptr;
    }
    return CNxInterruptSource::Create();
}

}  // namespace

TEST(CNxLinuxInterruptSourceTest, CtrlCAndTermSentToTheProcessEachEndOneWait)
{
    std::unique_ptr<CNxInterruptSource> source = PreparedSource();
    ASSERT_NE(source, nullptr);
    for (const int signal : {SIGINT, SIGTERM}) {
        SCOPED_TRACE(signal);
        std::thread sender([signal] {
            std::this_thread::sleep_for(kSignalDelay);
            ::kill(::getpid(), signal);
        });
        EXPECT_EQ(source->Wait(Clock::now() + kSignalLimit), WaitResult::Interrupted);
        sender.join();
        // Taken once: the next wait finds nothing.
        EXPECT_EQ(source->Wait(Clock::now() + kShortLimit), WaitResult::TimedOut);
    }
}

TEST(CNxLinuxInterruptSourceTest, ASignalSentBeforeTheWaitIsNotLost)
{
    std::unique_ptr<CNxInterruptSource> source = PreparedSource();
    ASSERT_NE(source, nullptr);
    ASSERT_EQ(::kill(::getpid(), SIGINT), 0);
    EXPECT_EQ(source->Wait(Clock::now() + kSignalLimit), WaitResult::Interrupted);
}

TEST(CNxLinuxInterruptSourceTest, CancelFromAnotherThreadEndsTheWaitAndEveryLaterOne)
{
    std::unique_ptr<CNxInterruptSource> source = PreparedSource();
    ASSERT_NE(source, nullptr);
    std::thread canceller([&] {
        std::this_thread::sleep_for(kSignalDelay);
        source->Cancel();
    });
    EXPECT_EQ(source->Wait(Clock::time_point::max()), WaitResult::Cancelled);
    canceller.join();
    EXPECT_EQ(source->Wait(Clock::time_point::max()), WaitResult::Cancelled);
}
