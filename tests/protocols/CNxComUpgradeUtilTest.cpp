#include "protocols/CNxComUpgradeUtil.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <thread>

#include "protocols/CNxCrc16.h"
#include "sim/CSimSerialBootLoader.h"
#include "tests/support/CImageCuttingCallback.h"
#include "tests/support/CRecordingCallback.h"
#include "tests/support/FastSerialTimings.h"
#include "tests/support/TempDir.h"

using namespace std::chrono_literals;
using Step = CSimSerialFaults::Step;

namespace {

const std::string kVersion = "TRELLIQ-SIM BL V1.00";
const std::string kVersionLine = "版本信息: " + kVersion + "\r\n";
const std::string kUpgrading = "升级中, 请勿拔掉电源线 ...\r\n";
const std::string kVerifying = "FLASH校验中 ...\r\n";
const std::string kOk = "升级成功.\r\n";
const std::string kFailed = "错误: 升级失败 !\r\n";
const std::string kTransfer = "错误: 传输数据错误 !\r\n";

CSimBootLoaderOptions Product(CSimSerialFaults faults = {})
{
    CSimBootLoaderOptions options;
    options.versionText = kVersion;
    options.rateSwitchDelay = 5ms;
    options.verifyTime = 50ms;
    options.faults = faults;
    return options;
}

class ComUpgradeTest : public ::testing::Test {
protected:
    int Run(CSimSerialBootLoader& product, int kind, const std::vector<uint8_t>& image, uint32_t rate = 115200)
    {
        engine.SetTimings(timings);
        const std::string path = dir.WriteFile("image.bin", image);
        if (engine.StartUpgrade(kind, path, product.PortPath(), rate, &callback) != 1) {
            return -2;
        }
        const int result = callback.WaitForResult(30s);
        engine.WaitForJob();
        return result;
    }

    CNxComTimings timings = FastComTimings();
    TempDir dir;
    CRecordingCallback callback;
    CNxComUpgradeUtil engine;
};

}  // namespace

TEST(ComUpgradeTables, CrcLengthFramesAndRateCodes)
{
    const std::string check = "123456789";
    EXPECT_EQ(CrcX25(reinterpret_cast<const uint8_t*>(check.data()), check.size()), 0x906E);

    const struct {
        uint32_t length;
        std::array<uint8_t, 4> frame;
    } lengths[] = {{0, {0, 0, 0, 0}},
                   {1000, {0x00, 0x04, 0, 0}},
                   {300, {0x00, 0x02, 0, 0}},
                   {256, {0x00, 0x01, 0, 0}},
                   {0x123456, {0x00, 0x35, 0x12, 0}}};
    for (const auto& row : lengths) {
        EXPECT_EQ(CNxComUpgradeUtil::LengthFrame(row.length), row.frame) << row.length;
    }

    const std::pair<uint32_t, uint8_t> rates[] = {{9600, '2'},  {19200, '3'},  {38400, '4'},
                                                  {57600, 'e'}, {115200, 'f'}, {250000, '2'}};
    for (const auto& [rate, code] : rates) {
        EXPECT_EQ(CNxComUpgradeUtil::RateCodeFor(rate), code) << rate;
    }
}

TEST(ComUpgradeTables, SkipVerifyModels)
{
    const std::pair<const char*, int> cases[] = {
        {"RK9100 BL V1.05", 1},
        {"RK9100 BL V2.01", 0},
        {"V2 RK9100 BL V1.05", 1},
        {"TQ1700 BL", 1},
        {"LW610", 1},
        {"LW630", 1},
        {"HV7100", 1},
        {"HV73K0", 1},
        {"HV76K0", 1},
        {"zP714 boot", 1},
        {"ZP714 boot", -1},
        {"tq1700", -1},
        {"", -1},
    };
    for (const auto& [text, expected] : cases) {
        EXPECT_EQ(CNxComUpgradeUtil::SkipVerifyFor(text), expected) << text;
    }
}

TEST_F(ComUpgradeTest, AppJobWritesTheImageWithTheTailRule)
{
    // 300 bytes: two frames, the second carrying bytes 256..299 then 44..255 of the first.
    CSimSerialBootLoader product(Product());
    const std::vector<uint8_t> image = PatternImage(300);
    ASSERT_EQ(Run(product, CNxUpgradeUtil::kJobApp, image), 1);

    EXPECT_EQ(callback.Messages(), (std::vector<std::string>{kVersionLine, kUpgrading, kVerifying, kOk}));
    EXPECT_EQ(callback.ProgressValues(), (std::vector<int>{50, 100, 0}));
    EXPECT_EQ(product.AnnouncedLength(), 512u);
    const std::vector<uint8_t> flash = product.ApplicationFlash();
    EXPECT_EQ(flash, CSimSerialBootLoader::ExpectedFlash(image));
    ASSERT_EQ(flash.size(), 512u);
    EXPECT_TRUE(std::equal(image.begin() + 44, image.begin() + 256, flash.begin() + 300));
}

TEST_F(ComUpgradeTest, LoaderJobReadsTheVersionFirstAndWritesTheLoader)
{
    CSimSerialBootLoader product(Product());
    const std::vector<uint8_t> image = PatternImage(256);
    ASSERT_EQ(Run(product, CNxUpgradeUtil::kJobLoader, image), 1);
    EXPECT_EQ(callback.Messages(), (std::vector<std::string>{kVersionLine, kUpgrading, kVerifying, kOk}));
    EXPECT_EQ(product.LoaderFlash(), image);
    EXPECT_TRUE(product.ApplicationFlash().empty());
}

TEST_F(ComUpgradeTest, EmptyImageIsAnnouncedAndEndsWithoutBlocks)
{
    CSimSerialBootLoader product(Product());
    ASSERT_EQ(Run(product, CNxUpgradeUtil::kJobApp, {}), 1);
    EXPECT_EQ(callback.Messages(), (std::vector<std::string>{kVersionLine, kUpgrading, kOk}));
    EXPECT_EQ(product.AnnouncedLength(), 0u);
    EXPECT_EQ(product.FramesReceived(), 0);
}

TEST_F(ComUpgradeTest, RefusedBlocksAreResentSilently)
{
    CSimSerialBootLoader product(Product({.nakBlock = 2, .nakCount = 2}));
    const std::vector<uint8_t> image = PatternImage(3 * 256);
    ASSERT_EQ(Run(product, CNxUpgradeUtil::kJobApp, image), 1);
    EXPECT_EQ(callback.Messages(), (std::vector<std::string>{kVersionLine, kUpgrading, kVerifying, kOk}));
    EXPECT_EQ(product.FramesReceived(), 5);
    EXPECT_EQ(product.ApplicationFlash(), image);
}

TEST_F(ComUpgradeTest, BlockWhoseAnswerStaysAwayIsResentAsARefusedOneIs)
{
    // An answer that does not come within the reply limit counts as a wrong one.
    timings.replyLimit = 300ms;
    const struct {
        int lost;
        int result;
        int frames;
    } cases[] = {
        {5, 1, 3 + 5},
        {6, 0, 1 + 6},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::to_string(c.lost) + " answers lost");
        CSimSerialBootLoader product(Product({.lostBlock = 2, .lostCount = c.lost}));
        CRecordingCallback rowCallback;
        engine.SetTimings(timings);
        const std::vector<uint8_t> image = PatternImage(3 * 256);
        ASSERT_EQ(engine.StartUpgrade(CNxUpgradeUtil::kJobApp, dir.WriteFile("lost.bin", image), product.PortPath(),
                                      115200, &rowCallback),
                  1);
        EXPECT_EQ(rowCallback.WaitForResult(30s), c.result);
        engine.WaitForJob();
        EXPECT_EQ(product.FramesReceived(), c.frames);
        if (c.result == 1) {
            EXPECT_EQ(rowCallback.Messages(), (std::vector<std::string>{kVersionLine, kUpgrading, kVerifying, kOk}));
            EXPECT_EQ(product.ApplicationFlash(), image);
        } else {
            EXPECT_EQ(rowCallback.Messages(), (std::vector<std::string>{kVersionLine, kUpgrading, kTransfer, kFailed}));
        }
    }
}

TEST_F(ComUpgradeTest, LastBlockAnsweredLateNeedsNoVerificationWait)
{
    CSimBootLoaderOptions options = Product();
    options.lastBlock = CSimBootLoaderOptions::LastBlock::VerifyThenAck;
    options.verifyTime = 600ms;
    CSimSerialBootLoader product(options);
    ASSERT_EQ(Run(product, CNxUpgradeUtil::kJobApp, PatternImage(512)), 1);
    EXPECT_EQ(callback.Messages(), (std::vector<std::string>{kVersionLine, kUpgrading, kOk}));
}

TEST_F(ComUpgradeTest, SkipVerifyModelsEndAfterTheLastAcknowledgement)
{
    const struct {
        const char* version;
        bool verifies;
    } cases[] = {{"TQ1700 BL V1.00", false}, {"RK9100 BL V1.00", false}, {"RK9100 BL V2.01", true}};
    for (const auto& row : cases) {
        SCOPED_TRACE(row.version);
        CSimBootLoaderOptions options = Product();
        options.versionText = row.version;
        options.lastBlock = row.verifies ? CSimBootLoaderOptions::LastBlock::AckThenVerify
                                         : CSimBootLoaderOptions::LastBlock::AckOnly;
        CSimSerialBootLoader product(options);
        CRecordingCallback rowCallback;
        CNxComUpgradeUtil rowEngine;
        rowEngine.SetTimings(FastComTimings());
        ASSERT_EQ(rowEngine.StartUpgrade(CNxUpgradeUtil::kJobApp, dir.WriteFile("row.bin", PatternImage(400)),
                                         product.PortPath(), 115200, &rowCallback),
                  1);
        EXPECT_EQ(rowCallback.WaitForResult(30s), 1);
        const std::vector<std::string> messages = rowCallback.Messages();
        EXPECT_EQ(std::count(messages.begin(), messages.end(), kVerifying), row.verifies ? 1 : 0);
    }
}

TEST_F(ComUpgradeTest, RateOutsideTheTableSendsCodeTwoAndStillSwitchesTheLine)
{
    CSimSerialBootLoader product(Product());
    // The product stays at 9600 after code '2', so the echo at 250000 comes back garbled.
    EXPECT_EQ(Run(product, CNxUpgradeUtil::kJobApp, PatternImage(10), 250000), 0);
    EXPECT_EQ(callback.Messages(), std::vector<std::string>{kFailed});
    const std::vector<uint8_t> heard = product.HeardBytes();
    ASSERT_GE(heard.size(), 2u);
    EXPECT_EQ(heard[0], '1');
    EXPECT_EQ(heard[1], '2');
    EXPECT_EQ(product.HostBaudRate(), 250000u);
}

struct FailureRow {
    const char* name;
    int kind;
    CSimSerialFaults faults;
    std::vector<std::string> messages;
};

void PrintTo(const FailureRow& row, std::ostream* out)
{
    *out << row.name;
}

class ComUpgradeFailureTest : public ComUpgradeTest, public ::testing::WithParamInterface<FailureRow> {};

TEST_P(ComUpgradeFailureTest, ReportsItsTextsInOrderAndFailsInBoundedTime)
{
    const FailureRow& row = GetParam();
    CSimSerialBootLoader product(Product(row.faults));
    const auto started = std::chrono::steady_clock::now();
    EXPECT_EQ(Run(product, row.kind, PatternImage(3 * 256)), 0);
    EXPECT_EQ(callback.Messages(), row.messages);
    EXPECT_EQ(callback.ResultCount(), 1);
    // Bounded: a silent product ends the job within the reply limits, not never.
    EXPECT_LT(std::chrono::steady_clock::now() - started, 20s);
}

const std::string kBadApp = "错误: 错误的App文件 !\r\n";
const std::string kBadLoader = "错误: 错误的Loader文件 !\r\n";
const std::string kVerifyFailed = "错误: FLASH校验失败 !\r\n";
constexpr int kApp = CNxUpgradeUtil::kJobApp;
constexpr int kLoader = CNxUpgradeUtil::kJobLoader;

INSTANTIATE_TEST_SUITE_P(
    Rows, ComUpgradeFailureTest,
    ::testing::Values(
        FailureRow{"SilentProbe", kApp, {.silentAt = Step::Probe}, {kFailed}},
        FailureRow{"WrongProbe", kApp, {.wrongAnswerAt = Step::Probe}, {kFailed}},
        FailureRow{"WrongEcho", kApp, {.wrongAnswerAt = Step::Echo}, {kFailed}},
        FailureRow{"LoaderWrongEcho", kLoader, {.wrongAnswerAt = Step::Echo}, {kVersionLine, kFailed}},
        FailureRow{"WrongLength", kApp, {.wrongAnswerAt = Step::Length}, {kVersionLine, kBadApp, kFailed}},
        FailureRow{"SilentLength", kApp, {.silentAt = Step::Length}, {kVersionLine, kBadApp, kFailed}},
        FailureRow{"LoaderWrongLength", kLoader, {.wrongAnswerAt = Step::Length}, {kVersionLine, kBadLoader, kFailed}},
        FailureRow{"BlockRefusedSixTimes",
                   kApp,
                   {.nakBlock = 2, .nakCount = 6},
                   {kVersionLine, kUpgrading, kTransfer, kFailed}},
        FailureRow{"LoaderBlockRefusedSixTimes",
                   kLoader,
                   {.nakBlock = 2, .nakCount = 6},
                   {kVersionLine, kUpgrading, kTransfer, kTransfer, kFailed}},
        FailureRow{"SilentBlock", kApp, {.silentAtBlock = 2}, {kVersionLine, kUpgrading, kTransfer, kFailed}},
        FailureRow{"CablePulled", kApp, {.pullCableAtBlock = 2}, {kVersionLine, kUpgrading, kTransfer, kFailed}},
        FailureRow{"WrongVerification",
                   kApp,
                   {.wrongAnswerAt = Step::Verify},
                   {kVersionLine, kUpgrading, kVerifying, kVerifyFailed, kFailed}},
        FailureRow{"LateVerification",
                   kApp,
                   {.verifyDelay = 2500ms},
                   {kVersionLine, kUpgrading, kVerifying, kVerifyFailed, kFailed}},
        FailureRow{"LoaderLateVerification",
                   kLoader,
                   {.verifyDelay = 2500ms},
                   {kVersionLine, kUpgrading, kVerifying, kVerifyFailed, kTransfer, kFailed}}),
    [](const ::testing::TestParamInfo<FailureRow>& info) { return std::string(info.param.name); });

TEST_F(ComUpgradeTest, SkipVerifyFlagCarriesIntoTheNextJobWhenUnused)
{
    // A TQ1700 job that ends before its last block leaves the flag set; the next
    // product's verification answer is then not awaited.
    CSimBootLoaderOptions first = Product({.nakBlock = 1, .nakCount = 6});
    first.versionText = "TQ1700 BL";
    {
        CSimSerialBootLoader product(first);
        ASSERT_EQ(Run(product, kApp, PatternImage(256)), 0);
    }
    CSimSerialBootLoader plain(Product());
    CRecordingCallback next;
    ASSERT_EQ(engine.StartUpgrade(kApp, dir.WriteFile("next.bin", PatternImage(256)), plain.PortPath(), 115200, &next),
              1);
    EXPECT_EQ(next.WaitForResult(30s), 1);
    const std::vector<std::string> messages = next.Messages();
    EXPECT_EQ(std::count(messages.begin(), messages.end(), kVerifying), 0);
}

TEST_F(ComUpgradeTest, DestroyingTheEngineMidTransferClosesThePort)
{
    CSimSerialBootLoader product(Product());
    const std::string path = product.PortPath();
    {
        CNxComUpgradeUtil running;
        running.SetTimings(FastComTimings());
        ASSERT_EQ(
            running.StartUpgrade(kApp, dir.WriteFile("big.bin", PatternImage(64 * 1024)), path, 115200, &callback), 1);
        while (callback.ProgressValues().empty()) {
            std::this_thread::sleep_for(5ms);
        }
    }
    // The job reported its end before the destructor returned, and the port is free again.
    EXPECT_EQ(callback.ResultCount(), 1);
    CNxComPort port;
    EXPECT_EQ(port.Open(path, 9600), 1);
}

TEST(ComUpgradeImageTest, ImageCutShortDuringTheJobFailsBeforeItsStaleBlockGoesOut)
{
    for (const int kind : {CNxUpgradeUtil::kJobApp, CNxUpgradeUtil::kJobLoader}) {
        SCOPED_TRACE(kind);
        TempDir dir;
        CSimSerialBootLoader product(Product());
        const std::string path = dir.WriteFile("image.bin", PatternImage(kCutImageSize));
        CImageCuttingCallback callback(path, kCutImageKept);
        CNxComUpgradeUtil engine;
        engine.SetTimings(FastComTimings());
        ASSERT_EQ(engine.StartUpgrade(kind, path, product.PortPath(), 115200, &callback), 1);
        EXPECT_EQ(callback.WaitForResult(30s), 0);
        engine.WaitForJob();
        EXPECT_TRUE(callback.Cut());
        const std::vector<std::string> messages = callback.Messages();
        EXPECT_NE(std::find(messages.begin(), messages.end(), kTransfer), messages.end());
        EXPECT_EQ(messages.back(), kFailed);
        EXPECT_FALSE(CImageCuttingCallback::ReachedTheEnd(callback.ProgressValues()));
        EXPECT_LT(product.FramesReceived(), kCutImageSize / 256);
    }
}
