/*
 * Runs whole upgrade jobs against a simulated ZP714 product and compares both ends: the result,
 * texts and progress the callback recorded, and the events, announced length and flash the product
 * kept. Most tests go through RunJob, which writes the image to a temporary directory, starts the
 * engine and waits for the job to end. Two tables vary the product's options for successes and
 * failures, and single tests cover the restarts, an empty image, a second job and an image cut
 * short. The product and the engine have to be given the same handshake words, which is why both
 * take kWords.
 */
#include "protocols/CZP714UpgradeUtil.h"

#include <gtest/gtest.h>

#include <algorithm>

#include "sim/CSimZP714Product.h"
#include "tests/support/CImageCuttingCallback.h"
#include "tests/support/CRecordingCallback.h"
#include "tests/support/FastSerialTimings.h"
#include "tests/support/TempDir.h"

using namespace std::chrono_literals;
using Step = CSimSerialFaults::Step;

namespace {

// Goes into the product's options and into the expected version line, so the text the engine
// reports must have come from the product.
const std::string kVersion = "TRELLIQ-SIM ZP714 BL V1.00";
const std::string kBurn = "烧录固件: image.bin\r\n";
const std::string kVersionLine = "版本信息: " + kVersion + "\r\n";
const std::string kUpgrading = "升级中, 请勿拔掉电源线 ...\r\n";
const std::string kOk = "升级成功.\r\n";
const std::string kFailed = "错误: 升级失败 !\r\n";
const std::string kHandshake = "错误: 升级握手失败 !\r\n";
const std::string kBadApp = "错误: 错误的App文件 !\r\n";
const std::string kTransfer = "错误: 传输数据错误 !\r\n";

const CNxProductWords kWords(std::array<CNxProductWords::WordBytes, 3>{
    {{0x5A, 0xA5, 0x01, 0x02}, {0x00, 0x10, 0x20, 0x30}, {0xFE, 0xDC, 0xBA, 0x98}}});

// The sound product that the tests start from: short delays keep the jobs quick, and each test or
// row changes only what it is about.
CSimZP714Options Product()
{
    CSimZP714Options options;
    options.handshakeWords = kWords;
    options.restartDelay = 50ms;
    options.bootLoader.versionText = kVersion;
    options.bootLoader.rateSwitchDelay = 5ms;
    return options;
}

// What a job left behind. The result is 1 for success and 0 for failure as the callback got it, or
// -2 if the job did not start.
struct Job {
    int result;
    std::vector<std::string> messages;
    std::vector<int> progress;
};

Job RunJob(CSimZP714Product& product, const std::vector<uint8_t>& image, uint32_t rate = 115200)
{
    // The order of these declarations matters: locals are destroyed in reverse, so the engine goes
    // before the callback it was given a pointer to, and the directory with the image goes last.
    TempDir dir;
    CRecordingCallback callback;
    CZP714UpgradeUtil engine;
    engine.SetTimings(FastZP714Timings());
    engine.SetHandshakeWords(kWords);
    // StartUpgrade returns 1 when the job has started. The -2 returned otherwise matches neither
    // the 1 nor the 0 that tests expect, so a refused start cannot pass for a failed job.
    if (engine.StartUpgrade(dir.WriteFile("image.bin", image), product.PortPath(), rate, &callback) != 1) {
        return {-2, callback.Messages(), {}};
    }
    const int result = callback.WaitForResult(30s);
    // Waits for the job itself to end after its result has arrived, so the messages and progress
    // are read when nothing more is being added.
    engine.WaitForJob();
    return {result, callback.Messages(), callback.ProgressValues()};
}

// The product's events of one kind, in order.
std::vector<std::string> Events(const CSimZP714Product& product, const std::string& prefix)
{
    std::vector<std::string> matching;
    for (const std::string& event : product.Events()) {
        // With a start position of 0, rfind can match only at the beginning, so this is a "starts
        // with" test. The prefix "boot entry" therefore picks up "boot entry 2 refused at 9600" as
        // well as the accepted frames.
        if (event.rfind(prefix, 0) == 0) {
            matching.push_back(event);
        }
    }
    return matching;
}

}  // namespace

// A product that must be upgraded successfully, with the texts the host reports and the probe and
// boot entry events the product must have logged on the way. Empty lists mean that the product
// logged no such event.
struct SuccessRow {
    const char* name;
    CSimZP714Options product;
    std::vector<std::string> messages;
    std::vector<std::string> probes;
    std::vector<std::string> bootEntries;
};

void PrintTo(const SuccessRow& row, std::ostream* out)
{
    *out << row.name;
}

// Takes a plain function pointer, so only lambdas without captures fit. The change is made on top
// of Product(), which keeps the shared words and version text.
CSimZP714Options With(void (*change)(CSimZP714Options&))
{
    CSimZP714Options options = Product();
    change(options);
    return options;
}

const std::vector<std::string> kAllEntries = {"boot entry 1 at 9600", "boot entry 2 at 9600", "boot entry 3 at 9600"};

class ZP714SuccessTest : public ::testing::TestWithParam<SuccessRow> {};

// Writes 300 bytes, which is not a whole number of blocks, so every row also checks the rounding
// up to 256-byte blocks.
TEST_P(ZP714SuccessTest, WritesTheImageAndEndsAtTheLastAcknowledgement)
{
    const SuccessRow& row = GetParam();
    CSimZP714Product product(row.product);
    const std::vector<uint8_t> image = PatternImage(300);
    const Job job = RunJob(product, image);
    ASSERT_EQ(job.result, 1);

    EXPECT_EQ(job.messages, row.messages);
    // Two blocks give 1/2 = 50 and 2/2 = 100; the 0 comes after them at the end of the job.
    EXPECT_EQ(job.progress, (std::vector<int>{50, 100, 0}));
    // The announced length is that of the padded image: 300 bytes need two blocks, so 2 * 256 =
    // 512.
    EXPECT_EQ(product.AnnouncedLength(), 512u);
    EXPECT_EQ(product.ApplicationFlash(), CSimZP714Product::ExpectedFlash(image));
    EXPECT_EQ(Events(product, "probe"), row.probes);
    EXPECT_EQ(Events(product, "boot entry"), row.bootEntries);
    // The target rate is asked for at 9600 in every row, also when the application itself was
    // found at 57600.
    EXPECT_EQ(Events(product, "rate code"), std::vector<std::string>{"rate code for 115200 at 9600"});
}

INSTANTIATE_TEST_SUITE_P(
    Products, ZP714SuccessTest,
    ::testing::Values(
        SuccessRow{"ApplicationAt9600",
                   Product(),
                   {kBurn, kVersionLine, kUpgrading, kOk},
                   {"probe at 9600"},
                   kAllEntries},
        // Acknowledged at the fourth rate; the boot-entry frames then go out at 9600.
        SuccessRow{"ApplicationAt57600",
                   With([](CSimZP714Options& o) { o.applicationRate = 57600; }),
                   {kBurn, kVersionLine, kUpgrading, kOk},
                   {"probe at 57600"},
                   kAllEntries},
        SuccessRow{"AlreadyInTheBootLoader",
                   With([](CSimZP714Options& o) { o.startInBootLoader = true; }),
                   {kBurn, kUpgrading, kOk},
                   {},
                   {}},
        SuccessRow{"BootLoaderProbeUnanswered",
                   With([](CSimZP714Options& o) {
                       // With the loader's probe unanswered, the job must still go on to the
                       // handshake words, which this product does answer. The texts equal those of
                       // the row before: no version line, since no boot entry took place.
                       o.startInBootLoader = true;
                       o.answersLoaderProbe = false;
                   }),
                   {kBurn, kUpgrading, kOk},
                   {},
                   {}},
        // The second frame refused once: the next attempt starts again with the first.
        SuccessRow{"SecondBootEntryFrameRefusedOnce",
                   With([](CSimZP714Options& o) { o.refusedBootEntryFrame = 2; }),
                   {kBurn, kVersionLine, kUpgrading, kOk},
                   {"probe at 9600"},
                   {"boot entry 1 at 9600", "boot entry 2 refused at 9600", "boot entry 1 at 9600",
                    "boot entry 2 at 9600", "boot entry 3 at 9600"}},
        SuccessRow{"LengthAnsweredAfterOneAndAHalfSeconds",
                   With([](CSimZP714Options& o) { o.bootLoader.faults = {.lengthDelay = 1500ms}; }),
                   {kBurn, kVersionLine, kUpgrading, kOk},
                   {"probe at 9600"},
                   kAllEntries},
        SuccessRow{"BlockRefusedThreeTimes",
                   With([](CSimZP714Options& o) { o.bootLoader.faults = {.nakBlock = 2, .nakCount = 3}; }),
                   {kBurn, kVersionLine, kUpgrading, kOk},
                   {"probe at 9600"},
                   kAllEntries},
        // An answer that stays away is a miss like a refusal.
        SuccessRow{"BlockAnswerLostThreeTimes",
                   With([](CSimZP714Options& o) { o.bootLoader.faults = {.lostBlock = 2, .lostCount = 3}; }),
                   {kBurn, kVersionLine, kUpgrading, kOk},
                   {"probe at 9600"},
                   kAllEntries}),
    [](const ::testing::TestParamInfo<SuccessRow>& info) { return std::string(info.param.name); });

// A refused word does not get repeated by itself; the whole handshake starts over. The refused
// word 2 leaves no event under this prefix, so the first attempt shows only as an extra word 1,
// followed by the full sequence 1, 2, 3.
TEST(ZP714UpgradeTest, SecondWordRefusedStartsTheHandshakeOverWithTheFirst)
{
    CSimZP714Options options = Product();
    options.handshakeFaults = {.wrongWord = 2};
    CSimZP714Product product(options);
    ASSERT_EQ(RunJob(product, PatternImage(256)).result, 1);
    EXPECT_EQ(Events(product, "handshake word"),
              (std::vector<std::string>{"handshake word 1 at 9600", "handshake word 1 at 9600",
                                        "handshake word 2 at 9600", "handshake word 3 at 9600"}));
}

// An empty image is no error. Its length is announced as 0, not rounded up to a block, and the job
// reports success without sending a frame.
TEST(ZP714UpgradeTest, EmptyImageIsAnnouncedAndEndsWithoutBlocks)
{
    CSimZP714Product product(Product());
    const Job job = RunJob(product, {});
    ASSERT_EQ(job.result, 1);
    EXPECT_EQ(job.messages, (std::vector<std::string>{kBurn, kVersionLine, kUpgrading, kOk}));
    EXPECT_EQ(product.AnnouncedLength(), 0u);
    EXPECT_EQ(product.FramesReceived(), 0);
}

// The host may change its own rate only after a correct echo. The product's view of the port shows
// that it stayed at 9600, and the job ends with the general failure text alone.
TEST(ZP714UpgradeTest, RateCodeAnsweredWronglyLeavesTheLineAt9600)
{
    CSimZP714Options options = Product();
    options.handshakeFaults = {.wrongRateEcho = true};
    CSimZP714Product product(options);
    const Job job = RunJob(product, PatternImage(256));
    EXPECT_EQ(job.result, 0);
    EXPECT_EQ(job.messages, (std::vector<std::string>{kBurn, kVersionLine, kFailed}));
    EXPECT_EQ(product.HostBaudRate(), 9600u);
}

// A product whose job must fail, with the complete list of texts up to the closing failure.
struct FailureRow {
    const char* name;
    CSimZP714Options product;
    std::vector<std::string> messages;
};

void PrintTo(const FailureRow& row, std::ostream* out)
{
    *out << row.name;
}

class ZP714FailureTest : public ::testing::TestWithParam<FailureRow> {};

TEST_P(ZP714FailureTest, ReportsItsTextsInOrder)
{
    const FailureRow& row = GetParam();
    CSimZP714Product product(row.product);
    const auto started = std::chrono::steady_clock::now();
    // Three blocks put block 2 in the middle, so the rows that fail there have had one block
    // accepted before.
    const Job job = RunJob(product, PatternImage(3 * 256));
    EXPECT_EQ(job.result, 0);
    EXPECT_EQ(job.messages, row.messages);
    // Guards against a job that ends correctly but only after retrying for too long; the limit
    // lies below the 30 s RunJob waits for a result.
    EXPECT_LT(std::chrono::steady_clock::now() - started, 20s);
}

// Each fault lasts just long enough to use up the engine's attempts. A block refused four times
// fails here, while the success table has one refused three times that goes through, so the two
// rows together fix the limit.
INSTANTIATE_TEST_SUITE_P(
    Rows, ZP714FailureTest,
    ::testing::Values(
        FailureRow{"WordRefusedInEveryAttempt",
                   With([](CSimZP714Options& o) { o.handshakeFaults = {.wrongWord = 1, .wrongWordTimes = 5}; }),
                   {kBurn, kVersionLine, kHandshake, kFailed}},
        FailureRow{"SilentAtTheSecondWord",
                   With([](CSimZP714Options& o) { o.handshakeFaults = {.silentAtWord = 2}; }),
                   {kBurn, kVersionLine, kHandshake, kFailed}},
        FailureRow{"LengthNeverAnswered",
                   With([](CSimZP714Options& o) { o.bootLoader.faults = {.silentAt = Step::Length}; }),
                   {kBurn, kVersionLine, kBadApp, kFailed}},
        FailureRow{"BlockRefusedFourTimes",
                   With([](CSimZP714Options& o) { o.bootLoader.faults = {.nakBlock = 2, .nakCount = 4}; }),
                   {kBurn, kVersionLine, kUpgrading, kTransfer, kFailed}},
        FailureRow{"CablePulled",
                   With([](CSimZP714Options& o) { o.bootLoader.faults = {.pullCableAtBlock = 2}; }),
                   {kBurn, kVersionLine, kUpgrading, kTransfer, kFailed}}),
    [](const ::testing::TestParamInfo<FailureRow>& info) { return std::string(info.param.name); });

// Giving up on boot entry does not end the job at once: the engine goes on to look for a boot
// loader and then tries the words. The failure is therefore reported as a handshake failure, and
// no version line appears.
TEST(ZP714UpgradeTest, FiveRefusedBootEntriesLookForTheBootLoaderBeforeTheWords)
{
    CSimZP714Options options = Product();
    options.refusedBootEntryFrame = 2;
    options.refusedBootEntryTimes = 5;
    CSimZP714Product product(options);
    const Job job = RunJob(product, PatternImage(256));
    EXPECT_EQ(job.result, 0);
    // The application stays, and neither its probe nor the words get an answer.
    EXPECT_EQ(job.messages, (std::vector<std::string>{kBurn, kHandshake, kFailed}));
    // Five refusals logged means the engine made five complete attempts, each ending at frame 2.
    EXPECT_EQ(Events(product, "boot entry 2 refused").size(), 5u);
    // After the last refusal the host sent five lone zero bytes, then the first word.
    const std::vector<uint8_t> heard = product.HeardBytes();
    // The parentheses matter: this makes five zero bytes, whereas braces would make a list of the
    // two values 5 and 0.
    std::vector<uint8_t> expected(5, 0x00);
    expected.insert(expected.end(), kWords.Word(0).begin(), kWords.Word(0).end());
    // std::search needs the bytes in one unbroken run, so it also proves that nothing was sent
    // between the last zero and the first word.
    EXPECT_NE(std::search(heard.begin(), heard.end(), expected.begin(), expected.end()), heard.end());
}

// Both jobs use the same product object, so the second succeeds only if the product has returned
// to its application, as the version line in its texts shows.
TEST(ZP714UpgradeTest, ASecondJobFindsTheRestartedApplicationAgain)
{
    CSimZP714Product product(Product());
    ASSERT_EQ(RunJob(product, PatternImage(256, 1)).result, 1);
    const std::vector<uint8_t> second = PatternImage(512, 2);
    const Job job = RunJob(product, second);
    ASSERT_EQ(job.result, 1);
    EXPECT_EQ(job.messages, (std::vector<std::string>{kBurn, kVersionLine, kUpgrading, kOk}));
    // One start for each job: the second had to go through boot entry again.
    EXPECT_EQ(product.BootLoaderStarts(), 2);
    // 512 bytes are exactly two blocks, so there is no padding and the flash can be compared with
    // the image itself.
    EXPECT_EQ(product.ApplicationFlash(), second);
}

// Does not use RunJob because it needs another callback, one that shortens the image file while
// the job runs. The engine must notice that the data is gone and fail with the transfer text, and
// the progress must not reach the end.
TEST(ZP714ImageTest, ImageCutShortDuringTheJobFailsBeforeItsStaleBlockGoesOut)
{
    TempDir dir;
    CSimZP714Product product(Product());
    const std::string path = dir.WriteFile("image.bin", PatternImage(kCutImageSize));
    CImageCuttingCallback callback(path, kCutImageKept);
    CZP714UpgradeUtil engine;
    engine.SetTimings(FastZP714Timings());
    engine.SetHandshakeWords(kWords);
    ASSERT_EQ(engine.StartUpgrade(path, product.PortPath(), 115200, &callback), 1);
    EXPECT_EQ(callback.WaitForResult(30s), 0);
    engine.WaitForJob();
    // Without this check, a job that failed for some other reason before the cut would pass as
    // well.
    EXPECT_TRUE(callback.Cut());
    const std::vector<std::string> messages = callback.Messages();
    // Stops the test here if there are fewer than two messages, since end() - 2 below would then
    // point before the beginning.
    ASSERT_GE(messages.size(), 2u);
    EXPECT_EQ(std::vector<std::string>(messages.end() - 2, messages.end()),
              (std::vector<std::string>{kTransfer, kFailed}));
    EXPECT_FALSE(CImageCuttingCallback::ReachedTheEnd(callback.ProgressValues()));
}
