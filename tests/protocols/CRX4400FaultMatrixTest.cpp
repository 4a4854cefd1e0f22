// Every step of an RX4400 command upgrade meets silence, a wrong answer and a
// pulled cable: the job ends within its bound with the texts of its row, lets
// go of its port and image, and a fresh product on the same port takes the
// next job whole.

#include "protocols/CRX4400UpgradeUtil.h"

#include <gtest/gtest.h>

#include <functional>

#include "sim/CSimRX4400Product.h"
#include "tests/support/FastSerialTimings.h"
#include "tests/support/SerialFaultMatrix.h"

using namespace std::chrono_literals;
using Step = CSimSerialFaults::Step;

namespace {

const std::string kBurn = "烧录固件: image.bin\r\n";
const std::string kVersionLine = "版本信息: TRELLIQ-SIM RX4400 BL V1.00\r\n";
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

// The engine tests' pauses, with fewer verification polls.
CRX4400Timings MatrixTimings()
{
    CRX4400Timings timings = FastRX4400Timings();
    timings.verifyPolls = 5;
    return timings;
}

// A product whose application runs at 9600 and restarts in 50 ms.
CSimRX4400Options Product(const std::function<void(CSimRX4400Options&)>& fault = nullptr)
{
    CSimRX4400Options options;
    options.restartDelay = 50ms;
    options.bootLoader.rateSwitchDelay = 5ms;
    options.bootLoader.verifyTime = 50ms;
    if (fault) {
        fault(options);
    }
    return options;
}

struct MatrixRow {
    const char* name;
    std::function<void(CSimRX4400Options&)> fault;
    std::vector<std::string> messages;
    bool pullsTheCable = false;
};

void PrintTo(const MatrixRow& row, std::ostream* out)
{
    *out << row.name;
}

class RX4400FaultMatrix : public ::testing::TestWithParam<MatrixRow> {};

TEST_P(RX4400FaultMatrix, EndsWithItsTextsFreesItsPortAndLeavesTheNextJobWhole)
{
    const MatrixRow& row = GetParam();
    CRX4400UpgradeUtil engine;
    engine.SetTimings(MatrixTimings());
    const auto start = [](CRX4400UpgradeUtil& job, const std::string& image, const std::string& port,
                          CNxUpgradeCallback* callback) {
        return job.StartUpgrade(image, CNxUpgradeUtil::kJobCommand, port, 115200, callback);
    };
    RunSerialMatrixCell<CSimRX4400Product>(engine, start, Product(row.fault), Product(),
                                           {row.messages, 0, row.pullsTheCable},
                                           {kBurn, kVersionLine, kUpgrading, kVerifying, kOk},
                                           PatternImage(kImageSize));
}

CSimSerialFaults& Loader(CSimRX4400Options& options)
{
    return options.bootLoader.faults;
}

// An application the probe did not find is taken to be in its boot loader, and says nothing to '1'.
const std::vector<std::string> kNoBootLoader = {kBurn, kFailed};
const std::vector<std::string> kLengthFails = {kBurn, kVersionLine, kBadApp, kFailed};
const std::vector<std::string> kBlockFails = {kBurn, kVersionLine, kUpgrading, kTransfer, kFailed};
const std::vector<std::string> kVerificationFails = {kBurn,      kVersionLine,  kUpgrading,
                                                     kVerifying, kVerifyFailed, kFailed};

INSTANTIATE_TEST_SUITE_P(
    Cells, RX4400FaultMatrix,
    ::testing::Values(
        MatrixRow{"SilentProbe", [](CSimRX4400Options& o) { o.probeAnswerSize = 0; }, kNoBootLoader},
        // The answer's content is not examined, but a short one is no answer.
        MatrixRow{"WrongProbe", [](CSimRX4400Options& o) { o.probeAnswerSize = 13; }, kNoBootLoader},
        MatrixRow{"PulledAtProbe", [](CSimRX4400Options& o) { o.pullCableAtProbe = true; }, kNoBootLoader, true},
        MatrixRow{"SilentLoaderProbe", [](CSimRX4400Options& o) { Loader(o).silentAt = Step::Probe; }, kNoBootLoader},
        MatrixRow{"WrongLoaderProbe", [](CSimRX4400Options& o) { Loader(o).wrongAnswerAt = Step::Probe; },
                  kNoBootLoader},
        MatrixRow{"PulledAtLoaderProbe", [](CSimRX4400Options& o) { Loader(o).pullCableAt = Step::Probe; },
                  kNoBootLoader, true},
        // The job choice after the rate switch is the switch's first answer at the new rate.
        MatrixRow{"SilentRateSwitch", [](CSimRX4400Options& o) { Loader(o).silentAt = Step::Echo; }, kNoBootLoader},
        MatrixRow{"WrongRateSwitch", [](CSimRX4400Options& o) { Loader(o).wrongAnswerAt = Step::Echo; }, kNoBootLoader},
        MatrixRow{"PulledAtRateSwitch", [](CSimRX4400Options& o) { Loader(o).pullCableAt = Step::Echo; }, kNoBootLoader,
                  true},
        MatrixRow{"SilentVersion",
                  [](CSimRX4400Options& o) { Loader(o).silentAt = Step::Version; },
                  {kBurn, kNoVersion, kBadApp, kFailed}},
        MatrixRow{"SilentLength", [](CSimRX4400Options& o) { Loader(o).silentAt = Step::Length; }, kLengthFails},
        MatrixRow{"WrongLength", [](CSimRX4400Options& o) { Loader(o).wrongAnswerAt = Step::Length; }, kLengthFails},
        MatrixRow{"PulledAtLength", [](CSimRX4400Options& o) { Loader(o).pullCableAt = Step::Length; }, kLengthFails,
                  true},
        MatrixRow{"SilentFirstBlock", [](CSimRX4400Options& o) { Loader(o).silentAtBlock = 1; }, kBlockFails},
        MatrixRow{"WrongFirstBlock", [](CSimRX4400Options& o) { Loader(o) = {.nakBlock = 1, .nakCount = 4}; },
                  kBlockFails},
        MatrixRow{"PulledAtFirstBlock", [](CSimRX4400Options& o) { Loader(o).pullCableAtBlock = 1; }, kBlockFails,
                  true},
        MatrixRow{"SilentMiddleBlock", [](CSimRX4400Options& o) { Loader(o).silentAtBlock = 2; }, kBlockFails},
        MatrixRow{"WrongMiddleBlock", [](CSimRX4400Options& o) { Loader(o) = {.nakBlock = 2, .nakCount = 4}; },
                  kBlockFails},
        MatrixRow{"PulledAtMiddleBlock", [](CSimRX4400Options& o) { Loader(o).pullCableAtBlock = 2; }, kBlockFails,
                  true},
        MatrixRow{"SilentLastBlock", [](CSimRX4400Options& o) { Loader(o).silentAtBlock = 3; }, kBlockFails},
        MatrixRow{"WrongLastBlock", [](CSimRX4400Options& o) { Loader(o) = {.nakBlock = 3, .nakCount = 4}; },
                  kBlockFails},
        MatrixRow{"PulledAtLastBlock", [](CSimRX4400Options& o) { Loader(o).pullCableAtBlock = 3; }, kBlockFails, true},
        MatrixRow{"SilentVerification", [](CSimRX4400Options& o) { Loader(o).silentAt = Step::Verify; },
                  kVerificationFails},
        MatrixRow{"WrongVerification", [](CSimRX4400Options& o) { Loader(o).wrongAnswerAt = Step::Verify; },
                  kVerificationFails},
        MatrixRow{"PulledAtVerification", [](CSimRX4400Options& o) { Loader(o).pullCableAt = Step::Verify; },
                  kVerificationFails, true}),
    [](const ::testing::TestParamInfo<MatrixRow>& info) { return std::string(info.param.name); });

}  // namespace
