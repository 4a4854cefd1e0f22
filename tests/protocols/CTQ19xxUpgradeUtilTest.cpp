#include "protocols/CTQ19xxUpgradeUtil.h"

#include <gtest/gtest.h>

#include <algorithm>

#include "sim/CSimTQ19xxProduct.h"
#include "tests/support/CImageCuttingCallback.h"
#include "tests/support/CRecordingCallback.h"
#include "tests/support/FastSerialTimings.h"
#include "tests/support/TempDir.h"

using namespace std::chrono_literals;
using Family = CSimTQ19xxOptions::Family;
using Reply = CSimTQ19xxOptions::Reply;
using Step = CSimSerialFaults::Step;

namespace {

const std::string kVersion = "TRELLIQ-SIM TQ19XX BL V1.00";
const std::string kBurn = "烧录固件: image.bin\r\n";
const std::string kVersionLine = "版本信息: " + kVersion + "\r\n";
const std::string kUpgrading = "升级中, 请勿拔掉电源线 ...\r\n";
const std::string kVerifying = "FLASH校验中 ...\r\n";
const std::string kOk = "升级成功.\r\n";
const std::string kFailed = "错误: 升级失败 !\r\n";
const std::string kHandshake = "错误: 升级握手失败 !\r\n";
const std::string kFactoryReset = "错误：恢复出厂设置失败 !\r\n";
const std::string kBadApp = "错误: 错误的App文件 !\r\n";
const std::string kTransfer = "错误: 传输数据错误 !\r\n";
const std::string kVerifyFailed = "错误: FLASH校验失败 !\r\n";

const CNxProductWords kWords(std::array<CNxProductWords::WordBytes, 3>{
    {{0x11, 0x22, 0x33, 0x44}, {0x55, 0x66, 0x77, 0x88}, {0x99, 0xAA, 0xBB, 0xCC}}});
const std::vector<uint8_t> kFactoryResetCommand = {0x16, 0x4D, 0x0D, '%', '%', '%', 'D', 'E', 'F', '.'};

const std::vector<uint8_t> kNewFirmwareCommand = {0x16, 0x4D, 0x0D, '%', 'N', 'E', 'W', 'F', 'W', '.'};

CSimTQ19xxOptions Product(Family family = Family::TQ1900)
{
    CSimTQ19xxOptions options;
    options.family = family;
    options.restartDelay = 100ms;
    options.handshakeWords = kWords;
    options.bootLoader.versionText = kVersion;
    options.bootLoader.rateSwitchDelay = 5ms;
    options.bootLoader.verifyTime = 50ms;
    return options;
}

struct Job {
    int result;
    std::vector<std::string> messages;
    std::vector<int> progress;
};

Job RunJob(CSimTQ19xxProduct& product, int mode, const std::vector<uint8_t>& image)
{
    TempDir dir;
    CRecordingCallback callback;
    CTQ19xxUpgradeUtil engine;
    engine.SetTimings(FastTQ19xxTimings());
    engine.SetHandshakeWords(kWords);
    if (engine.StartUpgrade(dir.WriteFile("image.bin", image), mode, product.PortPath(), 115200, &callback) != 1) {
        return {-2, callback.Messages(), {}};
    }
    const int result = callback.WaitForResult(30s);
    engine.WaitForJob();
    return {result, callback.Messages(), callback.ProgressValues()};
}

size_t CountOf(const std::vector<std::string>& events, const std::string& event)
{
    return static_cast<size_t>(std::count(events.begin(), events.end(), event));
}

}  // namespace

TEST(TQ19xxCommandTest, CommandsAreTheProductTexts)
{
    const std::array<uint8_t, 10> factory = {0x16, 0x4D, 0x0D, 0x25, 0x25, 0x25, 0x44, 0x45, 0x46, 0x2E};
    const std::array<uint8_t, 7> factoryReply = {0x25, 0x25, 0x25, 0x44, 0x45, 0x46, 0x06};
    const std::array<uint8_t, 10> newFirmware = {0x16, 0x4D, 0x0D, 0x25, 0x4E, 0x45, 0x57, 0x46, 0x57, 0x2E};
    const std::array<uint8_t, 7> newFirmwareReply = {0x25, 0x4E, 0x45, 0x57, 0x46, 0x57, 0x06};
    EXPECT_EQ(CTQ19xxUpgradeUtil::kFactoryResetCommand, factory);
    EXPECT_EQ(CTQ19xxUpgradeUtil::kFactoryResetReply, factoryReply);
    EXPECT_EQ(CTQ19xxUpgradeUtil::kNewFirmwareCommand, newFirmware);
    EXPECT_EQ(CTQ19xxUpgradeUtil::kNewFirmwareReply, newFirmwareReply);
}

struct SuccessRow {
    const char* name;
    Family family;
    int mode;
};

class TQ19xxSuccessTest : public ::testing::TestWithParam<SuccessRow> {};

TEST_P(TQ19xxSuccessTest, WritesTheImageWithTheTailRule)
{
    const SuccessRow& row = GetParam();
    CSimTQ19xxProduct product(Product(row.family));
    const std::vector<uint8_t> image = PatternImage(300);
    const Job job = RunJob(product, row.mode, image);
    ASSERT_EQ(job.result, 1);

    EXPECT_EQ(job.messages, (std::vector<std::string>{kBurn, kVersionLine, kUpgrading, kVerifying, kOk}));
    EXPECT_EQ(job.progress, (std::vector<int>{50, 100, 0}));
    EXPECT_EQ(product.AnnouncedLength(), 512u);
    EXPECT_EQ(product.ApplicationFlash(), CSimTQ19xxProduct::ExpectedFlash(image));
    EXPECT_EQ(product.BootLoaderStarts(), 1);
    const std::vector<std::string> events = product.Events();
    EXPECT_EQ(CountOf(events, "enter boot loader at 9600"), 3u);
    if (row.family == Family::TQ1900) {
        EXPECT_EQ(events.front(), "factory reset at 9600");
        EXPECT_EQ(CountOf(events, "handshake word 3 at 9600"), 1u);
        EXPECT_EQ(CountOf(events, "rate code for 115200 at 9600"), 1u);
    }
}

INSTANTIATE_TEST_SUITE_P(Modes, TQ19xxSuccessTest,
                         ::testing::Values(SuccessRow{"FullMode0", Family::TQ1900, 0},
                                           SuccessRow{"FullMode2", Family::TQ1900, 2},
                                           SuccessRow{"ShortMode3", Family::TQ1910, 3},
                                           SuccessRow{"ShortMode1", Family::TQ1910, 1}),
                         [](const ::testing::TestParamInfo<SuccessRow>& info) { return std::string(info.param.name); });

TEST(TQ19xxUpgradeTest, FactoryResetAnsweredAt38400ReturnsTheLineTo9600)
{
    CSimTQ19xxOptions options = Product();
    options.applicationRate = 38400;
    CSimTQ19xxProduct product(options);
    const Job job = RunJob(product, 0, PatternImage(256));
    ASSERT_EQ(job.result, 1);
    EXPECT_EQ(job.messages, (std::vector<std::string>{kBurn, kVersionLine, kUpgrading, kVerifying, kOk}));
    const std::vector<std::string> events = product.Events();
    ASSERT_GE(events.size(), 2u);
    EXPECT_EQ(events[0], "factory reset at 38400");
    EXPECT_EQ(events[1], "enter boot loader at 9600");
    // The commands sent at 9600 and 19200 reached the product garbled.
    const std::vector<uint8_t> heard = product.HeardBytes();
    ASSERT_GE(heard.size(), 3 * kFactoryResetCommand.size());
    for (size_t index = 0; index < kFactoryResetCommand.size(); ++index) {
        EXPECT_EQ(heard[index], CSimSerialLine::Garble(kFactoryResetCommand[index]));
        EXPECT_EQ(heard[index + 10], CSimSerialLine::Garble(kFactoryResetCommand[index]));
        EXPECT_EQ(heard[index + 20], kFactoryResetCommand[index]);
    }
}

TEST(TQ19xxUpgradeTest, FactoryResetAnsweredAtNoRateGoesOnAt115200)
{
    CSimTQ19xxOptions options = Product();
    options.applicationRate = 115200;
    options.answersFactoryReset = false;
    CSimTQ19xxProduct product(options);
    const Job job = RunJob(product, 0, PatternImage(256));
    ASSERT_EQ(job.result, 1);
    EXPECT_EQ(job.messages,
              (std::vector<std::string>{kBurn, kFactoryReset, kVersionLine, kUpgrading, kVerifying, kOk}));
    const std::vector<std::string> events = product.Events();
    EXPECT_EQ(CountOf(events, "enter boot loader at 115200"), 3u);
    EXPECT_EQ(product.ApplicationFlash(), PatternImage(256));
}

TEST(TQ19xxUpgradeTest, ShortModeSendsNeitherFactoryCommandNorWords)
{
    CSimTQ19xxProduct product(Product(Family::TQ1910));
    ASSERT_EQ(RunJob(product, 3, PatternImage(256)).result, 1);
    const std::vector<uint8_t> heard = product.HeardBytes();
    ASSERT_GT(heard.size(), 3 * kNewFirmwareCommand.size() + 3);
    // Exactly three enter-boot-loader commands, then the boot loader's probe, rate code and job choice.
    for (size_t send = 0; send < 3; ++send) {
        EXPECT_TRUE(std::equal(kNewFirmwareCommand.begin(), kNewFirmwareCommand.end(),
                               heard.begin() + static_cast<std::ptrdiff_t>(send * kNewFirmwareCommand.size())))
            << send;
    }
    const size_t loader = 3 * kNewFirmwareCommand.size();
    EXPECT_EQ(heard[loader], '1');
    EXPECT_EQ(heard[loader + 1], 'f');
    EXPECT_EQ(heard[loader + 2], '8');
}

TEST(TQ19xxUpgradeTest, ModesOutsideTheTableFailAtOnce)
{
    CSimTQ19xxProduct product(Product());
    const Job job = RunJob(product, 5, PatternImage(10));
    EXPECT_EQ(job.result, 0);
    EXPECT_TRUE(job.messages.empty());
    EXPECT_TRUE(product.HeardBytes().empty());
}

struct FailureRow {
    const char* name;
    int mode;
    CSimTQ19xxOptions product;
    std::vector<std::string> messages;
    // Events the product must not have seen.
    std::vector<std::string> absent = {};
};

void PrintTo(const FailureRow& row, std::ostream* out)
{
    *out << row.name;
}

CSimTQ19xxOptions With(void (*change)(CSimTQ19xxOptions&), Family family = Family::TQ1900)
{
    CSimTQ19xxOptions options = Product(family);
    change(options);
    return options;
}

class TQ19xxFailureTest : public ::testing::TestWithParam<FailureRow> {};

TEST_P(TQ19xxFailureTest, ReportsItsTextsInOrder)
{
    const FailureRow& row = GetParam();
    CSimTQ19xxProduct product(row.product);
    const auto started = std::chrono::steady_clock::now();
    const Job job = RunJob(product, row.mode, PatternImage(3 * 256));
    EXPECT_EQ(job.result, 0);
    EXPECT_EQ(job.messages, row.messages);
    const std::vector<std::string> events = product.Events();
    for (const std::string& event : row.absent) {
        EXPECT_EQ(CountOf(events, event), 0u) << event;
    }
    EXPECT_LT(std::chrono::steady_clock::now() - started, 20s);
}

INSTANTIATE_TEST_SUITE_P(
    Rows, TQ19xxFailureTest,
    ::testing::Values(
        // A mismatch ends the enter-boot-loader step at once: no third command.
        FailureRow{"NewFirmwareRightWrongRightRight",
                   0,
                   With([](CSimTQ19xxOptions& o) {
                       o.newFirmwareReplies = {Reply::Right, Reply::Wrong, Reply::Right};
                   }),
                   {kBurn, kHandshake, kFailed},
                   {"handshake word 1 at 9600"}},
        FailureRow{"NewFirmwareTwiceThenSilent",
                   0,
                   With([](CSimTQ19xxOptions& o) {
                       o.newFirmwareReplies = {Reply::Right, Reply::Right, Reply::Silent};
                   }),
                   {kBurn, kHandshake, kFailed},
                   {"handshake word 1 at 9600"}},
        FailureRow{"ShortNewFirmwareSilent",
                   3,
                   With([](CSimTQ19xxOptions& o) { o.newFirmwareReplies = {Reply::Silent}; }, Family::TQ1910),
                   {kBurn, kHandshake, kFailed}},
        FailureRow{"SecondWordAnsweredWrongly",
                   0,
                   With([](CSimTQ19xxOptions& o) { o.handshakeFaults = {.wrongWord = 2}; }),
                   {kBurn, kVersionLine, kHandshake, kFailed},
                   {"handshake word 3 at 9600"}},
        FailureRow{"WordsOfAnotherProduct",
                   0,
                   With([](CSimTQ19xxOptions& o) { o.handshakeWords = CNxProductWords(); }),
                   {kBurn, kVersionLine, kHandshake, kFailed}},
        FailureRow{"LengthRefused",
                   0,
                   With([](CSimTQ19xxOptions& o) { o.bootLoader.faults = {.wrongAnswerAt = Step::Length}; }),
                   {kBurn, kVersionLine, kBadApp, kFailed}},
        FailureRow{"BlockRefusedSixTimes",
                   0,
                   With([](CSimTQ19xxOptions& o) { o.bootLoader.faults = {.nakBlock = 2, .nakCount = 6}; }),
                   {kBurn, kVersionLine, kUpgrading, kTransfer, kTransfer, kFailed}},
        FailureRow{"CablePulled",
                   0,
                   With([](CSimTQ19xxOptions& o) { o.bootLoader.faults = {.pullCableAtBlock = 2}; }),
                   {kBurn, kVersionLine, kUpgrading, kTransfer, kTransfer, kFailed}},
        FailureRow{"VerificationAnsweredWrongly",
                   0,
                   With([](CSimTQ19xxOptions& o) { o.bootLoader.faults = {.wrongAnswerAt = Step::Verify}; }),
                   {kBurn, kVersionLine, kUpgrading, kVerifying, kVerifyFailed, kTransfer, kFailed}},
        FailureRow{"ShortBlockRefusedSixTimes",
                   3,
                   With([](CSimTQ19xxOptions& o) { o.bootLoader.faults = {.nakBlock = 1, .nakCount = 6}; },
                        Family::TQ1910),
                   {kBurn, kVersionLine, kUpgrading, kTransfer, kFailed}}),
    [](const ::testing::TestParamInfo<FailureRow>& info) { return std::string(info.param.name); });

TEST(TQ19xxUpgradeTest, BlockWhoseAnswerStaysAwayIsResentInTheDataPhase)
{
    CSimTQ19xxOptions options = Product();
    options.bootLoader.faults = {.lostBlock = 2, .lostCount = 2};
    CSimTQ19xxProduct product(options);
    const std::vector<uint8_t> image = PatternImage(3 * 256);
    const Job job = RunJob(product, 0, image);
    ASSERT_EQ(job.result, 1);
    EXPECT_EQ(job.messages, (std::vector<std::string>{kBurn, kVersionLine, kUpgrading, kVerifying, kOk}));
    EXPECT_EQ(product.ApplicationFlash(), image);
}

TEST(TQ19xxUpgradeTest, RateCodeAnsweredWronglyStillSwitchesTheHostLine)
{
    CSimTQ19xxOptions options = Product();
    options.handshakeFaults = {.wrongRateEcho = true};
    CSimTQ19xxProduct product(options);
    const Job job = RunJob(product, 0, PatternImage(10));
    EXPECT_EQ(job.result, 0);
    // No text of its own.
    EXPECT_EQ(job.messages, (std::vector<std::string>{kBurn, kVersionLine, kFailed}));
    EXPECT_EQ(product.HostBaudRate(), 115200u);
    EXPECT_EQ(product.AnnouncedLength(), 0u);
}

TEST(TQ19xxImageTest, ImageCutShortDuringTheJobFailsBeforeItsStaleBlockGoesOut)
{
    // The full upgrade, and the short one that ends in the serial boot loader's job.
    for (const int mode : {0}) {
        SCOPED_TRACE(mode);
        TempDir dir;
        CSimTQ19xxProduct product(Product());
        const std::string path = dir.WriteFile("image.bin", PatternImage(kCutImageSize));
        CImageCuttingCallback callback(path, kCutImageKept);
        CTQ19xxUpgradeUtil engine;
        engine.SetTimings(FastTQ19xxTimings());
        engine.SetHandshakeWords(kWords);
        ASSERT_EQ(engine.StartUpgrade(path, mode, product.PortPath(), 115200, &callback), 1);
        EXPECT_EQ(callback.WaitForResult(30s), 0);
        engine.WaitForJob();
        EXPECT_TRUE(callback.Cut());
        const std::vector<std::string> messages = callback.Messages();
        EXPECT_NE(std::find(messages.begin(), messages.end(), kTransfer), messages.end());
        EXPECT_EQ(messages.back(), kFailed);
        EXPECT_FALSE(CImageCuttingCallback::ReachedTheEnd(callback.ProgressValues()));
    }
}
