// Every step of a virtual-COM job, on the product's virtual serial port and
// then on its boot loader's HID interface, meets silence, a wrong answer and a
// pulled cable: the job ends within its bound with the texts of its row, lets
// go of its ports and image, and a fresh product at the same USB port takes
// the next job whole.

#include "protocols/CNxVComUpgradeUtil.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <thread>

#include "links/CNxDeviceManager.h"
#include "links/CNxNoticePump.h"
#include "links/CNxPlatform.h"
#include "sim/CSimDeviceBus.h"
#include "sim/CSimHidProduct.h"
#include "sim/CSimVComProduct.h"
#include "tests/support/CBenchInForce.h"
#include "tests/support/CNoticeLog.h"
#include "tests/support/CRecordingCallback.h"
#include "tests/support/FastSimProducts.h"
#include "tests/support/OpenDescriptors.h"
#include "tests/support/TempDir.h"
#include "tests/support/UsbFaultMatrix.h"
#include "tests/support/WaitUntil.h"

using namespace std::chrono_literals;
using Reply = CSimVComProductOptions::Reply;
using Step = CSimHidFaults::Step;

namespace {

const std::string kBurnFirmware = "烧录固件: image.bin\r\n";
const std::string kUpgrading = "升级中, 请勿拔掉电源线 ...\r\n";
const std::string kBurning = "烧录中 ...\r\n";
const std::string kVerifying = "FLASH校验中 ...\r\n";
const std::string kResend = "重新发送数据.\r\n";
const std::string kOk = "升级成功.\r\n";
const std::string kFailed = "错误: 升级失败 !\r\n";
const std::string kOpenPort = "错误: 无法打开设备端口 !\r\n";
const std::string kHandshake = "错误: 升级握手失败 !\r\n";
const std::string kTransfer = "错误: 传输数据错误 !\r\n";
const std::string kTimeout = "错误: 等待超时 !\r\n";
const std::string kFlashVerify = "错误: FLASH校验失败 !\r\n";

const std::string kLocation = "1-4.2";
// Where a device of another maker is plugged in to mark the notices handled.
const std::string kMarkerLocation = "1-9";
// Three blocks of eight reports: the first, middle and last block start at reports 1, 9 and 17.
constexpr size_t kImageSize = 3 * 256;
constexpr int kFirstBlock = 1;
constexpr int kMiddleBlock = 9;
constexpr int kLastBlock = 17;
// Every menu command may go wrong ten times; the eleventh ends the command phase.
constexpr size_t kMenuAttempts = 11;

// A product that answers at once and stays in its boot loader after a job.
CSimVComProductOptions Product(const std::function<void(CSimVComProductOptions&)>& fault = nullptr)
{
    CSimVComProductOptions options = FastVComProduct();
    if (fault) {
        fault(options);
    }
    return options;
}

CNxVComTimings MatrixTimings()
{
    CNxVComTimings timings;
    timings.port.readPerByte = 10ms;
    timings.port.readConstant = 150ms;
    timings.answerLimit = 200ms;
    timings.loaderArrivalLimit = 600ms;
    timings.loaderSettle = 50ms;
    timings.restartArrivalLimit = 50ms;
    timings.restartSettle = 20ms;
    timings.ackWait = 100ms;
    timings.finalReplyWait = 800ms;
    timings.verifyReplyWait = 800ms;
    timings.replyLimit = 500ms;
    return timings;
}

struct MatrixRow {
    const char* name;
    std::function<void(CSimVComProductOptions&)> fault;
    std::vector<std::string> messages;
    // A pull that lands on the host's write rather than on its wait for the answer: the write fails.
    std::vector<std::string> orIfTheWriteBroke = {};
};

void PrintTo(const MatrixRow& row, std::ostream* out)
{
    *out << row.name;
}

class VComFaultMatrix : public ::testing::TestWithParam<MatrixRow> {
protected:
    void SetUp() override
    {
        // Notices flow from the start, as once a window has registered the class.
        GetDeviceManager().RegisterHidNotifications(nullptr);
        ASSERT_TRUE(pump.Start());
    }

    std::unique_ptr<CSimVComProduct> Plug(const CSimVComProductOptions& options)
    {
        auto product = std::make_unique<CSimVComProduct>(bench.bus, kLocation, options);
        EXPECT_TRUE(WaitUntil([&] { return !product->PortPath().empty(); }, 5s));
        return product;
    }

    CBenchInForce bench;
    CNxNoticePump pump;
    TempDir dir;
};

TEST_P(VComFaultMatrix, EndsWithItsTextsFreesItsPortsAndLeavesTheNextJobWhole)
{
    const MatrixRow& row = GetParam();
    const std::vector<uint8_t> image = PatternImage(kImageSize);
    const std::string imagePath = dir.WriteFile("image.bin", image);
    CNxVComUpgradeUtil engine;
    engine.SetTimings(MatrixTimings());
    CNoticeLog notices;

    {
        const std::unique_ptr<CSimVComProduct> product = Plug(Product(row.fault));
        const std::map<int, std::string> before = OpenDescriptors();
        CRecordingCallback callback;
        ASSERT_EQ(engine.StartUpgrade(imagePath, &callback), 1);
        ExpectCellFailedAndLetGo(engine, callback, CellTexts(row.messages, row.orIfTheWriteBroke), *bench.bus,
                                 kLocation, before);
    }

    // The old product's removals are handled before the next job: a device of
    // another maker plugged in after them is heard after them.
    CSimHidProductOptions other;
    other.identity = {0x1234, 0x5678, 0x0100};
    const size_t mark = notices.Mark();
    ASSERT_TRUE(bench.bus->Attach(std::make_shared<CSimHidProduct>(other), kMarkerLocation));
    ASSERT_TRUE(notices.WaitForArrival(bench.bus->HidPathAt(kMarkerLocation), mark, 5s));

    const std::unique_ptr<CSimVComProduct> fresh = Plug(Product());
    CRecordingCallback next;
    ASSERT_EQ(engine.StartUpgrade(imagePath, &next), 1);
    EXPECT_EQ(next.WaitForResult(kUsbCellBound), 1);
    engine.WaitForJob();
    EXPECT_EQ(next.Messages(), (std::vector<std::string>{kBurnFirmware, kUpgrading, kBurning, kVerifying, kOk}));
    EXPECT_EQ(fresh->BootLoader()->ApplicationFlash(), CSimHidProduct::ExpectedApplicationFlash(image));
    EXPECT_EQ(bench.bus->OpenChannelsAt(kLocation), 0);
}

CSimHidFaults& Loader(CSimVComProductOptions& options)
{
    return options.bootLoader.faults;
}

const std::vector<std::string> kNotCommanded = {kHandshake, kFailed};
const std::vector<std::string> kNoAnswer = {kBurnFirmware, kTimeout, kFailed};
const std::vector<std::string> kCommandBroke = {kBurnFirmware, kFailed};
const std::vector<std::string> kReportLost = {kBurnFirmware, kUpgrading, kResend,   kResend, kResend,
                                              kResend,       kResend,    kTransfer, kFailed};
const std::vector<std::string> kReportRefused = {kBurnFirmware, kUpgrading, kTransfer, kFailed};
// The lost acknowledgement sends the report again once, into a port that has gone.
const std::vector<std::string> kProductGone = {kBurnFirmware, kUpgrading, kResend, kTransfer, kFailed};
const std::vector<std::string> kBurnUnanswered = {kBurnFirmware, kUpgrading, kBurning, kTimeout, kTransfer, kFailed};
const std::vector<std::string> kVerifyUnanswered = {kBurnFirmware, kUpgrading, kBurning, kVerifying,
                                                    kTimeout,      kTransfer,  kFailed};

INSTANTIATE_TEST_SUITE_P(
    Cells, VComFaultMatrix,
    ::testing::Values(
        MatrixRow{"SilentMenuCommand",
                  [](CSimVComProductOptions& o) { o.menuReplies.assign(kMenuAttempts, Reply::Silent); }, kNotCommanded},
        MatrixRow{"WrongMenuCommand",
                  [](CSimVComProductOptions& o) { o.menuReplies.assign(kMenuAttempts, Reply::Wrong); }, kNotCommanded},
        MatrixRow{"PulledAtMenuCommand", [](CSimVComProductOptions& o) { o.menuReplies = {Reply::PullCable}; },
                  kNotCommanded},
        // A boot loader that never shows up is looked for once the wait is over, and not found.
        MatrixRow{"SilentBootLoader",
                  [](CSimVComProductOptions& o) { o.bootLoaderAppears = false; },
                  {kBurnFirmware, kOpenPort, kFailed}},
        // A code the exchange does not know is no answer: its reply wait runs out.
        MatrixRow{"SilentProbe", [](CSimVComProductOptions& o) { Loader(o).silentAt = Step::Probe; }, kNoAnswer},
        MatrixRow{"WrongProbe", [](CSimVComProductOptions& o) { Loader(o).wrongCodeAt = Step::Probe; }, kNoAnswer},
        MatrixRow{"PulledAtProbe", [](CSimVComProductOptions& o) { Loader(o).pullCableAt = Step::Probe; }, kNoAnswer,
                  kCommandBroke},
        MatrixRow{"SilentReady", [](CSimVComProductOptions& o) { Loader(o).silentAt = Step::Ready; }, kNoAnswer},
        MatrixRow{"WrongReady", [](CSimVComProductOptions& o) { Loader(o).wrongCodeAt = Step::Ready; }, kNoAnswer},
        MatrixRow{"PulledAtReady", [](CSimVComProductOptions& o) { Loader(o).pullCableAt = Step::Ready; }, kNoAnswer,
                  kCommandBroke},
        MatrixRow{"SilentLength", [](CSimVComProductOptions& o) { Loader(o).silentAt = Step::Length; }, kNoAnswer},
        MatrixRow{"WrongLength", [](CSimVComProductOptions& o) { Loader(o).wrongCodeAt = Step::Length; }, kNoAnswer},
        MatrixRow{"PulledAtLength", [](CSimVComProductOptions& o) { Loader(o).pullCableAt = Step::Length; }, kNoAnswer,
                  kCommandBroke},
        MatrixRow{"SilentFirstBlock",
                  [](CSimVComProductOptions& o) { Loader(o) = {.lostChunk = kFirstBlock, .lostCount = 6}; },
                  kReportLost},
        MatrixRow{"WrongFirstBlock", [](CSimVComProductOptions& o) { Loader(o).wrongChunk = kFirstBlock; },
                  kReportRefused},
        MatrixRow{"PulledAtFirstBlock", [](CSimVComProductOptions& o) { Loader(o).pullCableAtChunk = kFirstBlock; },
                  kProductGone, kReportRefused},
        MatrixRow{"SilentMiddleBlock",
                  [](CSimVComProductOptions& o) { Loader(o) = {.lostChunk = kMiddleBlock, .lostCount = 6}; },
                  kReportLost},
        MatrixRow{"WrongMiddleBlock", [](CSimVComProductOptions& o) { Loader(o).wrongChunk = kMiddleBlock; },
                  kReportRefused},
        MatrixRow{"PulledAtMiddleBlock", [](CSimVComProductOptions& o) { Loader(o).pullCableAtChunk = kMiddleBlock; },
                  kProductGone, kReportRefused},
        MatrixRow{"SilentLastBlock",
                  [](CSimVComProductOptions& o) { Loader(o) = {.lostChunk = kLastBlock, .lostCount = 6}; },
                  kReportLost},
        MatrixRow{"WrongLastBlock", [](CSimVComProductOptions& o) { Loader(o).wrongChunk = kLastBlock; },
                  kReportRefused},
        MatrixRow{"PulledAtLastBlock", [](CSimVComProductOptions& o) { Loader(o).pullCableAtChunk = kLastBlock; },
                  kProductGone, kReportRefused},
        MatrixRow{"SilentBurn", [](CSimVComProductOptions& o) { Loader(o).silentAt = Step::Burn; }, kBurnUnanswered},
        MatrixRow{"WrongBurn",
                  [](CSimVComProductOptions& o) { Loader(o).wrongCodeAt = Step::Burn; },
                  {kBurnFirmware, kUpgrading, kBurning, kTransfer, kFailed}},
        MatrixRow{"PulledAtBurn", [](CSimVComProductOptions& o) { Loader(o).pullCableAt = Step::Burn; },
                  kBurnUnanswered, kReportRefused},
        MatrixRow{"SilentVerification", [](CSimVComProductOptions& o) { Loader(o).silentAt = Step::Verify; },
                  kVerifyUnanswered},
        MatrixRow{"WrongVerification",
                  [](CSimVComProductOptions& o) { Loader(o).wrongCodeAt = Step::Verify; },
                  {kBurnFirmware, kUpgrading, kBurning, kVerifying, kFlashVerify, kTransfer, kFailed}},
        MatrixRow{"PulledAtVerification", [](CSimVComProductOptions& o) { Loader(o).pullCableAt = Step::Verify; },
                  kVerifyUnanswered}),
    [](const ::testing::TestParamInfo<MatrixRow>& info) { return std::string(info.param.name); });

}  // namespace
