// The Linux HID layer for real: udev enumeration, hidraw nodes and report I/O,
// against devices emulated by umockdev.

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <cctype>
#include <chrono>
#include <future>
#include <string>
#include <thread>
#include <vector>

#include "CUmockdevTestbed.h"
#include "links/CNxDevicePort.h"
#include "links/CNxHidReports.h"
#include "links/CNxInterfacePath.h"
#include "links/CNxPlatform.h"

using namespace std::chrono_literals;

namespace {

using Report = CUmockdevHidDevice::Report;

constexpr auto kDeviceWait = 5s;  // generous: only a hang exceeds it

std::string ProductPathAt(const std::string& location)
{
    return CNxInterfacePath::HidPathFor(location + ":1.0", HID_VENDOR_ID, HID_PRODUCT_ID);
}

// An input report in the host's form: report ID, reply code, then the payload.
Report InputReport(uint8_t reportId, uint8_t code, uint8_t fill = 0)
{
    Report report(kHidInputReportSize, fill);
    report[0] = reportId;
    report[1] = code;
    return report;
}

class CNxLinuxHidTest : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_TRUE(m_testbed.IsReady()); }

    std::shared_ptr<CUmockdevHidDevice> AddProduct(const std::string& location, uint16_t productId = HID_PRODUCT_ID,
                                                   uint16_t version = HID_VERSION_NUMBER,
                                                   std::vector<uint8_t> descriptor = {})
    {
        CUmockdevHidSpec spec;
        spec.location = location;
        spec.productId = productId;
        spec.bcdDevice = version;
        spec.reportDescriptor = std::move(descriptor);
        return m_testbed.AddHidDevice(spec);
    }

    // First: the emulation must exist before anything opens a device.
    CUmockdevTestbed m_testbed;
    CNxDevicePort m_port;
};

}  // namespace

TEST_F(CNxLinuxHidTest, EnumerationListsHidrawNodesWithTheIdsOfTheirParents)
{
    ASSERT_TRUE(AddProduct("1-2", HID_PRODUCT_ID, 0x0100));
    ASSERT_TRUE(AddProduct("1-3", 0x1234));
    ASSERT_TRUE(AddProduct("1-4.2"));

    const std::vector<CNxHidInterfaceInfo> interfaces = CNxPlatform::Current().EnumerateHidInterfaces();
    ASSERT_EQ(interfaces.size(), 3U);
    EXPECT_EQ(interfaces[0].path, ProductPathAt("1-2"));
    EXPECT_EQ(interfaces[0].node, "/dev/hidraw0");
    EXPECT_EQ(interfaces[0].versionNumber, 0x0100);
    EXPECT_EQ(interfaces[1].path, "hid:1-3:1.0#VID_8865&PID_1234#{4d1e55b2-f16f-11cf-88cb-001111000030}");
    EXPECT_EQ(interfaces[1].productId, 0x1234);
    EXPECT_EQ(interfaces[2].path, "hid:1-4.2:1.0#VID_8865&PID_8856#{4d1e55b2-f16f-11cf-88cb-001111000030}");
    EXPECT_EQ(interfaces[2].vendorId, HID_VENDOR_ID);
    EXPECT_EQ(interfaces[2].productId, HID_PRODUCT_ID);
    EXPECT_EQ(interfaces[2].versionNumber, HID_VERSION_NUMBER);
    EXPECT_EQ(interfaces[2].node, "/dev/hidraw2");
    // The USB device's port and strings, where it gives them.
    EXPECT_EQ(interfaces[2].usb.port, "1-4.2");
    EXPECT_EQ(interfaces[2].usb.serialNumber, "TQ-1-4.2");
    EXPECT_EQ(interfaces[2].usb.manufacturer, "Trelliq test bench");
    EXPECT_EQ(interfaces[2].usb.product, "Trelliq HID");

    // Only the device with all three ids is the product.
    std::string path = "unchanged";
    ASSERT_TRUE(FindHidDevice(path));
    EXPECT_EQ(path, ProductPathAt("1-4.2"));
}

TEST_F(CNxLinuxHidTest, AWrongVersionNumberIsNotFound)
{
    ASSERT_TRUE(AddProduct("1-2", HID_PRODUCT_ID, 0x0201));
    std::string path;
    EXPECT_FALSE(FindHidDevice(path));
    EXPECT_FALSE(OpenHidDevice(m_port, ""));
    EXPECT_EQ(m_port.IsOpen(), 0);
}

TEST_F(CNxLinuxHidTest, OfTwoMatchingDevicesTheFirstInEnumerationOrderIsUsed)
{
    ASSERT_TRUE(AddProduct("1-6"));
    ASSERT_TRUE(AddProduct("1-1"));

    const std::vector<CNxHidInterfaceInfo> interfaces = CNxPlatform::Current().EnumerateHidInterfaces();
    ASSERT_EQ(interfaces.size(), 2U);
    ASSERT_NE(interfaces[0].path, interfaces[1].path);
    std::string path;
    ASSERT_TRUE(FindHidDevice(path));
    EXPECT_EQ(path, interfaces[0].path);
    ASSERT_TRUE(OpenHidDevice(m_port, ""));
    EXPECT_EQ(m_port.GetPath(), interfaces[0].path);
}

TEST_F(CNxLinuxHidTest, OutputReportsReachTheDeviceAsWritten)
{
    const std::shared_ptr<CUmockdevHidDevice> device = AddProduct("1-4");
    ASSERT_TRUE(device);
    ASSERT_TRUE(OpenHidDevice(m_port, ""));

    std::array<uint8_t, kHidPayloadSize> payload{};
    for (size_t index = 0; index < payload.size(); ++index) {
        payload[index] = static_cast<uint8_t>(0xA0 + index);
    }
    ASSERT_TRUE(SendHidCommand(m_port, '1'));
    ASSERT_TRUE(SendHidLength(m_port, 1000));
    ASSERT_TRUE(SendHidData(m_port, payload.data()));
    ASSERT_TRUE(device->WaitForOutputReports(3, kDeviceWait));

    Report command(kHidOutputReportSize, 0);
    command[1] = '1';
    Report length(kHidOutputReportSize, 0);
    length[1] = kHidLengthCommand;
    length[2] = 0xE8;
    length[3] = 0x03;
    Report data(kHidOutputReportSize, 0);
    data[1] = kHidDataCommand;
    std::copy(payload.begin(), payload.end(), data.begin() + 2);
    EXPECT_EQ(device->OutputReports(), (std::vector<Report>{command, length, data}));
}

TEST_F(CNxLinuxHidTest, InputReportsArriveWithTheirReportIdInFront)
{
    struct Case {
        const char* name;
        const char* location;
        bool numbered;
        uint8_t reportId;
        bool reply;  // taken as a reply
    };
    const Case cases[] = {
        {"no numbered reports: the ID 0x00 is put back", "1-4", false, 0x00, true},
        {"numbered reports: the device's own ID stays", "1-5", true, 0x01, false},
    };
    for (const Case& testCase : cases) {
        SCOPED_TRACE(testCase.name);
        const std::shared_ptr<CUmockdevHidDevice> device =
            AddProduct(testCase.location, HID_PRODUCT_ID, HID_VERSION_NUMBER,
                       testCase.numbered ? CUmockdevHidDevice::NumberedReportDescriptor(testCase.reportId)
                                         : std::vector<uint8_t>{});
        ASSERT_TRUE(device);
        CNxDevicePort port;
        ASSERT_TRUE(OpenHidDevice(port, ProductPathAt(testCase.location)));

        // What the device puts on the wire: 32 bytes, or the ID and 32 bytes.
        Report wire = InputReport(testCase.reportId, '2', 0x5A);
        if (!testCase.numbered) {
            wire.erase(wire.begin());
        }
        device->QueueRawInput(wire);
        std::array<uint8_t, 64> buffer{};
        int received = 0;
        ASSERT_EQ(port.ReadTimeout(buffer.data(), kHidInputReportSize, &received, 5000), 1);
        ASSERT_EQ(received, kHidInputReportSize);
        EXPECT_EQ(Report(buffer.begin(), buffer.begin() + received), InputReport(testCase.reportId, '2', 0x5A));

        device->QueueInputReport(InputReport(testCase.reportId, '6'));
        uint8_t code = 0;
        EXPECT_EQ(ReadHidReply(port, code, 5000ms), testCase.reply);
        EXPECT_EQ(code, '6');  // byte 1 in every case
    }
}

TEST_F(CNxLinuxHidTest, ReadsTakeOneReportEach)
{
    const std::shared_ptr<CUmockdevHidDevice> device = AddProduct("1-4");
    ASSERT_TRUE(device);
    ASSERT_TRUE(OpenHidDevice(m_port, ""));
    device->QueueInputReport(InputReport(0x00, '5'));
    device->QueueInputReport(InputReport(0x00, 'G'));

    std::array<uint8_t, kHidInputReportSize> report{};
    ASSERT_TRUE(PollHidReply(m_port, report.data()));
    EXPECT_EQ(report[1], '5');
    ASSERT_TRUE(PollHidReply(m_port, report.data()));
    EXPECT_EQ(report[1], 'G');
    // Nothing more: the poll's own wait ends it, and a timed-out reply reads code 0.
    EXPECT_FALSE(PollHidReply(m_port, report.data()));
    uint8_t code = 0xFF;
    EXPECT_FALSE(ReadHidReply(m_port, code, 20ms));
    EXPECT_EQ(code, 0);
}

TEST_F(CNxLinuxHidTest, GivenPathsOpenAsTheyAre)
{
    ASSERT_TRUE(AddProduct("1-2", 0x1234));
    const std::shared_ptr<CUmockdevHidDevice> product = AddProduct("1-3");
    ASSERT_TRUE(product);
    const std::string otherPath = "hid:1-2:1.0#VID_8865&PID_1234#{4d1e55b2-f16f-11cf-88cb-001111000030}";

    // A device with other ids opens when its path is given ...
    ASSERT_TRUE(OpenHidDevice(m_port, otherPath));
    EXPECT_EQ(m_port.GetPath(), otherPath);
    // ... and an open port stays on its device, whatever path is given.
    EXPECT_TRUE(OpenHidDevice(m_port, ProductPathAt("1-3")));
    EXPECT_EQ(m_port.GetPath(), otherPath);
    m_port.Close();

    // Paths compare without regard to case; a plain node opens as it is, with
    // the same report handling.
    std::string lowerCase = ProductPathAt("1-3");
    for (char& character : lowerCase) {
        character = static_cast<char>(std::tolower(static_cast<unsigned char>(character)));
    }
    ASSERT_TRUE(OpenHidDevice(m_port, lowerCase));
    m_port.Close();
    ASSERT_EQ(m_port.OpenPath(product->Node()), 1);
    product->QueueRawInput(Report(kHidPayloadSize, 0x11));
    std::array<uint8_t, kHidInputReportSize> report{};
    ASSERT_TRUE(PollHidReply(m_port, report.data()));
    EXPECT_EQ(report[1], 0x11);

    EXPECT_EQ(m_port.OpenPath(ProductPathAt("2-9")), 0);
}

TEST_F(CNxLinuxHidTest, ThePathOpensTheNewNodeAfterARestart)
{
    const std::shared_ptr<CUmockdevHidDevice> device = AddProduct("1-4.2");
    ASSERT_TRUE(device);
    ASSERT_TRUE(OpenHidDevice(m_port, ""));
    const std::string path = m_port.GetPath();
    const std::string firstNode = device->Node();

    m_testbed.Unplug(*device);
    // The node that went away fails its transfers.
    EXPECT_FALSE(SendHidCommand(m_port, '1'));
    EXPECT_FALSE(m_port.IsUsable());
    m_port.Close();
    EXPECT_EQ(m_port.OpenPath(path), 0);

    ASSERT_TRUE(m_testbed.Replug(*device));
    EXPECT_NE(device->Node(), firstNode);
    ASSERT_EQ(m_port.OpenPath(path), 1);
    ASSERT_TRUE(SendHidCommand(m_port, 'B'));
    ASSERT_TRUE(device->WaitForOutputReports(1, kDeviceWait));
}

TEST_F(CNxLinuxHidTest, WaitHidReplyWaitsForThePortToOpenAgain)
{
    const std::shared_ptr<CUmockdevHidDevice> device = AddProduct("1-4");
    ASSERT_TRUE(device);
    device->SetOutputHandler([](const Report& output) {
        return std::vector<Report>{InputReport(0x00, static_cast<uint8_t>(output[1] + 1))};
    });
    ASSERT_TRUE(OpenHidDevice(m_port, ""));
    const std::string path = m_port.GetPath();
    m_port.Close();

    std::array<uint8_t, kHidInputReportSize> report{};
    std::future<int> waited =
        std::async(std::launch::async, [&] { return WaitHidReply(m_port, report.data(), kDeviceWait); });
    // The device answers the first report after the reopen; a short report on
    // the way is passed over.
    std::this_thread::sleep_for(30ms);
    ASSERT_EQ(m_port.OpenPath(path), 1);
    device->QueueRawInput(Report(10, 'x'));
    ASSERT_TRUE(SendHidCommand(m_port, '1'));
    ASSERT_EQ(waited.wait_for(kDeviceWait), std::future_status::ready);
    EXPECT_EQ(waited.get(), '2');
    EXPECT_EQ(report[1], '2');
}

TEST_F(CNxLinuxHidTest, WaitHidReplyEndsAtItsLimitOrWhenStopped)
{
    ASSERT_TRUE(AddProduct("1-4"));
    ASSERT_TRUE(OpenHidDevice(m_port, ""));
    std::array<uint8_t, kHidInputReportSize> report{};

    const auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(WaitHidReply(m_port, report.data(), 50ms), -1);
    EXPECT_LT(std::chrono::steady_clock::now() - start, kDeviceWait);

    std::atomic<bool> stop{false};
    std::future<int> waited = std::async(std::launch::async, [&] {
        return WaitHidReply(m_port, report.data(), std::chrono::milliseconds::max(), &stop);
    });
    stop = true;
    ASSERT_EQ(waited.wait_for(kDeviceWait), std::future_status::ready);
    EXPECT_EQ(waited.get(), -1);
}
