// The Linux serial port list and a serial port on an emulated USB virtual
// serial port, under umockdev.

#include <gtest/gtest.h>
#include <poll.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <string>
#include <vector>

#include "CUmockdevTestbed.h"
#include "links/CNxComPort.h"
#include "links/CNxLinkNotes.h"
#include "links/CNxPlatform.h"
#include "links/CNxPortLookup.h"

using namespace std::chrono_literals;

namespace {

constexpr auto kLineWait = 5s;  // generous: only a hang exceeds it

// Reads what the port sent, from the test's end of the line.
std::string ReadPeer(int fd, size_t count)
{
    std::string received;
    const auto deadline = std::chrono::steady_clock::now() + kLineWait;
    // Returns once count bytes are there, or with whatever has come when time runs out, so a
    // failed comparison shows the partial text.
    while (received.size() < count && std::chrono::steady_clock::now() < deadline) {
        pollfd descriptor{fd, POLLIN, 0};
        // Waiting in slices of 100 ms lets the loop look at its deadline again; a poll that fails
        // goes round in the same way.
        if (::poll(&descriptor, 1, 100) <= 0) {
            continue;
        }
        char buffer[64];
        const ssize_t result = ::read(fd, buffer, sizeof(buffer));
        if (result > 0) {
            received.append(buffer, static_cast<size_t>(result));
        }
    }
    return received;
}

// Reads the line settings from the test's end, so the rate is checked without asking the port
// under test. B0 reports a failed query and equals neither of the rates expected below.
speed_t PeerSpeed(int fd)
{
    termios settings{};
    return ::tcgetattr(fd, &settings) == 0 ? ::cfgetospeed(&settings) : B0;
}

// Every test starts with three ports: one on the board without USB, a USB bridge of another
// vendor, and the product's own port, which takes the spec's defaults apart from its location.
class CNxLinuxSerialTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(m_testbed.IsReady());
        CUmockdevSerialSpec board;
        board.name = "ttyS0";
        board.onUsb = false;
        CUmockdevSerialSpec bridge;
        bridge.name = "ttyUSB0";
        bridge.location = "1-2";
        bridge.vendorId = 0x0403;
        bridge.productId = 0x6001;
        bridge.model = "FT232R_USB_UART";
        CUmockdevSerialSpec product;  // the product's virtual serial port, PID 27dd
        product.location = "1-5";
        ASSERT_FALSE(m_testbed.AddSerialPort(board).empty());
        ASSERT_FALSE(m_testbed.AddSerialPort(bridge).empty());
        m_productNode = m_testbed.AddSerialPort(product);
        // The tests spell out "ttyACM0", so the name the testbed chose is checked here first.
        ASSERT_EQ(m_productNode, "/dev/ttyACM0");
    }

    CUmockdevTestbed m_testbed;
    std::string m_productNode;
};

}  // namespace

TEST_F(CNxLinuxSerialTest, ThePortListNamesEachPortAndItsHardware)
{
    std::vector<CNxSerialPortInfo> ports = CNxPlatform::Current().EnumerateSerialPorts();
    // The order of enumeration is not under test. Sorting by name puts ttyACM0, ttyS0 and ttyUSB0
    // at 0, 1 and 2.
    std::sort(ports.begin(), ports.end(),
              [](const CNxSerialPortInfo& first, const CNxSerialPortInfo& second) { return first.name < second.name; });
    ASSERT_EQ(ports.size(), 3U);
    EXPECT_EQ(ports[0].name, "ttyACM0");
    EXPECT_EQ(ports[0].path, "/dev/ttyACM0");
    EXPECT_EQ(ports[0].friendlyName, "Trelliq_Virtual_COM (ttyACM0)");
    EXPECT_EQ(ports[0].hardwareId, "USB\\VID_0483&PID_27DD");
    // A port on USB names the USB port of its device, as that device's interface paths do.
    EXPECT_EQ(ports[0].usb.port, "1-5");
    EXPECT_EQ(ports[1].name, "ttyS0");
    // rfind with position 0 can match only at the very start, which makes this a test for a
    // prefix.
    EXPECT_EQ(ports[1].hardwareId.rfind("PNP\\", 0), 0U) << ports[1].hardwareId;
    EXPECT_EQ(ports[1].usb.port, "");
    EXPECT_EQ(ports[2].name, "ttyUSB0");
    EXPECT_EQ(ports[2].hardwareId, "USB\\VID_0403&PID_6001");
    EXPECT_EQ(ports[2].usb.port, "1-2");

    // The starting value shows that the lookup really wrote a name; it must choose the product's
    // port over the bridge and the board port.
    std::string portName = "unchanged";
    ASSERT_EQ(FindComPort(portName), 1);
    EXPECT_EQ(portName, "ttyACM0");
}

TEST_F(CNxLinuxSerialTest, TheVirtualSerialPortCarriesBytesAtTheChosenRate)
{
    const int peer = m_testbed.PeerFd(m_productNode);
    ASSERT_GE(peer, 0);
    CNxComPort port;
    // The port is opened by its bare name, without the /dev/ of the node.
    ASSERT_EQ(port.Open("ttyACM0", 115200), 1);
    EXPECT_EQ(PeerSpeed(peer), static_cast<speed_t>(B115200));

    const std::string request = "V?\r\n";
    ASSERT_EQ(port.Write(request.data(), static_cast<int>(request.size())), static_cast<int>(request.size()));
    EXPECT_EQ(ReadPeer(peer, request.size()), request);

    // Bytes pass as they are, a zero byte among them.
    const std::string reply("OK\0\xff", 4);
    ASSERT_EQ(::write(peer, reply.data(), reply.size()), static_cast<ssize_t>(reply.size()));
    char buffer[8] = {};
    ASSERT_EQ(port.Read(buffer, static_cast<int>(reply.size())), static_cast<int>(reply.size()));
    // Compared by length rather than as a C string, so that the zero byte and the 0xff behind it
    // count.
    EXPECT_EQ(std::string(buffer, reply.size()), reply);

    // The new rate must reach the line while the port stays open.
    port.SetBaudRate(9600);
    EXPECT_EQ(PeerSpeed(peer), static_cast<speed_t>(B9600));
    EXPECT_EQ(port.Close(), 1);
}

TEST_F(CNxLinuxSerialTest, ABridgeOnUsbThatRefusesLowLatencyIsNotedOnceAndABoardPortNever)
{
    // The emulated ports take no serial settings: every driver here refuses low latency.
    std::vector<std::string> notes;
    // The receiver refers to the local notes, so it is taken away again before they go out of
    // scope.
    CNxLinkNotes::SetReceiver([&notes](const std::string& text) { notes.push_back(text); });
    // Four opens in all. The two of the bridge must leave a single note between them, and the two
    // of the board port none.
    for (int open = 0; open < 2; ++open) {
        CNxComPort bridge;
        ASSERT_EQ(bridge.Open("ttyUSB0", 9600), 1);
        CNxComPort board;
        ASSERT_EQ(board.Open("ttyS0", 9600), 1);
    }
    CNxLinkNotes::SetReceiver(nullptr);
    ASSERT_EQ(notes.size(), 1U);
    // The note must begin with the node it concerns.
    EXPECT_EQ(notes[0].rfind("/dev/ttyUSB0: ", 0), 0U) << notes[0];
    EXPECT_NE(notes[0].find("latency_timer"), std::string::npos) << notes[0];
}
