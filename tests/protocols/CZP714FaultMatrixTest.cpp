// Every step of a ZP714 command upgrade meets silence, a wrong answer and a
// pulled cable: the job ends within its bound with the texts of its row, lets
// go of its port and image, and a fresh product on the same port takes the
// next job whole.

#include "protocols/CZP714UpgradeUtil.h"

#include <gtest/gtest.h>

#include <functional>

#include "sim/CSimZP714Product.h"
#include "tests/support/FastSerialTimings.h"
#include "tests/support/SerialFaultMatrix.h"

using namespace std::chrono_literals;
using ProbeAnswer = CSimZP714Options::ProbeAnswer;
using Step = CSimSerialFaults::Step;

namespace {

const std::string kBurn = "烧录固件: image.bin\r\n";
// Product() below leaves the version text alone, so this line has to agree with the simulated boot
// loader's default text.
const std::string kVersionLine = "版本信息: TRELLIQ-SIM ZP714 BL V1.00\r\n";
const std::string kUpgrading = "升级中, 请勿拔掉电源线 ...\r\n";
const std::string kOk = "升级成功.\r\n";
const std::string kFailed = "错误: 升级失败 !\r\n";
const std::string kHandshake = "错误: 升级握手失败 !\r\n";
const std::string kBadApp = "错误: 错误的App文件 !\r\n";
const std::string kTransfer = "错误: 传输数据错误 !\r\n";

// Three blocks: a first, a middle and a last one.
constexpr size_t kImageSize = 3 * 256;

// The engine tests' pauses, with fewer polls for the length's answer.
CZP714Timings MatrixTimings()
{
    CZP714Timings timings = FastZP714Timings();
    // The rows with a silent or wrong length use up these polls before the job gives up, so a
    // small number keeps them short.
    timings.lengthPolls = 5;
    return timings;
}

// A product whose application runs at 9600 and restarts in 50 ms.
CSimZP714Options Product(const std::function<void(CSimZP714Options&)>& fault = nullptr)
{
    // The fault is applied after the defaults, so a row can override the delays set here as well
    // as add its fault. Without a fault the product is a sound one, as the follow-up job needs.
    CSimZP714Options options;
    options.restartDelay = 50ms;
    options.bootLoader.rateSwitchDelay = 5ms;
    if (fault) {
        fault(options);
    }
    return options;
}

// One cell of the matrix: the change that makes the first product misbehave, and the full list of
// texts expected from the job that meets it. Rows whose fault pulls the cable must also set
// pullsTheCable, because the runner is told of it separately and does not get it from the options.
struct MatrixRow {
    const char* name;
    std::function<void(CSimZP714Options&)> fault;
    std::vector<std::string> messages;
    bool pullsTheCable = false;
};

// GoogleTest finds this by argument type and prints the row's name in place of its raw bytes.
void PrintTo(const MatrixRow& row, std::ostream* out)
{
    *out << row.name;
}

class ZP714FaultMatrix : public ::testing::TestWithParam<MatrixRow> {};

// Gives the shared runner one faulty product and one plain product. The row's texts belong to the
// job on the first, and the four texts of a complete upgrade to the job on the second.
TEST_P(ZP714FaultMatrix, EndsWithItsTextsFreesItsPortAndLeavesTheNextJobWhole)
{
    const MatrixRow& row = GetParam();
    CZP714UpgradeUtil engine;
    engine.SetTimings(MatrixTimings());
    // Adapts StartUpgrade to the runner's call, which has no rate argument; the rate is fixed at
    // 115200 here.
    const auto start = [](CZP714UpgradeUtil& job, const std::string& image, const std::string& port,
                          CNxUpgradeCallback* callback) { return job.StartUpgrade(image, port, 115200, callback); };
    RunSerialMatrixCell<CSimZP714Product>(engine, start, Product(row.fault), Product(),
                                          {row.messages, 0, row.pullsTheCable}, {kBurn, kVersionLine, kUpgrading, kOk},
                                          PatternImage(kImageSize));
}

// Returns a reference into the options, so a row can set a single field through it or assign a
// whole new set of faults, as the rows with nakBlock do.
CSimSerialFaults& Loader(CSimZP714Options& options)
{
    return options.bootLoader.faults;
}

// An application that was not sent into its boot loader does not answer the handshake words.
const std::vector<std::string> kStillInTheApplication = {kBurn, kHandshake, kFailed};
// Boot entry went through, so the version line is already out when the handshake fails.
const std::vector<std::string> kWordsUnanswered = {kBurn, kVersionLine, kHandshake, kFailed};
// A failed rate switch has no text of its own: only the general failure follows the version line.
const std::vector<std::string> kRateNotEchoed = {kBurn, kVersionLine, kFailed};
// The upgrading text is missing because it is reported only once the length has been accepted.
const std::vector<std::string> kLengthFails = {kBurn, kVersionLine, kBadApp, kFailed};
// The same texts hold for the first, middle and last block, since the texts do not tell which
// block failed.
const std::vector<std::string> kBlockFails = {kBurn, kVersionLine, kUpgrading, kTransfer, kFailed};

// Eight steps with three rows each: silence, a wrong answer and a pulled cable. The wrong answers
// are repeated where the engine tries again: five times for a boot entry frame or a handshake
// word, and four times for a block, because a block refused three times still succeeds. Block
// numbers count from 1, so with 768 / 256 = 3 blocks, numbers 1, 2 and 3 are the first, the middle
// and the last.
INSTANTIATE_TEST_SUITE_P(
    Cells, ZP714FaultMatrix,
    ::testing::Values(
        MatrixRow{"SilentProbe", [](CSimZP714Options& o) { o.probeAnswer = ProbeAnswer::None; },
                  kStillInTheApplication},
        MatrixRow{"WrongProbe", [](CSimZP714Options& o) { o.probeAnswer = ProbeAnswer::Refuse; },
                  kStillInTheApplication},
        MatrixRow{"PulledAtProbe", [](CSimZP714Options& o) { o.probeAnswer = ProbeAnswer::PullCable; },
                  kStillInTheApplication, true},
        MatrixRow{"SilentBootEntry", [](CSimZP714Options& o) { o.silentBootEntryFrame = 2; }, kStillInTheApplication},
        MatrixRow{"WrongBootEntry",
                  [](CSimZP714Options& o) {
                      // Frame 1 is still accepted, so the fault strikes in the middle of the boot
                      // entry sequence.
                      o.refusedBootEntryFrame = 2;
                      // One refusal would not do: the engine then starts again with frame 1 and
                      // succeeds. Five use up its attempts.
                      o.refusedBootEntryTimes = 5;
                  },
                  kStillInTheApplication},
        MatrixRow{"PulledAtBootEntry", [](CSimZP714Options& o) { o.pullCableAtBootEntryFrame = 2; },
                  kStillInTheApplication, true},
        MatrixRow{"SilentHandshake", [](CSimZP714Options& o) { o.handshakeFaults = {.silentAtWord = 1}; },
                  kWordsUnanswered},
        MatrixRow{"WrongHandshake",
                  [](CSimZP714Options& o) { o.handshakeFaults = {.wrongWord = 1, .wrongWordTimes = 5}; },
                  kWordsUnanswered},
        MatrixRow{"PulledAtHandshake", [](CSimZP714Options& o) { o.handshakeFaults = {.pullCableAtWord = 1}; },
                  kWordsUnanswered, true},
        MatrixRow{"SilentRateSwitch", [](CSimZP714Options& o) { o.handshakeFaults = {.silentRateEcho = true}; },
                  kRateNotEchoed},
        MatrixRow{"WrongRateSwitch", [](CSimZP714Options& o) { o.handshakeFaults = {.wrongRateEcho = true}; },
                  kRateNotEchoed},
        MatrixRow{"PulledAtRateSwitch", [](CSimZP714Options& o) { o.handshakeFaults = {.pullCableAtRateCode = true}; },
                  kRateNotEchoed, true},
        MatrixRow{"SilentLength", [](CSimZP714Options& o) { Loader(o).silentAt = Step::Length; }, kLengthFails},
        MatrixRow{"WrongLength", [](CSimZP714Options& o) { Loader(o).wrongAnswerAt = Step::Length; }, kLengthFails},
        MatrixRow{"PulledAtLength", [](CSimZP714Options& o) { Loader(o).pullCableAt = Step::Length; }, kLengthFails,
                  true},
        MatrixRow{"SilentFirstBlock", [](CSimZP714Options& o) { Loader(o).silentAtBlock = 1; }, kBlockFails},
        MatrixRow{"WrongFirstBlock", [](CSimZP714Options& o) { Loader(o) = {.nakBlock = 1, .nakCount = 4}; },
                  kBlockFails},
        MatrixRow{"PulledAtFirstBlock", [](CSimZP714Options& o) { Loader(o).pullCableAtBlock = 1; }, kBlockFails, true},
        MatrixRow{"SilentMiddleBlock", [](CSimZP714Options& o) { Loader(o).silentAtBlock = 2; }, kBlockFails},
        MatrixRow{"WrongMiddleBlock", [](CSimZP714Options& o) { Loader(o) = {.nakBlock = 2, .nakCount = 4}; },
                  kBlockFails},
        MatrixRow{"PulledAtMiddleBlock", [](CSimZP714Options& o) { Loader(o).pullCableAtBlock = 2; }, kBlockFails,
                  true},
        // The last block's answer ends the job: there is no verification to wait for.
        MatrixRow{"SilentLastBlock", [](CSimZP714Options& o) { Loader(o).silentAtBlock = 3; }, kBlockFails},
        MatrixRow{"WrongLastBlock", [](CSimZP714Options& o) { Loader(o) = {.nakBlock = 3, .nakCount = 4}; },
                  kBlockFails},
        MatrixRow{"PulledAtLastBlock", [](CSimZP714Options& o) { Loader(o).pullCableAtBlock = 3; }, kBlockFails, true}),
    [](const ::testing::TestParamInfo<MatrixRow>& info) { return std::string(info.param.name); });

}  // namespace
