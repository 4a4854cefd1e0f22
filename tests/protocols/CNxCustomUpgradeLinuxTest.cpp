// Whole high-speed upgrades through the real Linux layer: udev enumeration,
// libusb bulk transfers and the udev monitor, with the simulated high-speed
// product behind an emulated usbfs device.

#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <string>
#include <vector>

#include "CUmockdevHighSpeedLink.h"
#include "CUmockdevTestbed.h"
#include "CUmockdevUsbDevice.h"
#include "links/CNxDeviceManager.h"
#include "links/CNxNoticePump.h"
#include "protocols/CNxCustomUpgradeUtil.h"
#include "sim/CSimHighSpeedProduct.h"
#include "tests/support/CRecordingCallback.h"
#include "tests/support/TempDir.h"

using namespace std::chrono_literals;

namespace {

const std::string kUpgrading = "升级中, 请勿拔掉电源线 ...\r\n";
const std::string kFailed = "错误: 升级失败 !\r\n";
const std::string kTimeout = "错误: 等待超时 !\r\n";

CSimHighSpeedOptions FastProduct()
{
    CSimHighSpeedOptions options;
    options.versionDelay = 0us;
    options.burnTime = 10ms;
    return options;
}

class CustomUpgradeLinuxTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(testbed.IsReady());
        // The notice source is made anew, after the emulation, at the engine's registration.
        GetDeviceManager().Reset();
        ASSERT_TRUE(pump.Start());
        CNxCustomTimings timings;
        timings.verdictWait = 5s;
        timings.headerWriteLimit = 5s;
        timings.versionReadLimit = 5s;
        timings.dataWriteLimit = 5s;
        engine.SetTimings(timings);
    }
    void TearDown() override { GetDeviceManager().Reset(); }

    void Attach(const CSimHighSpeedOptions& options)
    {
        device = CUmockdevUsbDevice::Add(testbed);
        ASSERT_NE(device, nullptr);
        product = std::make_shared<CSimHighSpeedProduct>(options);
        link = std::make_unique<CUmockdevHighSpeedLink>(device, product);
    }

    int Run(int kind, const std::vector<uint8_t>& image)
    {
        if (engine.StartUpgrade(dir.WriteFile("image.bin", image), kind, &recorder, "") != 1) {
            return -2;
        }
        const int result = recorder.WaitForResult(60s);
        engine.WaitForJob();
        return result;
    }

    // In the order they must go: the device after the testbed, whose worker calls into it.
    std::shared_ptr<CUmockdevUsbDevice> device;
    CUmockdevTestbed testbed;
    std::shared_ptr<CSimHighSpeedProduct> product;
    std::unique_ptr<CUmockdevHighSpeedLink> link;
    CNxNoticePump pump;
    TempDir dir;
    CRecordingCallback recorder;
    CNxCustomUpgradeUtil engine;
};

}  // namespace

TEST_F(CustomUpgradeLinuxTest, AppJobWritesTheImageThroughLibusb)
{
    Attach(FastProduct());
    const std::vector<uint8_t> image = PatternImage(64 * 1024 + 300);
    ASSERT_EQ(Run(CNxUpgradeUtil::kJobApp, image), 1);
    EXPECT_EQ(recorder.Messages(),
              (std::vector<std::string>{"版本信息: TRELLIQ-SIM HS V1.00\r\n", kUpgrading, "烧录中 ...\r\n",
                                        "FLASH校验中 ...\r\n", "升级成功.\r\n"}));
    EXPECT_EQ(product->Flash(), image);

    const std::vector<CUmockdevUsbDevice::Bytes> transfers = device->OutTransfers();
    ASSERT_EQ(transfers.size(), 1U + 129U);
    EXPECT_EQ(transfers.front(), (CUmockdevUsbDevice::Bytes{0x2C, 0x01, 0x01, 0x00, 0, 0, 0, 0}));
    EXPECT_TRUE(std::all_of(transfers.begin() + 1, transfers.end() - 1, [](const auto& t) { return t.size() == 512; }));
    EXPECT_EQ(transfers.back().size(), 300U);
    EXPECT_TRUE(device->ClaimedInterfaces().empty()) << "the job's end released the interface";
}

TEST_F(CustomUpgradeLinuxTest, CablePulledMidTransferFailsTheJobWithoutATimeout)
{
    CSimHighSpeedOptions options = FastProduct();
    options.faults.pullCableAtWrite = 6;
    Attach(options);
    ASSERT_EQ(Run(CNxUpgradeUtil::kJobApp, PatternImage(16 * 1024)), 0);
    const std::vector<std::string> messages = recorder.Messages();
    ASSERT_FALSE(messages.empty());
    EXPECT_EQ(messages.back(), kFailed);
    EXPECT_EQ(std::count(messages.begin(), messages.end(), kTimeout), 0);
    EXPECT_EQ(product->Jobs().at(0).outcome, "cable pulled");
}
