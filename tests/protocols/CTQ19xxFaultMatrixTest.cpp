// Every step of a TQ19xx command upgrade meets silence, a wrong answer and a
// pulled cable: the job ends within its bound with the texts of its row, lets
// go of its port and image, and a fresh product on the same port takes the
// next job whole.

#include "protocols/CTQ19xxUpgradeUtil.h"

#include <gtest/gtest.h>

#include <functional>

#include "sim/CSimTQ19xxProduct.h"
#include "tests/support/FastSerialTimings.h"
#include "tests/support/SerialFaultMatrix.h"

using namespace std::chrono_literals;
using Reply = CSimTQ19xxOptions::Reply;
using Step = CSimSerialFaults::Step;

namespace {

const std::string kBurn = "烧录固件: image.bin\r\n";
const std::string kVersionLine = "版本信息: TRELLIQ-SIM TQ19XX BL V1.00\r\n";
const std::string kUpgrading = "升级中, 请勿拔掉电源线 ...\r\n";
const std::string kVerifying = "FLASH校验中 ...\r\n";
const std::string kOk = "升级成功.\r\n";
const std::string kFailed = "错误: 升级失败 !\r\n";
const std::string kHandshake = "错误: 升级握手失败 !\r\n";
const std::string kFactoryReset = "错误：恢复出厂设置失败 !\r\n";
const std::string kBadApp = "错误: 错误的App文件 !\r\n";
const std::string kTransfer = "错误: 传输数据错误 !\r\n";
const std::string kVerifyFailed = "错误: FLASH校验失败 !\r\n";

constexpr int kFullMode = 0;
// Three blocks: a first, a middle and a last one.
constexpr size_t kImageSize = 3 * 256;

// The engine tests' pauses, with limits shorter still; the short upgrade's
// restart wait keeps the product's own value.
CTQ19xxTimings MatrixTimings()
{
    CTQ19xxTimings timings = FastTQ19xxTimings();
    timings.bootLoader.verifyLimit = 1000ms;
    timings.bootLoader.replyLimit = 500ms;
    timings.shortRestartWait = CTQ19xxTimings{}.shortRestartWait;
    return timings;
}

// A product whose application runs at 9600; its restart takes 100 ms of quiet.
CSimTQ19xxOptions Product(const std::function<void(CSimTQ19xxOptions&)>& fault = nullptr)
{
    CSimTQ19xxOptions options;
    options.restartDelay = 100ms;
    options.bootLoader.rateSwitchDelay = 5ms;
    options.bootLoader.verifyTime = 200ms;
    if (fault) {
        fault(options);
    }
    return options;
}

struct MatrixRow {
    const char* name;
    std::function<void(CSimTQ19xxOptions&)> fault;
    std::vector<std::string> messages;
    bool pullsTheCable = false;
};

void PrintTo(const MatrixRow& row, std::ostream* out)
{
    *out << row.name;
}

class TQ19xxFaultMatrix : public ::testing::TestWithParam<MatrixRow> {};

TEST_P(TQ19xxFaultMatrix, EndsWithItsTextsFreesItsPortAndLeavesTheNextJobWhole)
{
    const MatrixRow& row = GetParam();
    CTQ19xxUpgradeUtil engine;
    engine.SetTimings(MatrixTimings());
    const auto start = [](CTQ19xxUpgradeUtil& job, const std::string& image, const std::string& port,
                          CNxUpgradeCallback* callback) {
        return job.StartUpgrade(image, kFullMode, port, 115200, callback);
    };
    RunSerialMatrixCell<CSimTQ19xxProduct>(engine, start, Product(row.fault), Product(),
                                           {row.messages, 0, row.pullsTheCable},
                                           {kBurn, kVersionLine, kUpgrading, kVerifying, kOk},
                                           PatternImage(kImageSize));
}

const std::vector<std::string> kNotInTheBootLoader = {kBurn, kHandshake, kFailed};
const std::vector<std::string> kWordsUnanswered = {kBurn, kVersionLine, kHandshake, kFailed};
const std::vector<std::string> kRateNotEchoed = {kBurn, kVersionLine, kFailed};
const std::vector<std::string> kLengthFails = {kBurn, kVersionLine, kBadApp, kFailed};
const std::vector<std::string> kBlockFails = {kBurn, kVersionLine, kUpgrading, kTransfer, kTransfer, kFailed};
const std::vector<std::string> kVerificationFails = {kBurn,         kVersionLine, kUpgrading, kVerifying,
                                                     kVerifyFailed, kTransfer,    kFailed};

CSimSerialFaults& Loader(CSimTQ19xxOptions& options)
{
    return options.bootLoader.faults;
}

INSTANTIATE_TEST_SUITE_P(
    Cells, TQ19xxFaultMatrix,
    ::testing::Values(
        // Unanswered at every rate, the line is left at 115200, where the application does not hear.
        MatrixRow{"SilentFactoryReset",
                  [](CSimTQ19xxOptions& o) { o.answersFactoryReset = false; },
                  {kBurn, kFactoryReset, kHandshake, kFailed}},
        MatrixRow{"SilentEnterBootLoader", [](CSimTQ19xxOptions& o) { o.newFirmwareReplies = {Reply::Silent}; },
                  kNotInTheBootLoader},
        MatrixRow{"WrongEnterBootLoader", [](CSimTQ19xxOptions& o) { o.newFirmwareReplies = {Reply::Wrong}; },
                  kNotInTheBootLoader},
        MatrixRow{"PulledAtEnterBootLoader", [](CSimTQ19xxOptions& o) { o.newFirmwareReplies = {Reply::PullCable}; },
                  kNotInTheBootLoader, true},
        MatrixRow{"SilentHandshake", [](CSimTQ19xxOptions& o) { o.handshakeFaults = {.silentAtWord = 1}; },
                  kWordsUnanswered},
        MatrixRow{"WrongHandshake", [](CSimTQ19xxOptions& o) { o.handshakeFaults = {.wrongWord = 1}; },
                  kWordsUnanswered},
        MatrixRow{"PulledAtHandshake", [](CSimTQ19xxOptions& o) { o.handshakeFaults = {.pullCableAtWord = 1}; },
                  kWordsUnanswered, true},
        MatrixRow{"SilentRateSwitch", [](CSimTQ19xxOptions& o) { o.handshakeFaults = {.silentRateEcho = true}; },
                  kRateNotEchoed},
        MatrixRow{"WrongRateSwitch", [](CSimTQ19xxOptions& o) { o.handshakeFaults = {.wrongRateEcho = true}; },
                  kRateNotEchoed},
        MatrixRow{"PulledAtRateSwitch", [](CSimTQ19xxOptions& o) { o.handshakeFaults = {.pullCableAtRateCode = true}; },
                  kRateNotEchoed, true},
        MatrixRow{"SilentLength", [](CSimTQ19xxOptions& o) { Loader(o).silentAt = Step::Length; }, kLengthFails},
        MatrixRow{"WrongLength", [](CSimTQ19xxOptions& o) { Loader(o).wrongAnswerAt = Step::Length; }, kLengthFails},
        MatrixRow{"PulledAtLength", [](CSimTQ19xxOptions& o) { Loader(o).pullCableAt = Step::Length; }, kLengthFails,
                  true},
        MatrixRow{"SilentFirstBlock", [](CSimTQ19xxOptions& o) { Loader(o).silentAtBlock = 1; }, kBlockFails},
        MatrixRow{"WrongFirstBlock", [](CSimTQ19xxOptions& o) { Loader(o) = {.nakBlock = 1, .nakCount = 6}; },
                  kBlockFails},
        MatrixRow{"PulledAtFirstBlock", [](CSimTQ19xxOptions& o) { Loader(o).pullCableAtBlock = 1; }, kBlockFails,
                  true},
        MatrixRow{"SilentMiddleBlock", [](CSimTQ19xxOptions& o) { Loader(o).silentAtBlock = 2; }, kBlockFails},
        MatrixRow{"WrongMiddleBlock", [](CSimTQ19xxOptions& o) { Loader(o) = {.nakBlock = 2, .nakCount = 6}; },
                  kBlockFails},
        MatrixRow{"PulledAtMiddleBlock", [](CSimTQ19xxOptions& o) { Loader(o).pullCableAtBlock = 2; }, kBlockFails,
                  true},
        MatrixRow{"SilentLastBlock", [](CSimTQ19xxOptions& o) { Loader(o).silentAtBlock = 3; }, kBlockFails},
        MatrixRow{"WrongLastBlock", [](CSimTQ19xxOptions& o) { Loader(o) = {.nakBlock = 3, .nakCount = 6}; },
                  kBlockFails},
        MatrixRow{"PulledAtLastBlock", [](CSimTQ19xxOptions& o) { Loader(o).pullCableAtBlock = 3; }, kBlockFails, true},
        MatrixRow{"SilentVerification", [](CSimTQ19xxOptions& o) { Loader(o).silentAt = Step::Verify; },
                  kVerificationFails},
        MatrixRow{"WrongVerification", [](CSimTQ19xxOptions& o) { Loader(o).wrongAnswerAt = Step::Verify; },
                  kVerificationFails},
        MatrixRow{"PulledAtVerification", [](CSimTQ19xxOptions& o) { Loader(o).pullCableAt = Step::Verify; },
                  kVerificationFails, true}),
    [](const ::testing::TestParamInfo<MatrixRow>& info) { return std::string(info.param.name); });

}  // namespace
