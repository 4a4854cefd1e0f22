#include "links/CNxWaitableEvent.h"

#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <thread>

using namespace std::chrono_literals;

namespace {

using Clock = CNxWaitableEvent::Clock;

constexpr auto kShortLimit = 50ms;   // a wait that is meant to run out
constexpr auto kSignalLimit = 10s;   // generous: only a lost signal exceeds it
constexpr auto kSignalDelay = 20ms;  // the other thread signals once the wait has begun

}  // namespace

TEST(CNxLinuxWaitableEventTest, AWaitWithoutASignalEndsAtItsDeadline)
{
    std::unique_ptr<CNxWaitableEvent> event = CNxWaitableEvent::Create();
    ASSERT_NE(event, nullptr);
    EXPECT_FALSE(event->Wait(Clock::now() + kShortLimit));
}

TEST(CNxLinuxWaitableEventTest, ASignalFromAnotherThreadEndsTheWait)
{
    std::unique_ptr<CNxWaitableEvent> event = CNxWaitableEvent::Create();
    ASSERT_NE(event, nullptr);
    std::thread signaller([&] {
        std::this_thread::sleep_for(kSignalDelay);
        event->Signal();
    });
    EXPECT_TRUE(event->Wait(Clock::now() + kSignalLimit));
    signaller.join();
}

TEST(CNxLinuxWaitableEventTest, TheEventStaysSetUntilReset)
{
    std::unique_ptr<CNxWaitableEvent> event = CNxWaitableEvent::Create();
    ASSERT_NE(event, nullptr);
    // A signal before the wait is kept, for every wait, until the reset.
    event->Signal();
    event->Signal();
    EXPECT_TRUE(event->Wait(Clock::now() + kShortLimit));
    EXPECT_TRUE(event->Wait(Clock::now()));
    event->Reset();
    EXPECT_FALSE(event->Wait(Clock::now() + kShortLimit));
}
