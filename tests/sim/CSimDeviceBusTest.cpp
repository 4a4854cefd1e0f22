#include "sim/CSimDeviceBus.h"

#include <gtest/gtest.h>

#include <array>
#include <thread>

#include "links/CNxHidReports.h"
#include "links/CNxInterfacePath.h"
#include "sim/CSimHidProduct.h"
#include "sim/CSimSerialBootLoader.h"

using namespace std::chrono_literals;
using Options = CSimHidProductOptions;

namespace {

const std::string kHidGuid = HID_CLASS_GUID;

Options QuickProduct()
{
    Options options;
    options.reportInterval = std::chrono::microseconds::zero();
    options.leaveDelay = 1ms;
    options.restartDelay = 10ms;
    return options;
}

// The bus in force for one test, as the links see the machine.
class SimDeviceBusTest : public ::testing::Test {
protected:
    SimDeviceBusTest() : bus(std::make_shared<CSimDeviceBus>()) { CNxPlatform::Install(bus); }
    ~SimDeviceBusTest() override { CNxPlatform::Install(nullptr); }

    std::shared_ptr<CSimHidProduct> Attach(Options options, const std::string& location)
    {
        auto product = std::make_shared<CSimHidProduct>(std::move(options));
        EXPECT_TRUE(bus->Attach(product, location));
        return product;
    }

    // The notices the source holds once they stop coming for a while.
    static std::vector<DeviceNotice> Settle(CNxNoticeSource& source, std::chrono::milliseconds quiet = 100ms)
    {
        std::vector<DeviceNotice> all;
        auto lastNew = std::chrono::steady_clock::now();
        while (std::chrono::steady_clock::now() - lastNew < quiet) {
            for (DeviceNotice& notice : source.ReadNotices()) {
                all.push_back(std::move(notice));
                lastNew = std::chrono::steady_clock::now();
            }
            std::this_thread::sleep_for(2ms);
        }
        return all;
    }

    // Waits for count notices (a busy machine may take its time), then briefly for any extra.
    static std::vector<DeviceNotice> Collect(CNxNoticeSource& source, size_t count,
                                             std::chrono::milliseconds limit = 10s)
    {
        std::vector<DeviceNotice> all;
        const auto deadline = std::chrono::steady_clock::now() + limit;
        while (all.size() < count && std::chrono::steady_clock::now() < deadline) {
            for (DeviceNotice& notice : source.ReadNotices()) {
                all.push_back(std::move(notice));
            }
            std::this_thread::sleep_for(2ms);
        }
        for (DeviceNotice& notice : Settle(source, 50ms)) {
            all.push_back(std::move(notice));
        }
        return all;
    }

    std::shared_ptr<CSimDeviceBus> bus;
};

}  // namespace

// Found by argument lookup, so it stands beside DeviceNotice's own namespace.
static bool operator==(const DeviceNotice& a, const DeviceNotice& b)
{
    return a.code == b.code && a.devicePath == b.devicePath;
}

TEST_F(SimDeviceBusTest, ListsProductsInAttachOrderAndTheSearchTakesTheFirstWithAllThreeIds)
{
    Options otherVersion = QuickProduct();
    otherVersion.identity.versionNumber = 0x0201;
    Attach(otherVersion, "1-4.2");
    Attach(QuickProduct(), "1-4.3");
    Attach(QuickProduct(), "1-4.4");

    const std::vector<CNxHidInterfaceInfo> interfaces = bus->EnumerateHidInterfaces();
    ASSERT_EQ(interfaces.size(), 3u);
    EXPECT_EQ(interfaces[0].path, "hid:1-4.2:1.0#VID_8865&PID_8856#{" + kHidGuid + "}");
    EXPECT_EQ(interfaces[0].versionNumber, 0x0201);
    EXPECT_EQ(interfaces[1].path, CNxInterfacePath::HidPathFor("1-4.3:1.0", HID_VENDOR_ID, HID_PRODUCT_ID));
    EXPECT_NE(interfaces[1].node, interfaces[2].node);

    std::string found;
    ASSERT_TRUE(FindHidDevice(found));
    EXPECT_EQ(found, interfaces[1].path);
    EXPECT_FALSE(bus->Attach(std::make_shared<CSimHidProduct>(), "1-4.3"));
}

TEST_F(SimDeviceBusTest, RestartAnnouncesRemovalThenArrivalUnderTheSamePathAndANewNode)
{
    Attach(QuickProduct(), "1-4.2");
    const std::unique_ptr<CNxNoticeSource> source = bus->CreateNoticeSource();
    ASSERT_NE(source, nullptr);
    const CNxHidInterfaceInfo before = bus->EnumerateHidInterfaces().at(0);

    CNxDevicePort port;
    ASSERT_TRUE(OpenHidDevice(port, ""));
    ASSERT_TRUE(SendHidCommand(port, 'B'));

    const std::string usbPath = CNxInterfacePath::UsbPathFor("1-4.2", HID_VENDOR_ID, HID_PRODUCT_ID);
    EXPECT_EQ(Settle(*source), (std::vector<DeviceNotice>{{NOTICE_REMOVAL, before.path},
                                                          {NOTICE_REMOVAL, usbPath},
                                                          {NOTICE_ARRIVAL, usbPath},
                                                          {NOTICE_ARRIVAL, before.path}}));
    // The handle opened before the restart stays broken; the path opens the product as it is now.
    EXPECT_FALSE(port.IsUsable());
    const CNxHidInterfaceInfo after = bus->EnumerateHidInterfaces().at(0);
    EXPECT_EQ(after.path, before.path);
    EXPECT_NE(after.node, before.node);

    ASSERT_TRUE(port.OpenPath(after.path));
    uint8_t report[kHidInputReportSize] = {};
    ASSERT_TRUE(PollHidReply(port, report));
    const std::string text = "TRELLIQ-SIM LOADER V1.00";
    EXPECT_EQ(report[1], '6');
    EXPECT_EQ(report[2], text.size());
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(report + 3), text.size()), text);
}

TEST_F(SimDeviceBusTest, VersionTextsReachTheHostCutTo30Characters)
{
    Options options = QuickProduct();
    options.versionText = std::string(40, 'v');
    Attach(options, "1-1");
    CNxDevicePort port;
    ASSERT_TRUE(OpenHidDevice(port, ""));
    ASSERT_TRUE(SendHidCommand(port, '0'));
    uint8_t report[kHidInputReportSize] = {};
    ASSERT_TRUE(PollHidReply(port, report));
    EXPECT_EQ(report[1], '0');
    EXPECT_EQ(report[2], 30);
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(report + 3), 30), std::string(30, 'v'));
}

TEST_F(SimDeviceBusTest, ReadsEndOnTheirLimitOnAnAbortAndWhenTheCableIsPulled)
{
    Attach(QuickProduct(), "1-1");
    CNxFailureReason failure;
    const std::shared_ptr<CNxDeviceChannel> channel = bus->OpenDevicePath(bus->HidPathAt("1-1"), failure);
    ASSERT_NE(channel, nullptr);
    EXPECT_EQ(bus->OpenChannelsAt("1-1"), 1);
    uint8_t report[kHidInputReportSize];
    EXPECT_EQ(channel->Read(report, kHidInputReportSize, 30ms), -1);

    std::thread reader([&] { EXPECT_EQ(channel->Read(report, kHidInputReportSize, std::nullopt), 0); });
    std::this_thread::sleep_for(20ms);
    channel->Abort();
    reader.join();
    EXPECT_EQ(bus->OpenChannelsAt("1-1"), 0);

    const std::shared_ptr<CNxDeviceChannel> second = bus->OpenDevicePath(bus->HidPathAt("1-1"), failure);
    ASSERT_NE(second, nullptr);
    std::thread pulled([&] { EXPECT_EQ(second->Read(report, kHidInputReportSize, std::nullopt), 0); });
    std::this_thread::sleep_for(20ms);
    const std::unique_ptr<CNxNoticeSource> source = bus->CreateNoticeSource();
    ASSERT_TRUE(bus->Detach("1-1"));
    pulled.join();
    EXPECT_TRUE(second->Broken());
    EXPECT_EQ(Settle(*source).size(), 2u);
    EXPECT_TRUE(bus->EnumerateHidInterfaces().empty());
}

TEST_F(SimDeviceBusTest, AnAnswerThatReachedTheHostBeforeTheProductLeftIsStillReadOnItsHandle)
{
    // The product answers and leaves for good soon after; the host reads only once it has gone.
    Options options = QuickProduct();
    options.highSpeedSwitch = Options::HighSpeedSwitch::StayAway;
    // Time enough for the host's write to have returned before the product goes.
    options.leaveDelay = 50ms;
    Attach(options, "1-1");
    const std::unique_ptr<CNxNoticeSource> source = bus->CreateNoticeSource();
    CNxDevicePort port;
    ASSERT_TRUE(OpenHidDevice(port, ""));
    ASSERT_TRUE(SendHidCommand(port, 0x80));
    ASSERT_EQ(Collect(*source, 2u).size(), 2u);
    ASSERT_TRUE(bus->EnumerateHidInterfaces().empty());

    uint8_t code = 0;
    ASSERT_TRUE(ReadHidReply(port, code, 1000ms));
    EXPECT_EQ(code, 0x81);
    // Then the handle is broken: nothing more comes, and at once.
    EXPECT_FALSE(ReadHidReply(port, code, 10s));
    EXPECT_FALSE(port.IsUsable());
}

TEST_F(SimDeviceBusTest, ReportsArePacedAtOneAnIntervalEachWay)
{
    Options options = QuickProduct();
    options.reportInterval = 1ms;
    const auto product = Attach(options, "1-1");
    CNxDevicePort port;
    ASSERT_TRUE(OpenHidDevice(port, ""));

    constexpr int kExchanges = 25;
    const auto start = std::chrono::steady_clock::now();
    for (int exchange = 0; exchange < kExchanges; ++exchange) {
        ASSERT_TRUE(SendHidCommand(port, '1'));
        uint8_t code = 0;
        ASSERT_TRUE(ReadHidReply(port, code, 1000ms));
        ASSERT_EQ(code, '2');
    }
    // Each exchange is a report out and one back, one interval each.
    EXPECT_GE(std::chrono::steady_clock::now() - start, 2 * kExchanges * options.reportInterval);
    EXPECT_EQ(product->OutputReports(), kExchanges);
    EXPECT_EQ(product->InputReports(), kExchanges);
}

TEST_F(SimDeviceBusTest, HighSpeedCommandIsAnsweredThenTheProductLeaves)
{
    for (const auto mode : {Options::HighSpeedSwitch::ReturnAsHid, Options::HighSpeedSwitch::StayAway}) {
        const bool returns = mode == Options::HighSpeedSwitch::ReturnAsHid;
        SCOPED_TRACE(returns ? "comes back" : "stays away");
        Options options = QuickProduct();
        options.highSpeedSwitch = mode;
        // Long enough for the host to read the answer before the product goes.
        options.leaveDelay = 300ms;
        Attach(options, "1-1");
        const std::unique_ptr<CNxNoticeSource> source = bus->CreateNoticeSource();
        CNxDevicePort port;
        ASSERT_TRUE(OpenHidDevice(port, ""));
        ASSERT_TRUE(SendHidCommand(port, 0x80));
        uint8_t code = 0;
        ASSERT_TRUE(ReadHidReply(port, code, 5s));
        EXPECT_EQ(code, 0x81);

        const std::vector<DeviceNotice> notices = Collect(*source, returns ? 4u : 2u);
        ASSERT_EQ(notices.size(), returns ? 4u : 2u);
        EXPECT_EQ(notices.back().code, returns ? NOTICE_ARRIVAL : NOTICE_REMOVAL);
        EXPECT_EQ(bus->EnumerateHidInterfaces().size(), returns ? 1u : 0u);
        bus->Detach("1-1");
    }
}

TEST_F(SimDeviceBusTest, ListsAndOpensOnlyTheSerialPortsRegisteredWithIt)
{
    CSimSerialBootLoader serialProduct;
    ASSERT_FALSE(serialProduct.PortPath().empty());
    CNxFailureReason failure;
    EXPECT_EQ(bus->OpenSerialPort(serialProduct.PortPath(), failure), nullptr);
    // The machine's own pseudo-terminal is not on the bench: to the host it is not there.
    EXPECT_EQ(failure.kind, CNxFailureReason::Kind::PortMissing);
    EXPECT_EQ(failure.subject, serialProduct.PortPath());

    const CNxSerialPortInfo port{"ttySIM0", serialProduct.PortPath(), "Simulated serial product (ttySIM0)",
                                 "USB\\VID_8865&PID_27DD"};
    bus->RegisterSerialPort(port);
    ASSERT_EQ(bus->EnumerateSerialPorts().size(), 1u);
    EXPECT_EQ(bus->EnumerateSerialPorts()[0].hardwareId, port.hardwareId);
    EXPECT_NE(bus->OpenSerialPort(port.path, failure), nullptr);

    bus->UnregisterSerialPort(port.path);
    EXPECT_TRUE(bus->EnumerateSerialPorts().empty());
    EXPECT_EQ(bus->OpenSerialPort(port.path, failure), nullptr);
}
