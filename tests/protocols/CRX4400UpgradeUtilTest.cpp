#include "protocols/CRX4400UpgradeUtil.h"

#include <gtest/gtest.h>

#include <algorithm>

#include "sim/CSimRX4400Product.h"
#include "tests/support/CImageCuttingCallback.h"
#include "tests/support/CRecordingCallback.h"
#include "tests/support/FastSerialTimings.h"
#include "tests/support/TempDir.h"

using namespace std::chrono_literals;
using Step = CSimSerialFaults::Step;

namespace {

const std::string kVersion = "TRELLIQ-SIM RX4400 BL V1.00";
const std::string kBurn = "烧录固件: image.bin\r\n";
const std::string kVersionLine = "版本信息: " + kVersion + "\r\n";
const std::string kUpgrading = "升级中, 请勿拔掉电源线 ...\r\n";
const std::string kVerifying = "FLASH校验中 ...\r\n";
const std::string kOk = "升级成功.\r\n";
const std::string kFailed = "错误: 升级失败 !\r\n";
const std::string kBadApp = "错误: 错误的App文件 !\r\n";
const std::string kTransfer = "错误: 传输数据错误 !\r\n";
const std::string kVerifyFailed = "错误: FLASH校验失败 !\r\n";

const CNxProductWords kWords(std::array<CNxProductWords::WordBytes, 3>{
    {{0xA1, 0xB2, 0xC3, 0xD4}, {0x00, 0x01, 0x02, 0x03}, {0xF0, 0xE1, 0xD2, 0xC3}}});

CSimRX4400Options Product()
{
    CSimRX4400Options options;
    options.bootEntryWords = kWords;
    options.restartDelay = 50ms;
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

Job RunJob(CSimRX4400Product& product, const std::vector<uint8_t>& image, int kind = CNxUpgradeUtil::kJobCommand)
{
    TempDir dir;
    CRecordingCallback callback;
    CRX4400UpgradeUtil engine;
    engine.SetTimings(FastRX4400Timings());
    engine.SetBootEntryWords(kWords);
    if (engine.StartUpgrade(dir.WriteFile("image.bin", image), kind, product.PortPath(), 115200, &callback) != 1) {
        return {-2, callback.Messages(), {}};
    }
    const int result = callback.WaitForResult(30s);
    engine.WaitForJob();
    return {result, callback.Messages(), callback.ProgressValues()};
}

std::vector<std::string> EventsStartingWith(const CSimRX4400Product& product, const std::string& prefix)
{
    std::vector<std::string> matching;
    for (const std::string& event : product.Events()) {
        if (event.rfind(prefix, 0) == 0) {
            matching.push_back(event);
        }
    }
    return matching;
}

}  // namespace

struct SuccessRow {
    const char* name;
    bool startInBootLoader;
    uint32_t applicationRate;
    size_t imageSize;
    std::vector<std::string> bootEntries;
};

class RX4400SuccessTest : public ::testing::TestWithParam<SuccessRow> {};

TEST_P(RX4400SuccessTest, WritesTheImageAndWaitsForTheVerification)
{
    const SuccessRow& row = GetParam();
    CSimRX4400Options options = Product();
    options.startInBootLoader = row.startInBootLoader;
    options.applicationRate = row.applicationRate;
    CSimRX4400Product product(options);
    const std::vector<uint8_t> image = PatternImage(row.imageSize);
    const Job job = RunJob(product, image);
    ASSERT_EQ(job.result, 1);

    EXPECT_EQ(job.messages, (std::vector<std::string>{kBurn, kVersionLine, kUpgrading, kVerifying, kOk}));
    const int blocks = static_cast<int>((row.imageSize + 255) / 256);
    ASSERT_EQ(job.progress.size(), static_cast<size_t>(blocks) + 1);
    EXPECT_EQ(job.progress.back(), 0);
    EXPECT_EQ(job.progress[job.progress.size() - 2], 100);
    EXPECT_EQ(product.AnnouncedLength(), static_cast<uint32_t>(blocks) * 256);
    EXPECT_EQ(product.ApplicationFlash(), CSimRX4400Product::ExpectedFlash(image));
    // The frames went out at the application's rate; the boot loader was reached at 9600.
    EXPECT_EQ(EventsStartingWith(product, "boot entry"), row.bootEntries);
    EXPECT_EQ(product.BootLoaderStarts(), row.startInBootLoader ? 0 : 1);
}

INSTANTIATE_TEST_SUITE_P(
    Products, RX4400SuccessTest,
    ::testing::Values(SuccessRow{"ApplicationAt9600",
                                 false,
                                 9600,
                                 300,
                                 {"boot entry 1 at 9600", "boot entry 2 at 9600", "boot entry 3 at 9600"}},
                      SuccessRow{"ApplicationAt38400",
                                 false,
                                 38400,
                                 300,
                                 {"boot entry 1 at 38400", "boot entry 2 at 38400", "boot entry 3 at 38400"}},
                      // No probe answered at any rate: the job goes on at 9600 without boot-entry frames.
                      SuccessRow{"AlreadyInTheBootLoader", true, 9600, 100, {}}),
    [](const ::testing::TestParamInfo<SuccessRow>& info) { return std::string(info.param.name); });

TEST(RX4400UpgradeTest, ProbeAtEachRateUntilTheApplicationAnswers)
{
    CSimRX4400Options options = Product();
    options.applicationRate = 38400;
    CSimRX4400Product product(options);
    ASSERT_EQ(RunJob(product, PatternImage(256)).result, 1);
    EXPECT_EQ(EventsStartingWith(product, "probe"), std::vector<std::string>{"probe at 38400"});
    // The wake-up and probe went out at 9600 and 19200 first, and reached the product garbled.
    const std::vector<uint8_t> heard = product.HeardBytes();
    std::vector<uint8_t> attempt = {0x00, 0x00, 0x00};
    const std::vector<uint8_t> probe = CSimRX4400Product::ProbeFrame();
    attempt.insert(attempt.end(), probe.begin(), probe.end());
    ASSERT_GE(heard.size(), 3 * attempt.size());
    for (size_t index = 0; index < attempt.size(); ++index) {
        EXPECT_EQ(heard[index], CSimSerialLine::Garble(attempt[index]));
        EXPECT_EQ(heard[attempt.size() + index], CSimSerialLine::Garble(attempt[index]));
        EXPECT_EQ(heard[2 * attempt.size() + index], attempt[index]);
    }
}

TEST(RX4400UpgradeTest, BlockRefusedThreeTimesIsResentSilently)
{
    CSimRX4400Options options = Product();
    options.bootLoader.faults = {.nakBlock = 2, .nakCount = 3};
    CSimRX4400Product product(options);
    const std::vector<uint8_t> image = PatternImage(3 * 256);
    const Job job = RunJob(product, image);
    ASSERT_EQ(job.result, 1);
    EXPECT_EQ(job.messages, (std::vector<std::string>{kBurn, kVersionLine, kUpgrading, kVerifying, kOk}));
    EXPECT_EQ(product.FramesReceived(), 6);
    EXPECT_EQ(product.ApplicationFlash(), image);
}

TEST(RX4400UpgradeTest, BlockWhoseAnswerStaysAwayIsResentUpToFourSends)
{
    for (const int lost : {3, 4}) {
        SCOPED_TRACE(std::to_string(lost) + " answers lost");
        CSimRX4400Options options = Product();
        options.bootLoader.faults = {.lostBlock = 2, .lostCount = lost};
        CSimRX4400Product product(options);
        const std::vector<uint8_t> image = PatternImage(3 * 256);
        const Job job = RunJob(product, image);
        EXPECT_EQ(product.FramesReceived(), lost == 3 ? 3 + 3 : 1 + 4);
        if (lost == 3) {
            ASSERT_EQ(job.result, 1);
            EXPECT_EQ(product.ApplicationFlash(), image);
        } else {
            EXPECT_EQ(job.result, 0);
            EXPECT_EQ(job.messages, (std::vector<std::string>{kBurn, kVersionLine, kUpgrading, kTransfer, kFailed}));
        }
    }
}

TEST(RX4400UpgradeTest, LateVerificationAnswerPassesThePoll)
{
    CSimRX4400Options options = Product();
    options.bootLoader.faults = {.verifyDelay = 1000ms};
    CSimRX4400Product product(options);
    EXPECT_EQ(RunJob(product, PatternImage(256)).result, 1);
}

TEST(RX4400UpgradeTest, JobKindZeroIsTheBootLoaderConversationAlone)
{
    CSimRX4400Options options = Product();
    options.startInBootLoader = true;
    CSimRX4400Product product(options);
    const Job job = RunJob(product, PatternImage(256), CNxUpgradeUtil::kJobApp);
    ASSERT_EQ(job.result, 1);
    EXPECT_EQ(job.messages, (std::vector<std::string>{kVersionLine, kUpgrading, kVerifying, kOk}));
    EXPECT_EQ(product.HeardBytes().front(), '1');
}

struct FailureRow {
    const char* name;
    CSimRX4400Options product;
    size_t imageSize;
    std::vector<std::string> messages;
};

void PrintTo(const FailureRow& row, std::ostream* out)
{
    *out << row.name;
}

CSimRX4400Options With(void (*change)(CSimRX4400Options&))
{
    CSimRX4400Options options = Product();
    change(options);
    return options;
}

class RX4400FailureTest : public ::testing::TestWithParam<FailureRow> {};

TEST_P(RX4400FailureTest, ReportsItsTextsInOrder)
{
    const FailureRow& row = GetParam();
    CSimRX4400Product product(row.product);
    const auto started = std::chrono::steady_clock::now();
    const Job job = RunJob(product, PatternImage(row.imageSize));
    EXPECT_EQ(job.result, 0);
    EXPECT_EQ(job.messages, row.messages);
    EXPECT_LT(std::chrono::steady_clock::now() - started, 20s);
}

INSTANTIATE_TEST_SUITE_P(
    Rows, RX4400FailureTest,
    ::testing::Values(
        // 13 bytes are no answer: no boot entry, and the application does not answer '1'.
        FailureRow{"ThirteenByteProbeAnswer",
                   With([](CSimRX4400Options& o) { o.probeAnswerSize = 13; }),
                   256,
                   {kBurn, kFailed}},
        FailureRow{"BootEntryWordsOfAnotherProduct",
                   With([](CSimRX4400Options& o) { o.bootEntryWords = CNxProductWords(); }),
                   256,
                   {kBurn, kFailed}},
        FailureRow{"SilentBootLoaderProbe",
                   With([](CSimRX4400Options& o) { o.bootLoader.faults = {.silentAt = Step::Probe}; }),
                   256,
                   {kBurn, kFailed}},
        FailureRow{"EchoAnsweredWrongly",
                   With([](CSimRX4400Options& o) { o.bootLoader.faults = {.wrongAnswerAt = Step::Echo}; }),
                   256,
                   {kBurn, kFailed}},
        FailureRow{"LengthRefused",
                   With([](CSimRX4400Options& o) { o.bootLoader.faults = {.wrongAnswerAt = Step::Length}; }),
                   256,
                   {kBurn, kVersionLine, kBadApp, kFailed}},
        FailureRow{"BlockRefusedFourTimes",
                   With([](CSimRX4400Options& o) { o.bootLoader.faults = {.nakBlock = 2, .nakCount = 4}; }),
                   3 * 256,
                   {kBurn, kVersionLine, kUpgrading, kTransfer, kFailed}},
        FailureRow{"CablePulled",
                   With([](CSimRX4400Options& o) { o.bootLoader.faults = {.pullCableAtBlock = 2}; }),
                   3 * 256,
                   {kBurn, kVersionLine, kUpgrading, kTransfer, kFailed}},
        FailureRow{"SilentVerification",
                   With([](CSimRX4400Options& o) { o.bootLoader.faults = {.silentAt = Step::Verify}; }),
                   256,
                   {kBurn, kVersionLine, kUpgrading, kVerifying, kVerifyFailed, kFailed}},
        FailureRow{"VerificationAnsweredWrongly",
                   With([](CSimRX4400Options& o) { o.bootLoader.faults = {.wrongAnswerAt = Step::Verify}; }),
                   256,
                   {kBurn, kVersionLine, kUpgrading, kVerifying, kVerifyFailed, kFailed}},
        // An empty image sends no block and still polls for the verification, which this product never sends.
        FailureRow{"EmptyImage", Product(), 0, {kBurn, kVersionLine, kUpgrading, kVerifying, kVerifyFailed, kFailed}}),
    [](const ::testing::TestParamInfo<FailureRow>& info) { return std::string(info.param.name); });

TEST(RX4400ImageTest, ImageCutShortDuringTheJobFailsBeforeItsStaleBlockGoesOut)
{
    TempDir dir;
    CSimRX4400Product product(Product());
    const std::string path = dir.WriteFile("image.bin", PatternImage(kCutImageSize));
    CImageCuttingCallback callback(path, kCutImageKept);
    CRX4400UpgradeUtil engine;
    engine.SetTimings(FastRX4400Timings());
    engine.SetBootEntryWords(kWords);
    ASSERT_EQ(engine.StartUpgrade(path, CNxUpgradeUtil::kJobCommand, product.PortPath(), 115200, &callback), 1);
    EXPECT_EQ(callback.WaitForResult(30s), 0);
    engine.WaitForJob();
    EXPECT_TRUE(callback.Cut());
    const std::vector<std::string> messages = callback.Messages();
    ASSERT_GE(messages.size(), 2u);
    EXPECT_EQ(std::vector<std::string>(messages.end() - 2, messages.end()),
              (std::vector<std::string>{kTransfer, kFailed}));
    EXPECT_FALSE(CImageCuttingCallback::ReachedTheEnd(callback.ProgressValues()));
}
