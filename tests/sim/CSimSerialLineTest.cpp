#include "sim/CSimSerialLine.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>
#include <future>
#include <string>
#include <unistd.h>
#include <vector>

#include "tests/sim/CHostTty.h"

using namespace std::chrono_literals;

namespace {

constexpr auto kGenerous = 5s;

// Everything the product hears within the limit, at most count bytes.
std::vector<uint8_t> Hear(CSimSerialLine& line, size_t count, std::chrono::milliseconds limit)
{
    std::vector<uint8_t> heard;
    const auto deadline = CSimSerialLine::Clock::now() + limit;
    while (heard.size() < count) {
        const std::optional<uint8_t> byte = line.Receive(deadline);
        if (!byte) {
            break;
        }
        heard.push_back(*byte);
    }
    return heard;
}

std::vector<uint8_t> Bytes(const std::string& text)
{
    return {text.begin(), text.end()};
}

std::vector<uint8_t> Garbled(const std::string& text)
{
    std::vector<uint8_t> bytes;
    for (char c : text) {
        bytes.push_back(CSimSerialLine::Garble(static_cast<uint8_t>(c)));
    }
    return bytes;
}

}  // namespace

TEST(CSimSerialLineTest, SeesTheHostsLineSettingsThroughTheMaster)
{
    CSimSerialLine line;
    ASSERT_TRUE(line.IsOpen());
    EXPECT_EQ(line.HostBaudRate(), 9600u) << "a fresh port comes up at 9600";
    EXPECT_FALSE(line.HostLineIsRaw8N1()) << "nobody has set the line raw yet";

    CHostTty host(line.SlavePath());
    ASSERT_TRUE(host.IsOpen());
    const std::vector<std::pair<speed_t, uint32_t>> rates = {
        {B9600, 9600}, {B19200, 19200}, {B38400, 38400}, {B57600, 57600}, {B115200, 115200}};
    for (const auto& [speed, rate] : rates) {
        ASSERT_TRUE(host.SetSpeed(speed));
        EXPECT_EQ(line.HostBaudRate(), rate);
        EXPECT_TRUE(line.HostLineIsRaw8N1());
    }

    // A pseudo-terminal always carries 8 bits without parity, but keeps the rest.
    const std::vector<std::pair<tcflag_t termios::*, tcflag_t>> notRaw8N1 = {
        {&termios::c_cflag, CSTOPB}, {&termios::c_cflag, CRTSCTS}, {&termios::c_lflag, ICANON},
        {&termios::c_lflag, ECHO},   {&termios::c_iflag, IXON},    {&termios::c_iflag, ICRNL},
        {&termios::c_oflag, OPOST}};
    for (const auto& [field, flag] : notRaw8N1) {
        ASSERT_TRUE(host.SetSpeed(B115200));
        struct termios settings {};
        ASSERT_EQ(tcgetattr(host.Fd(), &settings), 0);
        settings.*field |= flag;
        ASSERT_EQ(tcsetattr(host.Fd(), TCSANOW, &settings), 0) << std::strerror(errno);
        EXPECT_FALSE(line.HostLineIsRaw8N1()) << "flag " << flag;
    }
}

TEST(CSimSerialLineTest, BytesTakeTheirWireTimeInBothDirections)
{
    CSimSerialLine line;
    CHostTty host(line.SlavePath(), B9600);
    ASSERT_TRUE(host.IsOpen());
    const std::string message(48, 'a');
    const auto wireTime = CSimSerialLine::ByteTime(9600) * message.size();

    const auto written = CSimSerialLine::Clock::now();
    ASSERT_TRUE(host.Write(message));
    EXPECT_EQ(Hear(line, message.size(), kGenerous), Bytes(message));
    EXPECT_GE(CSimSerialLine::Clock::now() - written, wireTime)
        << "the product heard the bytes before they could arrive";

    // The line may date the product's start back by its lateness in waking the
    // product, at most one byte.
    const auto sending = CSimSerialLine::Clock::now();
    ASSERT_TRUE(line.Send(Bytes(message).data(), message.size()));
    EXPECT_GE(CSimSerialLine::Clock::now() - sending, wireTime - CSimSerialLine::ByteTime(9600));
    EXPECT_EQ(host.Read(message.size(), kGenerous), Bytes(message));
}

TEST(CSimSerialLineTest, MismatchedRatesGarbleEveryByteBothWays)
{
    CSimSerialLine line;
    CHostTty host(line.SlavePath(), B9600);
    ASSERT_TRUE(host.IsOpen());
    line.SetProductRate(115200);

    ASSERT_TRUE(host.Write("8f"));
    EXPECT_EQ(Hear(line, 2, kGenerous), Garbled("8f"));
    ASSERT_TRUE(line.Send(Bytes("G").data(), 1));
    EXPECT_EQ(host.Read(1, kGenerous), Garbled("G"));

    ASSERT_TRUE(host.SetSpeed(B115200));
    ASSERT_TRUE(host.Write("8f"));
    EXPECT_EQ(Hear(line, 2, kGenerous), Bytes("8f"));
    ASSERT_TRUE(line.Send(Bytes("G").data(), 1));
    EXPECT_EQ(host.Read(1, kGenerous), Bytes("G"));

    for (unsigned value = 0; value < 256; ++value) {
        EXPECT_NE(CSimSerialLine::Garble(static_cast<uint8_t>(value)), value);
    }
}

TEST(CSimSerialLineTest, FlushDropsWhatTheProductHasNotHeard)
{
    CSimSerialLine line;
    CHostTty host(line.SlavePath());
    ASSERT_TRUE(host.Write("stale"));
    // The pseudo-terminal hands the bytes to the master a moment after the write.
    usleep(20'000);
    line.Flush();
    ASSERT_TRUE(host.Write("new"));
    EXPECT_EQ(Hear(line, 3, kGenerous), Bytes("new"));
}

TEST(CSimSerialLineTest, SurvivesTheHostReopeningAndHangsUpWhenThePlugIsPulled)
{
    CSimSerialLine line;
    {
        CHostTty first(line.SlavePath());
        ASSERT_TRUE(first.Write("1"));
        EXPECT_EQ(Hear(line, 1, kGenerous), Bytes("1"));
    }
    // With the host gone the line stays up and quiet.
    EXPECT_TRUE(Hear(line, 1, 50ms).empty());

    CHostTty second(line.SlavePath());
    ASSERT_TRUE(second.IsOpen());
    ASSERT_TRUE(second.Write("1"));
    EXPECT_EQ(Hear(line, 1, kGenerous), Bytes("1"));
    ASSERT_TRUE(line.Send(Bytes("2").data(), 1));
    EXPECT_EQ(second.Read(1, kGenerous), Bytes("2"));

    line.PullCable();
    EXPECT_TRUE(line.CablePulled());
    EXPECT_TRUE(second.HangsUpWithin(kGenerous));
    EXPECT_FALSE(line.Send(Bytes("2").data(), 1));
    EXPECT_EQ(line.HostBaudRate(), 0u);
    EXPECT_NE(access(line.SlavePath().c_str(), F_OK), 0) << "the slave path outlived the cable";
}

TEST(CSimSerialLineTest, StopWakesAWaitingReceiveAndEndsSending)
{
    CSimSerialLine line;
    auto waiting =
        std::async(std::launch::async, [&] { return line.Receive(CSimSerialLine::Clock::time_point::max()); });
    EXPECT_EQ(waiting.wait_for(50ms), std::future_status::timeout);
    line.Stop();
    ASSERT_EQ(waiting.wait_for(kGenerous), std::future_status::ready);
    EXPECT_FALSE(waiting.get().has_value());
    EXPECT_FALSE(line.Send(Bytes("2").data(), 1));
}

TEST(CSimSerialLineTest, AFrameIsHandedOverInAFewReadsAndNotBeforeItsLastByteIsDue)
{
    CSimSerialLine line;
    CHostTty host(line.SlavePath(), B115200);
    ASSERT_TRUE(host.IsOpen());
    line.SetProductRate(115200);
    std::vector<uint8_t> frame(258);
    for (size_t index = 0; index < frame.size(); ++index) {
        frame[index] = static_cast<uint8_t>(index * 7);
    }
    const auto written = CSimSerialLine::Clock::now();
    ASSERT_TRUE(host.Write(frame));
    std::vector<uint8_t> heard(frame.size());
    size_t filled = 0;
    int reads = 0;
    const auto deadline = CSimSerialLine::Clock::now() + kGenerous;
    while (filled < heard.size()) {
        const size_t got = line.Receive(heard.data() + filled, heard.size() - filled, deadline);
        ASSERT_GT(got, 0U) << "after " << filled << " bytes";
        filled += got;
        ++reads;
    }
    EXPECT_GE(CSimSerialLine::Clock::now() - written, CSimSerialLine::ByteTime(115200) * frame.size());
    EXPECT_EQ(heard, frame);
    // Every byte already due comes in one read: the pseudo-terminal's chunks, not the bytes, count the reads.
    EXPECT_LT(reads, static_cast<int>(frame.size()) / 4);
}

TEST(CSimSerialLineTest, ABridgeHoldsWhatTheProductSendsForItsLatency)
{
    CSimSerialLine line;
    CHostTty host(line.SlavePath(), B9600);
    ASSERT_TRUE(host.IsOpen());
    constexpr auto kLatency = 20ms;
    line.SetDeliveryDelay(kLatency);
    const std::string text = "TRELLIQ";
    const auto sending = CSimSerialLine::Clock::now();
    ASSERT_TRUE(line.Send(Bytes(text).data(), text.size()));
    EXPECT_EQ(host.Read(text.size(), kGenerous), Bytes(text));
    // Never sooner than the bridge lets it through, after the wire time of the bytes.
    EXPECT_GE(CSimSerialLine::Clock::now() - sending, kLatency + CSimSerialLine::ByteTime(9600) * (text.size() - 1));
}
