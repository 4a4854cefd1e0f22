// A whole application upgrade through the real Linux layer: hidraw, the udev
// monitor and interface paths, with the simulated product behind emulated
// devices. The product restarts into its boot loader halfway, which the
// emulation plays as an unplug and a re-plug under a new hidraw number.

#include <gtest/gtest.h>

#include <algorithm>
#include <memory>

#include "CUmockdevProductLink.h"
#include "CUmockdevTestbed.h"
#include "links/CNxDeviceManager.h"
#include "links/CNxHidReports.h"
#include "links/CNxInterfacePath.h"
#include "links/CNxNoticePump.h"
#include "protocols/CNxHidUpgradeUtil.h"
#include "sim/CSimHidProduct.h"
#include "tests/support/CRecordingCallback.h"
#include "tests/support/FastSimProducts.h"
#include "tests/support/TempDir.h"

using namespace std::chrono_literals;

TEST(HidUpgradeLinuxTest, AppJobFollowsTheRestartThroughHidrawAndTheUdevMonitor)
{
    // Made before the notice source, so that the udev monitor sees the emulation.
    CUmockdevTestbed testbed;
    ASSERT_TRUE(testbed.IsReady());
    GetDeviceManager().Reset();
    CUmockdevHidSpec spec;
    spec.location = "1-4";
    const std::shared_ptr<CUmockdevHidDevice> device = testbed.AddHidDevice(spec);
    ASSERT_NE(device, nullptr);
    const std::string firstNode = device->Node();

    CSimHidProductOptions options = FastHidProduct();
    options.restartDelay = 50ms;
    const auto product = std::make_shared<CSimHidProduct>(options);
    {
        CUmockdevProductLink link(testbed, device, product);
        CNxNoticePump pump;
        ASSERT_TRUE(pump.Start());
        TempDir dir;
        const std::vector<uint8_t> image = PatternImage(1500);
        CRecordingCallback recorder;
        CNxHidUpgradeUtil engine;
        CNxHidTimings timings;
        timings.restartLimit = 5s;
        timings.replyLimit = 5s;
        engine.SetTimings(timings);

        ASSERT_EQ(engine.StartUpgrade(dir.WriteFile("app.bin", image), CNxUpgradeUtil::kJobApp, &recorder, ""), 1);
        ASSERT_EQ(recorder.WaitForResult(60s), 1);
        engine.WaitForJob();

        EXPECT_EQ(recorder.Messages(),
                  (std::vector<std::string>{"版本信息: TRELLIQ-SIM LOADER V1.00\r\n", "升级中, 请勿拔掉电源线 ...\r\n",
                                            "烧录中 ...\r\n", "FLASH校验中 ...\r\n", "升级成功.\r\n"}));
        EXPECT_EQ(product->ApplicationFlash(), CSimHidProduct::ExpectedApplicationFlash(image));
        // The boot loader answered on the node of its new plug.
        EXPECT_NE(device->Node(), firstNode);
        EXPECT_EQ(product->CurrentMode(), CSimHidProductOptions::Mode::BootLoader);
    }
    GetDeviceManager().Reset();
}

namespace {

// Two identical products on one hub; the job is given the second one.
void RunOnTheSecondOfTwoProducts(bool byNode)
{
    CUmockdevTestbed testbed;
    ASSERT_TRUE(testbed.IsReady());
    GetDeviceManager().Reset();
    CUmockdevHidSpec otherSpec;
    otherSpec.location = "1-4.1";
    CUmockdevHidSpec chosenSpec;
    chosenSpec.location = "1-4.2";
    const std::shared_ptr<CUmockdevHidDevice> otherDevice = testbed.AddHidDevice(otherSpec);
    const std::shared_ptr<CUmockdevHidDevice> chosenDevice = testbed.AddHidDevice(chosenSpec);
    ASSERT_NE(otherDevice, nullptr);
    ASSERT_NE(chosenDevice, nullptr);
    const std::string node = chosenDevice->Node();
    const std::string device =
        byNode ? node : CNxInterfacePath::HidPathFor(chosenDevice->InterfaceName(), HID_VENDOR_ID, HID_PRODUCT_ID);

    CSimHidProductOptions options = FastHidProduct();
    options.restartDelay = 50ms;
    const auto other = std::make_shared<CSimHidProduct>(options);
    options.faults.lostChunk = 11;
    options.faults.lostCount = 2;
    const auto chosen = std::make_shared<CSimHidProduct>(options);
    {
        CUmockdevProductLink otherLink(testbed, otherDevice, other);
        CUmockdevProductLink chosenLink(testbed, chosenDevice, chosen);
        CNxNoticePump pump;
        ASSERT_TRUE(pump.Start());
        TempDir dir;
        const std::vector<uint8_t> image = PatternImage(1500);
        CRecordingCallback recorder;
        CNxHidUpgradeUtil engine;
        CNxHidTimings timings;
        timings.restartLimit = 5s;
        timings.replyLimit = 5s;
        timings.ackWait = 300ms;
        engine.SetTimings(timings);

        ASSERT_EQ(engine.StartUpgrade(dir.WriteFile("app.bin", image), CNxUpgradeUtil::kJobApp, &recorder, device), 1);
        ASSERT_EQ(recorder.WaitForResult(60s), 1);
        engine.WaitForJob();

        const std::vector<std::string> messages = recorder.Messages();
        EXPECT_EQ(std::count(messages.begin(), messages.end(), "重新发送数据.\r\n"), 2);
        EXPECT_EQ(messages.back(), "升级成功.\r\n");
        EXPECT_NE(chosenDevice->Node(), node);
        EXPECT_EQ(chosen->ApplicationFlash(), CSimHidProduct::ExpectedApplicationFlash(image));
        EXPECT_TRUE(otherDevice->OutputReports().empty());
        EXPECT_EQ(other->OutputReports(), 0);
    }
    GetDeviceManager().Reset();
}

}  // namespace

TEST(HidUpgradeLinuxTest, AJobKeepsToItsUsbPortThroughResendsAndTheRestart)
{
    for (const bool byNode : {true, false}) {
        SCOPED_TRACE(byNode ? "started on the hidraw node" : "started on the interface path");
        RunOnTheSecondOfTwoProducts(byNode);
    }
}
