// Every step of a low-speed application job meets silence, a wrong answer and
// a pulled cable: the job ends within its bound with the texts of its row,
// lets go of its port and image, and a fresh product at the same USB port
// takes the next job whole.

#include "protocols/CNxHidUpgradeUtil.h"

#include <gtest/gtest.h>
#include <gmock/gmock.h>

#include <memory>

#include "links/CNxDeviceManager.h"
#include "links/CNxNoticePump.h"
#include "links/CNxPlatform.h"
#include "sim/CSimDeviceBus.h"
#include "sim/CSimHidProduct.h"
#include "tests/support/CBenchInForce.h"
#include "tests/support/CNoticeLog.h"
#include "tests/support/CRecordingCallback.h"
#include "tests/support/FastSimProducts.h"
#include "tests/support/OpenDescriptors.h"
#include "tests/support/TempDir.h"
#include "tests/support/UsbFaultMatrix.h"

using namespace std::chrono_literals;
using Step = CSimHidFaults::Step;

namespace {

const std::string kVersionLine = "版本信息: TRELLIQ-SIM LOADER V1.00\r\n";
// The boot-loader job asks the application for its version first.
const std::string kBiosLine = "版本信息: TRELLIQ-SIM BIOS V1.00\r\n";
const std::string kUpgrading = "升级中, 请勿拔掉电源线 ...\r\n";
const std::string kBurning = "烧录中 ...\r\n";
const std::string kVerifying = "FLASH校验中 ...\r\n";
const std::string kResend = "重新发送数据.\r\n";
const std::string kOk = "升级成功.\r\n";
const std::string kFailed = "错误: 升级失败 !\r\n";
const std::string kTransfer = "错误: 传输数据错误 !\r\n";
const std::string kTimeout = "错误: 等待超时 !\r\n";
const std::string kFlashVerify = "错误: FLASH校验失败 !\r\n";

const std::string kLocation = "1-4.2";
// Three blocks of eight reports: the first, middle and last block start at reports 1, 9 and 17.
constexpr size_t kImageSize = 3 * 256;
constexpr int kFirstBlock = 1;
constexpr int kMiddleBlock = 9;
constexpr int kLastBlock = 17;

CNxHidTimings MatrixTimings()
{
    CNxHidTimings timings;
    timings.restartLimit = 800ms;
    timings.ackWait = 100ms;
    timings.finalReplyWait = 800ms;
    timings.verifyReplyWait = 800ms;
    timings.replyLimit = 500ms;
    return timings;
}

struct MatrixRow {
    const char* name;
    CSimHidFaults faults;
    std::vector<std::string> messages;
    // A pull that lands on the host's write rather than on its wait for the answer: the write fails.
    std::vector<std::string> orIfTheWriteBroke = {};
    int kind = CNxUpgradeUtil::kJobApp;
};

void PrintTo(const MatrixRow& row, std::ostream* out)
{
    *out << row.name;
}

class HidFaultMatrix : public ::testing::TestWithParam<MatrixRow> {
protected:
    void SetUp() override { ASSERT_TRUE(pump.Start()); }

    CBenchInForce bench;
    CNxNoticePump pump;
    TempDir dir;
};

TEST_P(HidFaultMatrix, EndsWithItsTextsFreesItsPortAndLeavesTheNextJobWhole)
{
    const MatrixRow& row = GetParam();
    const std::vector<uint8_t> image = PatternImage(kImageSize);
    const std::string imagePath = dir.WriteFile("image.bin", image);
    CNxHidUpgradeUtil engine;
    engine.SetTimings(MatrixTimings());
    CNoticeLog notices;

    ASSERT_TRUE(bench.bus->Attach(std::make_shared<CSimHidProduct>(FastHidProduct(row.faults)), kLocation));
    // The process's device notices outlive the job: they are in place before it is counted.
    GetDeviceManager().RegisterHidNotifications(nullptr);
    const std::map<int, std::string> before = OpenDescriptors();
    CRecordingCallback callback;
    ASSERT_EQ(engine.StartUpgrade(imagePath, row.kind, &callback, {}), 1);
    ExpectCellFailedAndLetGo(engine, callback, CellTexts(row.messages, row.orIfTheWriteBroke), *bench.bus, kLocation,
                             before);

    // A fresh product in its place; the job starts once its arrival, and so every notice before it, is handled.
    const size_t mark = notices.Mark();
    bench.bus->Detach(kLocation);
    const auto fresh = std::make_shared<CSimHidProduct>(FastHidProduct());
    ASSERT_TRUE(bench.bus->Attach(fresh, kLocation));
    ASSERT_TRUE(notices.WaitForArrival(bench.bus->HidPathAt(kLocation), mark, 5s));
    CRecordingCallback next;
    ASSERT_EQ(engine.StartUpgrade(imagePath, CNxUpgradeUtil::kJobApp, &next, {}), 1);
    EXPECT_EQ(next.WaitForResult(kUsbCellBound), 1);
    engine.WaitForJob();
    EXPECT_EQ(next.Messages(), (std::vector<std::string>{kVersionLine, kUpgrading, kBurning, kVerifying, kOk}));
    EXPECT_EQ(fresh->ApplicationFlash(), image);
    EXPECT_EQ(bench.bus->OpenChannelsAt(kLocation), 0);
}

const std::vector<std::string> kNoAnswer = {kTimeout, kFailed};
// Also what a command that cannot be written ends with.
const std::vector<std::string> kNoReturn = {kFailed};
const std::vector<std::string> kLengthUnanswered = {kVersionLine, kTimeout, kFailed};
const std::vector<std::string> kReportLost = {kVersionLine, kUpgrading, kResend,   kResend, kResend,
                                              kResend,      kResend,    kTransfer, kFailed};
// The lost acknowledgement sends the report again once, into a port that has gone.
const std::vector<std::string> kProductGone = {kVersionLine, kUpgrading, kResend, kTransfer, kFailed};
const std::vector<std::string> kReportRefused = {kVersionLine, kUpgrading, kTransfer, kFailed};
const std::vector<std::string> kBurnUnanswered = {kVersionLine, kUpgrading, kBurning, kTimeout, kFailed};
const std::vector<std::string> kVerifyUnanswered = {kVersionLine, kUpgrading, kBurning, kVerifying, kTimeout, kFailed};

constexpr int kLoader = CNxUpgradeUtil::kJobLoader;
const std::vector<std::string> kLoaderNoAnswer = {kBiosLine, kTimeout, kFailed};
const std::vector<std::string> kLoaderWriteBroke = {kBiosLine, kFailed};
const std::vector<std::string> kLoaderDataUnanswered = {kBiosLine, kUpgrading, kTimeout, kFailed};
const std::vector<std::string> kLoaderDataWriteBroke = {kBiosLine, kUpgrading, kFailed};

INSTANTIATE_TEST_SUITE_P(
    Cells, HidFaultMatrix,
    ::testing::Values(
        // A code the exchange does not know is no answer: its reply wait runs out.
        MatrixRow{"SilentProbe", {.silentAt = Step::Probe}, kNoAnswer},
        MatrixRow{"WrongProbe", {.wrongCodeAt = Step::Probe}, kNoAnswer},
        MatrixRow{"PulledAtProbe", {.pullCableAt = Step::Probe}, kNoAnswer, kNoReturn},
        // A product that does not restart after 'B' fails the wait for its return alone.
        MatrixRow{"SilentRestart", {.silentAt = Step::Restart}, kNoReturn},
        MatrixRow{"WrongRestart", {.wrongCodeAt = Step::Restart}, kNoAnswer},
        MatrixRow{"PulledAtRestart", {.pullCableAt = Step::Restart}, kNoReturn},
        MatrixRow{"SilentReady", {.silentAt = Step::Ready}, kNoAnswer},
        MatrixRow{"WrongReady", {.wrongCodeAt = Step::Ready}, kNoAnswer},
        MatrixRow{"PulledAtReady", {.pullCableAt = Step::Ready}, kNoAnswer},
        MatrixRow{"SilentLength", {.silentAt = Step::Length}, kLengthUnanswered},
        MatrixRow{"WrongLength", {.wrongCodeAt = Step::Length}, kLengthUnanswered},
        MatrixRow{"PulledAtLength", {.pullCableAt = Step::Length}, kLengthUnanswered, {kVersionLine, kFailed}},
        MatrixRow{"SilentFirstBlock", {.lostChunk = kFirstBlock, .lostCount = 6}, kReportLost},
        MatrixRow{"WrongFirstBlock", {.wrongChunk = kFirstBlock}, kReportRefused},
        MatrixRow{"PulledAtFirstBlock", {.pullCableAtChunk = kFirstBlock}, kProductGone, kReportRefused},
        MatrixRow{"SilentMiddleBlock", {.lostChunk = kMiddleBlock, .lostCount = 6}, kReportLost},
        MatrixRow{"WrongMiddleBlock", {.wrongChunk = kMiddleBlock}, kReportRefused},
        MatrixRow{"PulledAtMiddleBlock", {.pullCableAtChunk = kMiddleBlock}, kProductGone, kReportRefused},
        MatrixRow{"SilentLastBlock", {.lostChunk = kLastBlock, .lostCount = 6}, kReportLost},
        MatrixRow{"WrongLastBlock", {.wrongChunk = kLastBlock}, kReportRefused},
        MatrixRow{"PulledAtLastBlock", {.pullCableAtChunk = kLastBlock}, kProductGone, kReportRefused},
        MatrixRow{"SilentBurn", {.silentAt = Step::Burn}, kBurnUnanswered},
        MatrixRow{"WrongBurn", {.wrongCodeAt = Step::Burn}, {kVersionLine, kUpgrading, kBurning, kTransfer, kFailed}},
        MatrixRow{"PulledAtBurn", {.pullCableAt = Step::Burn}, kBurnUnanswered, kReportRefused},
        MatrixRow{"SilentVerification", {.silentAt = Step::Verify}, kVerifyUnanswered},
        MatrixRow{"WrongVerification",
                  {.wrongCodeAt = Step::Verify},
                  {kVersionLine, kUpgrading, kBurning, kVerifying, kFlashVerify, kFailed}},
        MatrixRow{"PulledAtVerification", {.pullCableAt = Step::Verify}, kVerifyUnanswered},
        // The boot-loader job: every report waits for its own answer and none is sent again;
        // a code the exchange does not know is no answer there either.
        MatrixRow{"LoaderSilentVersion", {.silentAt = Step::Version}, kNoAnswer, {}, kLoader},
        MatrixRow{"LoaderWrongVersion", {.wrongCodeAt = Step::Version}, kNoAnswer, {}, kLoader},
        MatrixRow{"LoaderPulledAtVersion", {.pullCableAt = Step::Version}, kNoAnswer, kNoReturn, kLoader},
        MatrixRow{"LoaderSilentProbe", {.silentAt = Step::Probe}, kLoaderNoAnswer, {}, kLoader},
        MatrixRow{"LoaderWrongProbe", {.wrongCodeAt = Step::Probe}, kLoaderNoAnswer, {}, kLoader},
        MatrixRow{"LoaderPulledAtProbe", {.pullCableAt = Step::Probe}, kLoaderNoAnswer, kLoaderWriteBroke, kLoader},
        MatrixRow{"LoaderSilentReady", {.silentAt = Step::Ready}, kLoaderNoAnswer, {}, kLoader},
        MatrixRow{"LoaderWrongReady", {.wrongCodeAt = Step::Ready}, kLoaderNoAnswer, {}, kLoader},
        MatrixRow{"LoaderPulledAtReady", {.pullCableAt = Step::Ready}, kLoaderNoAnswer, kLoaderWriteBroke, kLoader},
        MatrixRow{"LoaderSilentLength", {.silentAt = Step::Length}, kLoaderDataUnanswered, {}, kLoader},
        MatrixRow{"LoaderWrongLength", {.wrongCodeAt = Step::Length}, kLoaderDataUnanswered, {}, kLoader},
        MatrixRow{"LoaderPulledAtLength",
                  {.pullCableAt = Step::Length},
                  kLoaderDataUnanswered,
                  kLoaderDataWriteBroke,
                  kLoader},
        MatrixRow{"LoaderSilentFirstBlock",
                  {.lostChunk = kFirstBlock, .lostCount = 1},
                  kLoaderDataUnanswered,
                  {},
                  kLoader},
        MatrixRow{"LoaderWrongFirstBlock", {.wrongChunk = kFirstBlock}, kLoaderDataUnanswered, {}, kLoader},
        MatrixRow{"LoaderPulledAtFirstBlock",
                  {.pullCableAtChunk = kFirstBlock},
                  kLoaderDataUnanswered,
                  kLoaderDataWriteBroke,
                  kLoader},
        MatrixRow{"LoaderSilentMiddleBlock",
                  {.lostChunk = kMiddleBlock, .lostCount = 1},
                  kLoaderDataUnanswered,
                  {},
                  kLoader},
        MatrixRow{"LoaderWrongMiddleBlock", {.wrongChunk = kMiddleBlock}, kLoaderDataUnanswered, {}, kLoader},
        MatrixRow{"LoaderPulledAtMiddleBlock",
                  {.pullCableAtChunk = kMiddleBlock},
                  kLoaderDataUnanswered,
                  kLoaderDataWriteBroke,
                  kLoader},
        MatrixRow{"LoaderSilentLastBlock",
                  {.lostChunk = kLastBlock, .lostCount = 1},
                  kLoaderDataUnanswered,
                  {},
                  kLoader},
        MatrixRow{"LoaderWrongLastBlock", {.wrongChunk = kLastBlock}, kLoaderDataUnanswered, {}, kLoader},
        MatrixRow{"LoaderPulledAtLastBlock",
                  {.pullCableAtChunk = kLastBlock},
                  kLoaderDataUnanswered,
                  kLoaderDataWriteBroke,
                  kLoader},
        MatrixRow{"LoaderSilentVerification", {.silentAt = Step::Verify}, kLoaderDataUnanswered, {}, kLoader},
        MatrixRow{"LoaderWrongVerification",
                  {.wrongCodeAt = Step::Verify},
                  {kBiosLine, kUpgrading, kTransfer, kFailed},
                  {},
                  kLoader},
        MatrixRow{"LoaderPulledAtVerification", {.pullCableAt = Step::Verify}, kLoaderDataUnanswered, {}, kLoader}),
    [](const ::testing::TestParamInfo<MatrixRow>& info) { return std::string(info.param.name); });

}  // namespace
