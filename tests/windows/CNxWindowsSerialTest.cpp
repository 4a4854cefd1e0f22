// The Windows serial link on a real COM port, run under wine by
// wine_serial_test.py: the port named by TRELLIQ_TEST_COM_PORT is mapped to a
// pseudo-terminal whose other end echoes every byte back.

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

#include "links/CNxComPort.h"

namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

std::string TestPort()
{
    const char* port = std::getenv("TRELLIQ_TEST_COM_PORT");
    return port != nullptr ? port : "";
}

class CNxWindowsSerialTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        m_strPort = TestPort();
        if (m_strPort.empty()) {
            GTEST_SKIP() << "no echoing COM port (TRELLIQ_TEST_COM_PORT)";
        }
    }

    std::string m_strPort;
};

}  // namespace

TEST_F(CNxWindowsSerialTest, BytesGoOutAndComeBackExactlyAtEachRate)
{
    std::vector<uint8_t> sent(64);
    for (size_t i = 0; i < sent.size(); ++i) {
        sent[i] = static_cast<uint8_t>(i * 37 + 1);  // every value class: zero-free, high bit, control bytes
    }
    sent[5] = 0x00;
    sent[6] = 0xFF;
    sent[7] = 0x11;  // XON and XOFF pass through: no software flow control
    sent[8] = 0x13;
    for (const uint32_t rate : {9600u, 115200u, 1000000u}) {
        CNxComPort port;
        ASSERT_EQ(port.Open(m_strPort, rate), 1) << rate;
        ASSERT_EQ(port.Write(sent.data(), static_cast<int>(sent.size())), static_cast<int>(sent.size())) << rate;
        std::vector<uint8_t> received(sent.size());
        ASSERT_EQ(port.Read(received.data(), static_cast<int>(received.size())), static_cast<int>(received.size()))
            << rate;
        EXPECT_EQ(received, sent) << rate;
        port.Close();
    }
}

TEST_F(CNxWindowsSerialTest, ReadOnASilentLineEndsShortAtItsTimeOutNeverBefore)
{
    // Windows ends such a read with success and a short count, wine with
    // ERROR_TIMEOUT: either is a short read.
    CNxComPort port;
    port.SetTimeouts({.readPerByte = 10ms, .readConstant = 200ms});
    ASSERT_EQ(port.Open(m_strPort, 9600), 1);
    uint8_t byte = 0;
    for (int attempt = 0; attempt < 3; ++attempt) {
        const Clock::time_point started = Clock::now();
        EXPECT_EQ(port.Read(&byte, 1), 0);
        const auto lasted = Clock::now() - started;
        EXPECT_GE(lasted, 205ms);
        EXPECT_LT(lasted, 2s);
    }
}

TEST_F(CNxWindowsSerialTest, CloseFromAnotherThreadEndsAWaitingRead)
{
    CNxComPort port;
    port.SetTimeouts({.readPerByte = 100ms, .readConstant = 30s});
    ASSERT_EQ(port.Open(m_strPort, 9600), 1);
    int read = -1;
    Clock::time_point ended;
    std::thread reader([&] {
        uint8_t buffer[4] = {};
        read = port.Read(buffer, sizeof buffer);
        ended = Clock::now();
    });
    std::this_thread::sleep_for(150ms);
    const Clock::time_point closed = Clock::now();
    EXPECT_EQ(port.Close(), 1);
    reader.join();
    EXPECT_EQ(read, 0);
    EXPECT_LT(ended - closed, 2s);
    // The port opens again at once: the cancelled read left nothing behind.
    EXPECT_EQ(port.Open(m_strPort, 9600), 1);
}

TEST_F(CNxWindowsSerialTest, APortThatIsNotThereFailsAsMissing)
{
    CNxComPort port;
    EXPECT_EQ(port.Open("COM199", 9600), 0);
    EXPECT_EQ(port.GetOpenFailure().kind, CNxFailureReason::Kind::PortMissing);
    EXPECT_EQ(port.GetOpenFailure().subject, "\\\\.\\COM199");
}
