#include "links/CNxDevicePort.h"

#include <gtest/gtest.h>

#include <array>
#include <chrono>
#include <future>
#include <string>
#include <thread>

#include "PtyPair.h"

using namespace std::chrono_literals;

namespace {

// A device path with reports on it: the slave of a raw pseudo-terminal,
// opened as a plain device, where each write on the master arrives as one read.
class CNxDevicePortTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(m_pty.IsOpen());
        m_pty.MakeSlaveRaw();
        ASSERT_EQ(m_port.OpenPath(m_pty.SlavePath()), 1);
    }

    PtyPair m_pty;
    CNxDevicePort m_port;
};

}  // namespace

TEST_F(CNxDevicePortTest, ReadEndsWithTheFirstReport)
{
    EXPECT_EQ(m_port.IsOpen(), 1);
    EXPECT_EQ(m_port.GetPath(), m_pty.SlavePath());

    ASSERT_TRUE(m_pty.Send("report"));
    std::array<char, 64> buffer{};
    EXPECT_EQ(m_port.Read(buffer.data(), static_cast<int>(buffer.size())), 6);
    EXPECT_EQ(std::string(buffer.data(), 6), "report");

    EXPECT_EQ(m_port.Write("reply", 5), 5);
    EXPECT_EQ(m_pty.Receive(5, 1s), "reply");
}

TEST_F(CNxDevicePortTest, ReadTimeoutThatTimesOutLeavesTheReportForTheNextRead)
{
    std::array<char, 33> buffer;
    buffer.fill('.');
    int received = -1;
    EXPECT_EQ(m_port.ReadTimeout(buffer.data(), 33, &received, 100), 0);
    EXPECT_EQ(received, -1);

    ASSERT_TRUE(m_pty.Send("late"));
    std::this_thread::sleep_for(100ms);
    EXPECT_EQ(std::string(buffer.data(), 4), "....");

    EXPECT_EQ(m_port.ReadTimeout(buffer.data(), 33, &received, 1000), 1);
    EXPECT_EQ(received, 4);
    EXPECT_EQ(std::string(buffer.data(), 4), "late");
}

TEST_F(CNxDevicePortTest, CloseFromAnotherThreadEndsAWaitWithoutLimit)
{
    // A device path has no time-out of its own: only the close ends this wait.
    for (const bool withTimeout : {false, true}) {
        SCOPED_TRACE(withTimeout ? "ReadTimeout" : "Read");
        if (!m_port.IsOpen()) {
            ASSERT_EQ(m_port.OpenPath(m_pty.SlavePath()), 1);
        }
        std::array<char, 33> buffer;
        buffer.fill('.');
        std::future<int> waiting = std::async(std::launch::async, [&] {
            int received = 0;
            return withTimeout ? m_port.ReadTimeout(buffer.data(), 33, &received, 60000)
                               : m_port.Read(buffer.data(), 33);
        });
        ASSERT_EQ(waiting.wait_for(200ms), std::future_status::timeout);
        EXPECT_EQ(m_port.Close(), 1);
        ASSERT_EQ(waiting.wait_for(5s), std::future_status::ready);
        EXPECT_EQ(waiting.get(), 0);
        EXPECT_EQ(std::string(buffer.data(), 4), "....");
        EXPECT_FALSE(m_port.IsUsable());
    }
}

TEST_F(CNxDevicePortTest, DeviceGoneEndsAWaitAndTheNextTransfersAtOnce)
{
    std::array<char, 33> buffer{};
    std::future<int> waiting = std::async(std::launch::async, [&] { return m_port.Read(buffer.data(), 33); });
    ASSERT_EQ(waiting.wait_for(200ms), std::future_status::timeout);
    m_pty.CloseMaster();
    ASSERT_EQ(waiting.wait_for(5s), std::future_status::ready);
    EXPECT_EQ(waiting.get(), 0);
    EXPECT_FALSE(m_port.IsUsable());

    int received = -1;
    EXPECT_EQ(m_port.ReadTimeout(buffer.data(), 33, &received, 60000), 0);
    EXPECT_EQ(m_port.Read(buffer.data(), 33), 0);
}

TEST_F(CNxDevicePortTest, FailedOpenLeavesThePortClosed)
{
    EXPECT_EQ(m_port.OpenPath("/dev/trelliq-no-such-device"), 0);
    EXPECT_EQ(m_port.IsOpen(), 0);
    EXPECT_FALSE(m_port.IsUsable());
    std::array<char, 4> buffer{};
    int received = -1;
    EXPECT_EQ(m_port.Write(buffer.data(), 4), 0);
    EXPECT_EQ(m_port.Read(buffer.data(), 4), 0);
    EXPECT_EQ(m_port.ReadTimeout(buffer.data(), 4, &received, 10), 0);
    EXPECT_EQ(m_port.Close(), 0);
}
