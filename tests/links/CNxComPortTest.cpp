#include "links/CNxComPort.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include <array>
#include <cerrno>
#include <atomic>
#include <chrono>
#include <cstring>
#include <future>
#include <thread>
#include <vector>

#include "PtyLineSettings.h"
#include "PtyPair.h"

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

namespace {

// Time-outs short enough that a test reaching the end of one does not wait long.
CNxSerialTimeouts ShortTimeouts()
{
    CNxSerialTimeouts timeouts;
    timeouts.readPerByte = 0ms;
    timeouts.readConstant = 150ms;
    return timeouts;
}

// Time-outs long enough that only a close or a hang-up can end a wait within a test.
CNxSerialTimeouts LongTimeouts()
{
    CNxSerialTimeouts timeouts;
    timeouts.readConstant = 60s;
    timeouts.writeConstant = 60s;
    return timeouts;
}

double SecondsSince(Clock::time_point start)
{
    return std::chrono::duration<double>(Clock::now() - start).count();
}

class CNxComPortTest : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_TRUE(m_pty.IsOpen()); }

    PtyPair m_pty;
    CNxComPort m_port;
};

}  // namespace

TEST_F(CNxComPortTest, OpenAppliesRaw8N1AtTheRequestedRate)
{
    // 250000 and 1000000 are not in the classic rate list and need the kernel's free rate setting.
    for (const uint32_t rate : {9600U, 115200U, 250000U, 1000000U}) {
        SCOPED_TRACE(rate);
        ASSERT_EQ(m_port.Open(m_pty.SlavePath(), rate), 1);
        EXPECT_EQ(m_port.GetBaudRate(), rate);
        EXPECT_EQ(m_port.GetPath(), m_pty.SlavePath());

        const PtyLineSettings line = PtyLineSettings::Read(m_pty.Master());
        SCOPED_TRACE(line.Describe());
        ASSERT_TRUE(line.read);
        EXPECT_EQ(line.inputRate, rate);
        EXPECT_EQ(line.outputRate, rate);
        EXPECT_TRUE(line.eightDataBits);
        EXPECT_FALSE(line.parity);
        EXPECT_FALSE(line.twoStopBits);
        EXPECT_FALSE(line.hardwareFlowControl);
        EXPECT_FALSE(line.softwareFlowControl);
        EXPECT_TRUE(line.receiverOnAndModemLinesIgnored);
        EXPECT_FALSE(line.inputTranslated);
        EXPECT_FALSE(line.outputProcessed);
        EXPECT_FALSE(line.lineDiscipline);
        EXPECT_EQ(line.minimumBytes, 0);
        EXPECT_EQ(line.interByteTime, 0);
        EXPECT_EQ(m_port.Close(), 1);
    }
}

TEST_F(CNxComPortTest, SetBaudRateChangesOnlyTheRate)
{
    ASSERT_EQ(m_port.Open(m_pty.SlavePath(), 9600), 1);
    m_port.SetBaudRate(250000);
    EXPECT_EQ(m_port.GetBaudRate(), 250000U);

    const PtyLineSettings line = PtyLineSettings::Read(m_pty.Master());
    SCOPED_TRACE(line.Describe());
    EXPECT_EQ(line.inputRate, 250000U);
    EXPECT_EQ(line.outputRate, 250000U);
    EXPECT_TRUE(line.eightDataBits);
    EXPECT_FALSE(line.lineDiscipline);
    EXPECT_FALSE(line.outputProcessed);

    // Received bytes survive a rate change; only the transmit queue is discarded.
    ASSERT_TRUE(m_pty.Send("kept"));
    std::this_thread::sleep_for(50ms);
    m_port.SetBaudRate(115200);
    std::array<char, 4> buffer{};
    EXPECT_EQ(m_port.Read(buffer.data(), 4), 4);
    EXPECT_EQ(std::string(buffer.data(), 4), "kept");
}

TEST_F(CNxComPortTest, BytesPassUnchangedBothWays)
{
    ASSERT_EQ(m_port.Open(m_pty.SlavePath(), 115200), 1);
    // Every byte value, including the ones a terminal would translate, echo or act on.
    std::string all;
    for (int value = 0; value < 256; ++value) {
        all.push_back(static_cast<char>(value));
    }

    EXPECT_EQ(m_port.Write(all.data(), static_cast<int>(all.size())), 256);
    EXPECT_EQ(m_pty.Receive(all.size() + 1, 500ms), all);

    ASSERT_TRUE(m_pty.Send(all));
    std::vector<char> buffer(all.size());
    EXPECT_EQ(m_port.Read(buffer.data(), static_cast<int>(buffer.size())), 256);
    EXPECT_EQ(std::string(buffer.begin(), buffer.end()), all);
    // Nothing was echoed back to the far end.
    EXPECT_EQ(m_pty.Receive(1, 100ms), "");
}

TEST_F(CNxComPortTest, OpenDiscardsWhatWasQueuedBefore)
{
    ASSERT_TRUE(m_pty.Send("stale"));
    std::this_thread::sleep_for(50ms);
    m_port.SetTimeouts(ShortTimeouts());
    ASSERT_EQ(m_port.Open(m_pty.SlavePath(), 9600), 1);
    std::array<char, 8> buffer{};
    EXPECT_EQ(m_port.Read(buffer.data(), 5), 0);
}

TEST_F(CNxComPortTest, ReadCollectsUntilTheCountOrTheTimeOut)
{
    m_port.SetTimeouts(ShortTimeouts());
    ASSERT_EQ(m_port.Open(m_pty.SlavePath(), 9600), 1);
    std::array<char, 8> buffer{};

    // Bytes arriving in pieces make one read.
    std::thread sender([this] {
        m_pty.Send("AB");
        std::this_thread::sleep_for(40ms);
        m_pty.Send("CD");
    });
    EXPECT_EQ(m_port.Read(buffer.data(), 4), 4);
    sender.join();
    EXPECT_EQ(std::string(buffer.data(), 4), "ABCD");

    // Fewer bytes than asked: the time-out ends the read with what came.
    ASSERT_TRUE(m_pty.Send("xy"));
    EXPECT_EQ(m_port.Read(buffer.data(), 8), 2);
    EXPECT_EQ(std::string(buffer.data(), 2), "xy");
}

TEST_F(CNxComPortTest, DefaultOneByteReadOnASilentLineEndsAfterAboutASecond)
{
    ASSERT_EQ(m_port.GetTimeouts().readConstant, 1000ms);
    ASSERT_EQ(m_port.Open(m_pty.SlavePath(), 9600), 1);
    char byte = 0;
    const Clock::time_point start = Clock::now();
    EXPECT_EQ(m_port.Read(&byte, 1), 0);
    const double seconds = SecondsSince(start);
    EXPECT_GE(seconds, 1.0);
    EXPECT_LT(seconds, 3.0);
}

TEST_F(CNxComPortTest, CloseFromAnotherThreadEndsABlockedTransfer)
{
    enum class Transfer { Read, Write };
    for (const Transfer transfer : {Transfer::Read, Transfer::Write}) {
        SCOPED_TRACE(transfer == Transfer::Read ? "read" : "write");
        PtyPair pty;
        ASSERT_TRUE(pty.IsOpen());
        CNxComPort port;
        port.SetTimeouts(LongTimeouts());
        ASSERT_EQ(port.Open(pty.SlavePath(), 9600), 1);

        // Far more than the terminal buffers hold while nobody reads the far end.
        std::vector<char> buffer(transfer == Transfer::Read ? 1 : 4 * 1024 * 1024, 'w');
        std::promise<int> done;
        std::future<int> result = done.get_future();
        std::thread worker([&] {
            const int count = static_cast<int>(buffer.size());
            done.set_value(transfer == Transfer::Read ? port.Read(buffer.data(), count)
                                                      : port.Write(buffer.data(), count));
        });
        EXPECT_EQ(result.wait_for(300ms), std::future_status::timeout) << "the transfer did not block";

        const Clock::time_point closed = Clock::now();
        EXPECT_EQ(port.Close(), 1);
        EXPECT_EQ(result.wait_for(5s), std::future_status::ready);
        worker.join();
        EXPECT_LT(SecondsSince(closed), 5.0);
        EXPECT_EQ(result.get(), 0);

        // Closed now: transfers fail at once, a second Close reports nothing to close.
        EXPECT_EQ(port.Read(buffer.data(), 1), 0);
        EXPECT_EQ(port.Write(buffer.data(), 1), 0);
        EXPECT_EQ(port.Close(), 0);
    }
}

TEST_F(CNxComPortTest, ReadTimeoutThatTimesOutDeliversNothing)
{
    ASSERT_EQ(m_port.Open(m_pty.SlavePath(), 9600), 1);
    std::array<char, 4> buffer;
    buffer.fill('.');
    int received = -1;

    EXPECT_EQ(m_port.ReadTimeout(buffer.data(), 4, &received, 150), 0);

    // What comes afterwards stays queued for the next read, not in the old buffer.
    ASSERT_TRUE(m_pty.Send("late"));
    std::this_thread::sleep_for(100ms);
    EXPECT_EQ(std::string(buffer.data(), 4), "....");
    EXPECT_EQ(received, -1);

    std::array<char, 4> next{};
    EXPECT_EQ(m_port.Read(next.data(), 4), 4);
    EXPECT_EQ(std::string(next.data(), 4), "late");
}

TEST_F(CNxComPortTest, ReadTimeoutEndsByWhicheverLimitComesFirst)
{
    ASSERT_EQ(m_port.Open(m_pty.SlavePath(), 9600), 1);
    std::array<char, 4> buffer;
    int received = -1;

    // Complete within the caller's limit.
    ASSERT_TRUE(m_pty.Send("full"));
    EXPECT_EQ(m_port.ReadTimeout(buffer.data(), 4, &received, 1000), 1);
    EXPECT_EQ(received, 4);
    EXPECT_EQ(std::string(buffer.data(), 4), "full");

    // Incomplete when the caller's limit passes: dropped, and the buffer is untouched.
    buffer.fill('.');
    received = -1;
    ASSERT_TRUE(m_pty.Send("ha"));
    EXPECT_EQ(m_port.ReadTimeout(buffer.data(), 4, &received, 150), 0);
    EXPECT_EQ(std::string(buffer.data(), 4), "....");
    EXPECT_EQ(received, -1);

    // The port's own time-out passes first: a completed read with what came.
    m_port.SetTimeouts(ShortTimeouts());
    ASSERT_TRUE(m_pty.Send("ab"));
    EXPECT_EQ(m_port.ReadTimeout(buffer.data(), 4, &received, 5000), 1);
    EXPECT_EQ(received, 2);
    EXPECT_EQ(std::string(buffer.data(), 2), "ab");
}

TEST_F(CNxComPortTest, ASecondOpenerIsRefusedUntilTheFirstCloses)
{
    ASSERT_EQ(m_port.Open(m_pty.SlavePath(), 9600), 1);
    CNxComPort second;
    EXPECT_EQ(second.Open(m_pty.SlavePath(), 9600), 0);
    EXPECT_EQ(second.IsOpen(), 0);
    // The refusal names the holder: this very process.
    const CNxFailureReason busy = second.GetOpenFailure();
    EXPECT_EQ(busy.kind, CNxFailureReason::Kind::PortBusy);
    EXPECT_EQ(busy.subject, m_pty.SlavePath());
    EXPECT_NE(busy.holders.find("(pid " + std::to_string(::getpid()) + ")"), std::string::npos) << busy.holders;

    EXPECT_EQ(m_port.Close(), 1);
    EXPECT_EQ(second.Open(m_pty.SlavePath(), 9600), 1);
    EXPECT_EQ(m_port.Open(m_pty.SlavePath(), 9600), 0);
}

TEST_F(CNxComPortTest, OpenRefusesWhatIsNotATerminal)
{
    EXPECT_EQ(m_port.Open("/dev/null", 9600), 0);
    EXPECT_EQ(m_port.IsOpen(), 0);
    EXPECT_EQ(m_port.GetOpenFailure().kind, CNxFailureReason::Kind::PortError);
    EXPECT_EQ(m_port.GetOpenFailure().systemError, ENOTTY);
    EXPECT_EQ(m_port.Open("/dev/trelliq-no-such-port", 9600), 0);
    EXPECT_EQ(m_port.IsOpen(), 0);
    EXPECT_FALSE(m_port.IsUsable());
    EXPECT_EQ(m_port.GetOpenFailure().kind, CNxFailureReason::Kind::PortMissing);
    EXPECT_EQ(m_port.GetOpenFailure().subject, "/dev/trelliq-no-such-port");
    EXPECT_EQ(m_port.GetOpenFailure().systemError, ENOENT);

    // A port that opens leaves no reason behind.
    ASSERT_EQ(m_port.Open(m_pty.SlavePath(), 9600), 1);
    EXPECT_FALSE(m_port.GetOpenFailure());
}

TEST_F(CNxComPortTest, ReopeningAnOpenPortClosesTheOldLinkFirst)
{
    m_port.SetTimeouts(LongTimeouts());
    ASSERT_EQ(m_port.Open(m_pty.SlavePath(), 9600), 1);
    std::future<int> waiting = std::async(std::launch::async, [this] {
        char byte = 0;
        return m_port.Read(&byte, 1);
    });
    ASSERT_EQ(waiting.wait_for(200ms), std::future_status::timeout);

    // The port's own lock would refuse the reopen if the old link were still open.
    EXPECT_EQ(m_port.Open(m_pty.SlavePath(), 19200), 1);
    EXPECT_EQ(waiting.wait_for(5s), std::future_status::ready);
    EXPECT_EQ(waiting.get(), 0);
    EXPECT_TRUE(m_port.IsUsable());
    EXPECT_EQ(PtyLineSettings::Read(m_pty.Master()).outputRate, 19200U);
}

TEST_F(CNxComPortTest, PulledCableEndsAWaitingReadAndMakesThePortUnusable)
{
    m_port.SetTimeouts(LongTimeouts());
    ASSERT_EQ(m_port.Open(m_pty.SlavePath(), 9600), 1);
    EXPECT_TRUE(m_port.IsUsable());

    std::future<int> waiting = std::async(std::launch::async, [this] {
        char byte = 0;
        return m_port.Read(&byte, 1);
    });
    ASSERT_EQ(waiting.wait_for(200ms), std::future_status::timeout);
    m_pty.CloseMaster();
    ASSERT_EQ(waiting.wait_for(5s), std::future_status::ready);
    EXPECT_EQ(waiting.get(), 0);

    EXPECT_FALSE(m_port.IsUsable());
    EXPECT_EQ(m_port.IsOpen(), 1);
    // Later transfers return at once instead of waiting out their time-outs.
    char byte = 0;
    const Clock::time_point start = Clock::now();
    EXPECT_EQ(m_port.Read(&byte, 1), 0);
    EXPECT_EQ(m_port.Write(&byte, 1), 0);
    EXPECT_LT(SecondsSince(start), 5.0);
    EXPECT_EQ(m_port.Close(), 1);
}

TEST(CNxComPortNameTest, ABareNameIsADeviceUnderDev)
{
    EXPECT_EQ(CNxComPort::PathForName("ttyACM0"), "/dev/ttyACM0");
    EXPECT_EQ(CNxComPort::PathForName("/dev/pts/7"), "/dev/pts/7");
}
