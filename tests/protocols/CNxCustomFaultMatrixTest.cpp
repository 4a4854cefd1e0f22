// Every step of a high-speed application job meets silence, a wrong answer
// where the product gives one, and a pulled cable: the job ends within its
// bound with the texts of its row, lets go of its port and image, and a fresh
// product at the same USB port takes the next job whole.

#include "protocols/CNxCustomUpgradeUtil.h"

#include <gtest/gtest.h>
#include <gmock/gmock.h>

#include <algorithm>
#include <functional>
#include <memory>
#include <thread>

#include "links/CNxDeviceManager.h"
#include "links/CNxNoticePump.h"
#include "links/CNxPlatform.h"
#include "sim/CSimDeviceBus.h"
#include "sim/CSimHighSpeedProduct.h"
#include "tests/support/CBenchInForce.h"
#include "tests/support/CNoticeLog.h"
#include "tests/support/CRecordingCallback.h"
#include "tests/support/OpenDescriptors.h"
#include "tests/support/TempDir.h"
#include "tests/support/UsbFaultMatrix.h"
#include "tests/support/WaitUntil.h"

using namespace std::chrono_literals;

namespace {

const std::string kVersionLine = "版本信息: TRELLIQ-SIM HS V1.00\r\n";
const std::string kNoVersion = "版本信息: \r\n";
const std::string kUpgrading = "升级中, 请勿拔掉电源线 ...\r\n";
const std::string kBurning = "烧录中 ...\r\n";
const std::string kVerifying = "FLASH校验中 ...\r\n";
const std::string kOk = "升级成功.\r\n";
const std::string kFailed = "错误: 升级失败 !\r\n";
const std::string kTimeout = "错误: 等待超时 !\r\n";

const std::string kLocation = "1-4.3";
// Three data writes after the header (write 1): the first, middle and last are writes 2, 3 and 4.
constexpr size_t kImageSize = 3 * 512;
constexpr int kHeader = 1;
constexpr int kFirstWrite = 2;
constexpr int kMiddleWrite = 3;
constexpr int kLastWrite = 4;

CSimHighSpeedOptions Product(CSimHighSpeedFaults faults = {}, std::vector<uint8_t> verdict = {1, 1, 0, 0, 0, 0, 0, 0})
{
    CSimHighSpeedOptions options;
    options.bulkBytesPerSecond = 0;
    options.versionDelay = 0us;
    options.burnTime = 5ms;
    options.verdict = std::move(verdict);
    options.faults = faults;
    return options;
}

// The version read and the verdict wait leave the test time to pull the cable by hand in them.
CNxCustomTimings MatrixTimings()
{
    CNxCustomTimings timings;
    timings.verdictWait = 2000ms;
    timings.headerWriteLimit = 500ms;
    timings.versionReadLimit = 2000ms;
    timings.dataWriteLimit = 500ms;
    return timings;
}

// Where the operator pulls the cable while the engine waits for the product's answer.
enum class PullByHand { Never, AfterHeader, AfterImage };

struct MatrixRow {
    const char* name;
    CSimHighSpeedOptions product;
    std::vector<std::string> messages;
    PullByHand pull = PullByHand::Never;
    // A pull that lands on the header's write rather than on the wait after it: the write fails.
    std::vector<std::string> orIfTheWriteBroke = {};
};

void PrintTo(const MatrixRow& row, std::ostream* out)
{
    *out << row.name;
}

class CustomFaultMatrix : public ::testing::TestWithParam<MatrixRow> {
protected:
    void SetUp() override { ASSERT_TRUE(pump.Start()); }

    CBenchInForce bench;
    CNxNoticePump pump;
    TempDir dir;
};

TEST_P(CustomFaultMatrix, EndsWithItsTextsFreesItsPortAndLeavesTheNextJobWhole)
{
    const MatrixRow& row = GetParam();
    const std::vector<uint8_t> image = PatternImage(kImageSize);
    const std::string imagePath = dir.WriteFile("image.bin", image);
    CNxCustomUpgradeUtil engine;
    engine.SetTimings(MatrixTimings());
    CNoticeLog notices;

    const auto product = std::make_shared<CSimHighSpeedProduct>(row.product);
    ASSERT_TRUE(bench.bus->AttachHighSpeed(product, kLocation));
    // The process's device notices outlive the job: they are in place before it is counted.
    GetDeviceManager().RegisterCustomNotifications(nullptr);
    const std::map<int, std::string> before = OpenDescriptors();
    CRecordingCallback callback;
    ASSERT_EQ(engine.StartUpgrade(imagePath, CNxUpgradeUtil::kJobApp, &callback, {}), 1);
    if (row.pull == PullByHand::AfterHeader) {
        ASSERT_TRUE(WaitUntil([&] { return product->Writes() >= 1; }, 5s));
        bench.bus->Detach(kLocation);
    } else if (row.pull == PullByHand::AfterImage) {
        // Once the engine says it verifies, every write is through and it waits for the verdict.
        ASSERT_TRUE(WaitUntil([&] { return callback.Said(kVerifying); }, 5s));
        bench.bus->Detach(kLocation);
    }
    ExpectCellFailedAndLetGo(engine, callback, CellTexts(row.messages, row.orIfTheWriteBroke), *bench.bus, kLocation,
                             before);

    // A fresh product in its place; the job starts once its arrival, and so every notice before it, is handled.
    const size_t mark = notices.Mark();
    bench.bus->Detach(kLocation);
    const auto fresh = std::make_shared<CSimHighSpeedProduct>(Product());
    ASSERT_TRUE(bench.bus->AttachHighSpeed(fresh, kLocation));
    ASSERT_TRUE(notices.WaitForArrival(bench.bus->HighSpeedPathAt(kLocation), mark, 5s));
    CRecordingCallback next;
    ASSERT_EQ(engine.StartUpgrade(imagePath, CNxUpgradeUtil::kJobApp, &next, {}), 1);
    EXPECT_EQ(next.WaitForResult(kUsbCellBound), 1);
    engine.WaitForJob();
    EXPECT_EQ(next.Messages(), (std::vector<std::string>{kVersionLine, kUpgrading, kBurning, kVerifying, kOk}));
    EXPECT_EQ(fresh->Flash(), image);
    EXPECT_EQ(bench.bus->OpenChannelsAt(kLocation), 0);
}

const std::vector<std::string> kWriteTimedOut = {kVersionLine, kUpgrading, kTimeout, kFailed};
const std::vector<std::string> kWriteBroken = {kVersionLine, kUpgrading, kFailed};
const std::vector<std::string> kNoVerdict = {kVersionLine, kUpgrading, kBurning, kVerifying, kTimeout, kFailed};

INSTANTIATE_TEST_SUITE_P(
    Cells, CustomFaultMatrix,
    ::testing::Values(
        // The header and the data writes have no answer: a product that does not take them is silent.
        MatrixRow{"SilentHeader", Product({.stallAtWrite = kHeader}), {kTimeout, kFailed}},
        MatrixRow{"PulledAtHeader", Product({.pullCableAtWrite = kHeader}), {kFailed}},
        MatrixRow{"SilentVersion", Product({.silentAfterHeader = true}), {kTimeout, kFailed}},
        // A version read that the pull ends is read as empty; the first data write then fails.
        MatrixRow{"PulledAtVersion",
                  Product({.silentAfterHeader = true}),
                  {kNoVersion, kUpgrading, kFailed},
                  PullByHand::AfterHeader,
                  {kFailed}},
        MatrixRow{"SilentFirstWrite", Product({.stallAtWrite = kFirstWrite}), kWriteTimedOut},
        MatrixRow{"PulledAtFirstWrite", Product({.pullCableAtWrite = kFirstWrite}), kWriteBroken},
        MatrixRow{"SilentMiddleWrite", Product({.stallAtWrite = kMiddleWrite}), kWriteTimedOut},
        MatrixRow{"PulledAtMiddleWrite", Product({.pullCableAtWrite = kMiddleWrite}), kWriteBroken},
        MatrixRow{"SilentLastWrite", Product({.stallAtWrite = kLastWrite}), kWriteTimedOut},
        MatrixRow{"PulledAtLastWrite", Product({.pullCableAtWrite = kLastWrite}), kWriteBroken},
        MatrixRow{"SilentVerdict", Product({.noVerdict = true}), kNoVerdict},
        MatrixRow{"WrongVerdict",
                  Product({}, {1, 0, 0, 0, 0, 0, 0, 0}),
                  {kVersionLine, kUpgrading, kBurning, kVerifying, kFailed}},
        MatrixRow{"ShortVerdict",
                  Product({}, {1, 1, 0, 0, 0, 0, 0}),
                  {kVersionLine, kUpgrading, kBurning, kVerifying, kFailed}},
        MatrixRow{"PulledAtVerdict", Product({.noVerdict = true}), kNoVerdict, PullByHand::AfterImage}),
    [](const ::testing::TestParamInfo<MatrixRow>& info) { return std::string(info.param.name); });

}  // namespace
