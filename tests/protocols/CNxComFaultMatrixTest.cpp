// Every step of a serial boot-loader job meets silence, a wrong answer and a
// pulled cable: the job ends within its bound with the texts of its row, lets
// go of its port and image, and a fresh product on the same port takes the
// next job whole.

#include "protocols/CNxComUpgradeUtil.h"

#include <gtest/gtest.h>

#include "sim/CSimSerialBootLoader.h"
#include "tests/support/FastSerialTimings.h"
#include "tests/support/SerialFaultMatrix.h"

using namespace std::chrono_literals;
using Step = CSimSerialFaults::Step;

namespace {

const std::string kVersion = "TRELLIQ-SIM BL V1.00";
const std::string kVersionLine = "版本信息: " + kVersion + "\r\n";
const std::string kNoVersion = "版本信息: \r\n";
const std::string kUpgrading = "升级中, 请勿拔掉电源线 ...\r\n";
const std::string kVerifying = "FLASH校验中 ...\r\n";
const std::string kOk = "升级成功.\r\n";
const std::string kFailed = "错误: 升级失败 !\r\n";
const std::string kBadApp = "错误: 错误的App文件 !\r\n";
const std::string kTransfer = "错误: 传输数据错误 !\r\n";
const std::string kVerifyFailed = "错误: FLASH校验失败 !\r\n";

// Three blocks: a first, a middle and a last one.
constexpr size_t kImageSize = 3 * 256;

// The engine tests' pauses, with limits shorter still.
CNxComTimings MatrixTimings()
{
    CNxComTimings timings = FastComTimings();
    timings.verifyLimit = 1000ms;
    timings.replyLimit = 500ms;
    return timings;
}

CSimBootLoaderOptions Product(CSimSerialFaults faults = {})
{
    CSimBootLoaderOptions options;
    options.versionText = kVersion;
    options.rateSwitchDelay = 5ms;
    options.verifyTime = 200ms;
    options.faults = faults;
    return options;
}

struct MatrixRow {
    const char* name;
    CSimSerialFaults faults;
    std::vector<std::string> messages;
    int result = 0;
    int kind = CNxUpgradeUtil::kJobApp;
};

void PrintTo(const MatrixRow& row, std::ostream* out)
{
    *out << row.name;
}

class ComFaultMatrix : public ::testing::TestWithParam<MatrixRow> {};

TEST_P(ComFaultMatrix, EndsWithItsTextsFreesItsPortAndLeavesTheNextJobWhole)
{
    const MatrixRow& row = GetParam();
    CNxComUpgradeUtil engine;
    engine.SetTimings(MatrixTimings());
    const int kind = row.kind;
    const auto start = [kind](CNxComUpgradeUtil& job, const std::string& image, const std::string& port,
                              CNxUpgradeCallback* callback) {
        return job.StartUpgrade(kind, image, port, 115200, callback);
    };
    const bool pulls = row.faults.pullCableAt.has_value() || row.faults.pullCableAtBlock > 0;
    const bool loader = kind == CNxUpgradeUtil::kJobLoader;
    RunSerialMatrixCell<CSimSerialBootLoader>(engine, start, Product(row.faults), Product(),
                                              {row.messages, row.result, pulls},
                                              {kVersionLine, kUpgrading, kVerifying, kOk}, PatternImage(kImageSize),
                                              [loader](const CSimSerialBootLoader& product) {
                                                  return loader ? product.LoaderFlash() : product.ApplicationFlash();
                                              });
}

const std::vector<std::string> kEndsBeforeTheLength = {kFailed};
const std::vector<std::string> kLengthFails = {kVersionLine, kBadApp, kFailed};
const std::vector<std::string> kBlockFails = {kVersionLine, kUpgrading, kTransfer, kFailed};
const std::vector<std::string> kVerificationFails = {kVersionLine, kUpgrading, kVerifying, kVerifyFailed, kFailed};

constexpr int kLoader = CNxUpgradeUtil::kJobLoader;
const std::string kBadLoader = "错误: 错误的Loader文件 !\r\n";
const std::vector<std::string> kLoaderEndsBeforeTheLength = {kVersionLine, kFailed};
const std::vector<std::string> kLoaderLengthFails = {kVersionLine, kBadLoader, kFailed};
const std::vector<std::string> kLoaderBlockFails = {kVersionLine, kUpgrading, kTransfer, kTransfer, kFailed};
const std::vector<std::string> kLoaderVerificationFails = {kVersionLine,  kUpgrading, kVerifying,
                                                           kVerifyFailed, kTransfer,  kFailed};

INSTANTIATE_TEST_SUITE_P(
    Cells, ComFaultMatrix,
    ::testing::Values(
        MatrixRow{"SilentProbe", {.silentAt = Step::Probe}, kEndsBeforeTheLength},
        MatrixRow{"WrongProbe", {.wrongAnswerAt = Step::Probe}, kEndsBeforeTheLength},
        MatrixRow{"PulledAtProbe", {.pullCableAt = Step::Probe}, kEndsBeforeTheLength},
        // The job choice after the rate switch is the switch's first answer at the new rate.
        MatrixRow{"SilentRateSwitch", {.silentAt = Step::Echo}, kEndsBeforeTheLength},
        MatrixRow{"WrongRateSwitch", {.wrongAnswerAt = Step::Echo}, kEndsBeforeTheLength},
        MatrixRow{"PulledAtRateSwitch", {.pullCableAt = Step::Echo}, kEndsBeforeTheLength},
        // The version text is shown, not judged: a wrong one is no fault of the job. It
        // has no command of its own, so a pull there is the pull at the switch or the length.
        MatrixRow{"SilentVersion", {.silentAt = Step::Version}, {kNoVersion, kBadApp, kFailed}},
        MatrixRow{"WrongVersion",
                  {.wrongAnswerAt = Step::Version},
                  {"版本信息: X\r\n", kUpgrading, kVerifying, kOk},
                  1},
        MatrixRow{"SilentLength", {.silentAt = Step::Length}, kLengthFails},
        MatrixRow{"WrongLength", {.wrongAnswerAt = Step::Length}, kLengthFails},
        MatrixRow{"PulledAtLength", {.pullCableAt = Step::Length}, kLengthFails},
        MatrixRow{"SilentFirstBlock", {.silentAtBlock = 1}, kBlockFails},
        MatrixRow{"WrongFirstBlock", {.nakBlock = 1, .nakCount = 6}, kBlockFails},
        MatrixRow{"PulledAtFirstBlock", {.pullCableAtBlock = 1}, kBlockFails},
        MatrixRow{"SilentMiddleBlock", {.silentAtBlock = 2}, kBlockFails},
        MatrixRow{"WrongMiddleBlock", {.nakBlock = 2, .nakCount = 6}, kBlockFails},
        MatrixRow{"PulledAtMiddleBlock", {.pullCableAtBlock = 2}, kBlockFails},
        MatrixRow{"SilentLastBlock", {.silentAtBlock = 3}, kBlockFails},
        MatrixRow{"WrongLastBlock", {.nakBlock = 3, .nakCount = 6}, kBlockFails},
        MatrixRow{"PulledAtLastBlock", {.pullCableAtBlock = 3}, kBlockFails},
        MatrixRow{"SilentVerification", {.silentAt = Step::Verify}, kVerificationFails},
        MatrixRow{"WrongVerification", {.wrongAnswerAt = Step::Verify}, kVerificationFails},
        MatrixRow{"PulledAtVerification", {.pullCableAt = Step::Verify}, kVerificationFails},
        // The boot-loader job reads the version at 9600 first and adds its own transfer text to a failed data phase.
        MatrixRow{"LoaderSilentProbe", {.silentAt = Step::Probe}, kLoaderEndsBeforeTheLength, 0, kLoader},
        MatrixRow{"LoaderWrongProbe", {.wrongAnswerAt = Step::Probe}, kLoaderEndsBeforeTheLength, 0, kLoader},
        MatrixRow{"LoaderPulledAtProbe", {.pullCableAt = Step::Probe}, kLoaderEndsBeforeTheLength, 0, kLoader},
        MatrixRow{"LoaderSilentRateSwitch", {.silentAt = Step::Echo}, kLoaderEndsBeforeTheLength, 0, kLoader},
        MatrixRow{"LoaderWrongRateSwitch", {.wrongAnswerAt = Step::Echo}, kLoaderEndsBeforeTheLength, 0, kLoader},
        MatrixRow{"LoaderPulledAtRateSwitch", {.pullCableAt = Step::Echo}, kLoaderEndsBeforeTheLength, 0, kLoader},
        MatrixRow{"LoaderSilentLength", {.silentAt = Step::Length}, kLoaderLengthFails, 0, kLoader},
        MatrixRow{"LoaderWrongLength", {.wrongAnswerAt = Step::Length}, kLoaderLengthFails, 0, kLoader},
        MatrixRow{"LoaderPulledAtLength", {.pullCableAt = Step::Length}, kLoaderLengthFails, 0, kLoader},
        MatrixRow{"LoaderSilentFirstBlock", {.silentAtBlock = 1}, kLoaderBlockFails, 0, kLoader},
        MatrixRow{"LoaderWrongFirstBlock", {.nakBlock = 1, .nakCount = 6}, kLoaderBlockFails, 0, kLoader},
        MatrixRow{"LoaderPulledAtFirstBlock", {.pullCableAtBlock = 1}, kLoaderBlockFails, 0, kLoader},
        MatrixRow{"LoaderSilentMiddleBlock", {.silentAtBlock = 2}, kLoaderBlockFails, 0, kLoader},
        MatrixRow{"LoaderWrongMiddleBlock", {.nakBlock = 2, .nakCount = 6}, kLoaderBlockFails, 0, kLoader},
        MatrixRow{"LoaderPulledAtMiddleBlock", {.pullCableAtBlock = 2}, kLoaderBlockFails, 0, kLoader},
        MatrixRow{"LoaderSilentLastBlock", {.silentAtBlock = 3}, kLoaderBlockFails, 0, kLoader},
        MatrixRow{"LoaderWrongLastBlock", {.nakBlock = 3, .nakCount = 6}, kLoaderBlockFails, 0, kLoader},
        MatrixRow{"LoaderPulledAtLastBlock", {.pullCableAtBlock = 3}, kLoaderBlockFails, 0, kLoader},
        MatrixRow{"LoaderSilentVerification", {.silentAt = Step::Verify}, kLoaderVerificationFails, 0, kLoader},
        MatrixRow{"LoaderWrongVerification", {.wrongAnswerAt = Step::Verify}, kLoaderVerificationFails, 0, kLoader},
        MatrixRow{"LoaderPulledAtVerification", {.pullCableAt = Step::Verify}, kLoaderVerificationFails, 0, kLoader}),
    [](const ::testing::TestParamInfo<MatrixRow>& info) { return std::string(info.param.name); });

}  // namespace
