#include "sim/CSimSerialBootLoader.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <thread>
#include <vector>

#include "protocols/CNxCrc16.h"
#include "sim/CSimFlashDigest.h"
#include "tests/support/TempDir.h"
#include "tests/sim/CHostTty.h"

using namespace std::chrono_literals;

namespace {

using Clock = std::chrono::steady_clock;
using LastBlock = CSimBootLoaderOptions::LastBlock;

constexpr auto kAnswerLimit = 3s;
constexpr auto kGenerous = 10s;
// Longer than the code byte's wire time plus the product's own rate switch delay.
constexpr auto kRateSettles = 60ms;
// How long a test listens to make sure nothing comes.
constexpr auto kQuietSpell = 200ms;

std::vector<uint8_t> Bytes(const std::string& text)
{
    return {text.begin(), text.end()};
}

std::vector<uint8_t> Frame(const uint8_t* data, bool goodCrc)
{
    std::vector<uint8_t> frame(data, data + CSimSerialBootLoader::kBlockSize);
    uint16_t crc = CrcX25(data, CSimSerialBootLoader::kBlockSize);
    if (!goodCrc) {
        crc ^= 0x0100;
    }
    frame.push_back(static_cast<uint8_t>(crc & 0xFF));
    frame.push_back(static_cast<uint8_t>(crc >> 8));
    return frame;
}

std::vector<uint8_t> LengthFrame(uint32_t length)
{
    return {static_cast<uint8_t>(length), static_cast<uint8_t>(length >> 8), static_cast<uint8_t>(length >> 16),
            static_cast<uint8_t>(length >> 24)};
}

std::vector<uint8_t> Pattern(size_t size, uint8_t seed)
{
    std::vector<uint8_t> bytes(size);
    for (size_t i = 0; i < size; ++i) {
        bytes[i] = static_cast<uint8_t>(i * 7 + seed);
    }
    return bytes;
}

// The host's side of a job up to the echo: probe at 9600, ask for a rate, follow
// the product to it and choose the flash region.
void StartJob(CHostTty& host, uint8_t rateCode, speed_t speed, uint8_t region)
{
    ASSERT_TRUE(host.Write("1"));
    ASSERT_EQ(host.ReadText(1, kAnswerLimit), "2");
    ASSERT_TRUE(host.Write(std::vector<uint8_t>{rateCode}));
    std::this_thread::sleep_for(kRateSettles);
    ASSERT_TRUE(host.SetSpeed(speed));
    ASSERT_TRUE(host.Write(std::vector<uint8_t>{region}));
    ASSERT_EQ(host.Read(1, kAnswerLimit), std::vector<uint8_t>{region});
}

}  // namespace

TEST(CSimSerialBootLoaderTest, AnswersTheProbeAndTheVersionRequestAt9600)
{
    const std::string version = "RK9100 SIM V2.01";
    CSimSerialBootLoader product({.versionText = version});
    CHostTty host(product.PortPath());
    ASSERT_TRUE(host.IsOpen());

    ASSERT_TRUE(host.Write("0"));
    EXPECT_EQ(host.ReadText(version.size(), kAnswerLimit), version);
    ASSERT_TRUE(host.Write("1"));
    EXPECT_EQ(host.ReadText(1, kAnswerLimit), "2");
    EXPECT_TRUE(host.Read(1, kQuietSpell).empty());
    EXPECT_EQ(product.HeardBytes(), Bytes("01"));
}

TEST(CSimSerialBootLoaderTest, TakesTheChoiceAtOnceAfterTheCodeForItsOwnRate)
{
    // The version query sends the code for 9600 and the choice back to back.
    CSimSerialBootLoader product({.versionText = "TRELLIQ-SIM LOADER V2.10"});
    CHostTty host(product.PortPath());
    ASSERT_TRUE(host.Write("1"));
    ASSERT_EQ(host.ReadText(1, kAnswerLimit), "2");
    ASSERT_TRUE(host.Write("28"));
    EXPECT_EQ(host.ReadText(25, kAnswerLimit), "8TRELLIQ-SIM LOADER V2.10");
}

class RateSwitchTest : public testing::TestWithParam<std::pair<uint8_t, speed_t>> {};

TEST_P(RateSwitchTest, EchoesTheApplicationChoiceAndSendsItsVersionAtTheNewRate)
{
    const auto [code, speed] = GetParam();
    CSimSerialBootLoader product({.versionText = "TQ1700 SIM V1.00"});
    CHostTty host(product.PortPath());
    ASSERT_NO_FATAL_FAILURE(StartJob(host, code, speed, '8'));
    EXPECT_EQ(host.ReadText(16, kAnswerLimit), "TQ1700 SIM V1.00");
    EXPECT_EQ(product.HeardBytes(), (std::vector<uint8_t>{'1', code, '8'}));
}

INSTANTIATE_TEST_SUITE_P(RateCodes, RateSwitchTest,
                         testing::Values(std::pair<uint8_t, speed_t>{'2', B9600},
                                         std::pair<uint8_t, speed_t>{'3', B19200},
                                         std::pair<uint8_t, speed_t>{'4', B38400},
                                         std::pair<uint8_t, speed_t>{'e', B57600},
                                         std::pair<uint8_t, speed_t>{'f', B115200}));

TEST(CSimSerialBootLoaderTest, HearsGarbageWhileTheHostStaysAtTheOldRate)
{
    CSimSerialBootLoader product;
    CHostTty host(product.PortPath());
    ASSERT_TRUE(host.Write("1"));
    ASSERT_EQ(host.ReadText(1, kAnswerLimit), "2");
    ASSERT_TRUE(host.Write("f"));
    std::this_thread::sleep_for(kRateSettles);

    ASSERT_TRUE(host.Write("8"));
    EXPECT_TRUE(host.Read(1, kQuietSpell).empty()) << "the product understood a byte sent at the wrong rate";
    EXPECT_EQ(product.HeardBytes(), (std::vector<uint8_t>{'1', 'f', CSimSerialLine::Garble('8')}));

    // The garbled byte changed nothing: the product still waits for the choice.
    ASSERT_TRUE(host.SetSpeed(B115200));
    ASSERT_TRUE(host.Write("8"));
    EXPECT_EQ(host.ReadText(1, kAnswerLimit), "8");
}

TEST(CSimSerialBootLoaderTest, RecordsTheFramesOfAnApplicationJobThenALoaderJob)
{
    CSimSerialBootLoader product({.verifyTime = 50ms});
    const std::vector<uint8_t> image = Pattern(300, 3);
    const std::vector<uint8_t> flash = CSimSerialBootLoader::ExpectedFlash(image);
    ASSERT_EQ(flash.size(), 512u);
    {
        CHostTty host(product.PortPath());
        ASSERT_NO_FATAL_FAILURE(StartJob(host, 'f', B115200, '8'));
        EXPECT_EQ(host.ReadText(20, kAnswerLimit), "TRELLIQ-SIM BL V1.00");
        ASSERT_TRUE(host.Write(LengthFrame(512)));
        EXPECT_EQ(host.ReadText(1, kAnswerLimit), "7");
        ASSERT_TRUE(host.Write(Frame(flash.data(), true)));
        EXPECT_EQ(host.ReadText(1, kAnswerLimit), "G");
        ASSERT_TRUE(host.Write(Frame(flash.data() + 256, false)));
        EXPECT_EQ(host.ReadText(1, kAnswerLimit), "R");
        ASSERT_TRUE(host.Write(Frame(flash.data() + 256, true)));
        EXPECT_EQ(host.ReadText(2, kAnswerLimit), "GG");
    }
    ASSERT_TRUE(product.WaitForJobs(1, kGenerous));
    EXPECT_EQ(product.ApplicationFlash(), flash);
    EXPECT_EQ(product.AnnouncedLength(), 512u);
    EXPECT_EQ(product.FramesReceived(), 3);
    EXPECT_TRUE(product.LoaderFlash().empty());

    // The next job starts afresh at 9600 on a reopened line and fills the other region.
    const std::vector<uint8_t> loader = Pattern(256, 11);
    {
        CHostTty host(product.PortPath());
        ASSERT_NO_FATAL_FAILURE(StartJob(host, 'f', B115200, '9'));
        EXPECT_TRUE(host.Read(1, kQuietSpell).empty()) << "a loader job sends no version text";
        ASSERT_TRUE(host.Write(LengthFrame(256)));
        EXPECT_EQ(host.ReadText(1, kAnswerLimit), "7");
        ASSERT_TRUE(host.Write(Frame(loader.data(), true)));
        EXPECT_EQ(host.ReadText(2, kAnswerLimit), "GG");
    }
    ASSERT_TRUE(product.WaitForJobs(2, kGenerous));
    EXPECT_EQ(product.LoaderFlash(), loader);
    EXPECT_EQ(product.ApplicationFlash(), flash);
    EXPECT_EQ(product.AnnouncedLength(), 256u);
    EXPECT_EQ(product.FramesReceived(), 1);
    EXPECT_EQ(product.HeardBytes().size(), 3 + 4 + CSimSerialBootLoader::kFrameSize);

    const std::vector<CSimSerialJobReport> jobs = product.Jobs();
    ASSERT_EQ(jobs.size(), 2u);
    EXPECT_EQ(jobs[0].kind, CSimSerialJobReport::Kind::Application);
    EXPECT_EQ(jobs[0].framesReceived, 3);
    EXPECT_EQ(jobs[1].kind, CSimSerialJobReport::Kind::Loader);
    EXPECT_TRUE(jobs[0].completed && jobs[1].completed);
}

TEST(CSimSerialBootLoaderTest, KeepsWhatItIsAskedToOfItsFlashAndItsDigestAlways)
{
    const std::vector<uint8_t> image = Pattern(512, 4);
    const std::string digest = CSimFlashDigest::Of(image);
    constexpr auto kIdleReset = 300ms;
    struct Case {
        size_t keptImageLimit;
        size_t heardLogLimit;
    };
    for (const Case c : {Case{0, 5}, Case{511, 0}, Case{512, CSimBootLoaderOptions::kDefaultHeardLogLimit}}) {
        SCOPED_TRACE(c.keptImageLimit);
        const bool kept = image.size() <= c.keptImageLimit;
        TempDir dir;
        const std::filesystem::path file = dir.Path() / "flash.bin";
        CSimSerialBootLoader product({.verifyTime = 0ms,
                                      .idleReset = kIdleReset,
                                      .keptImageLimit = c.keptImageLimit,
                                      .flashFile = file.string(),
                                      .heardLogLimit = c.heardLogLimit});
        {
            CHostTty host(product.PortPath());
            ASSERT_NO_FATAL_FAILURE(StartJob(host, 'f', B115200, '9'));
            ASSERT_TRUE(host.Write(LengthFrame(512)));
            ASSERT_EQ(host.ReadText(1, kAnswerLimit), "7");
            ASSERT_TRUE(host.Write(Frame(image.data(), true)));
            ASSERT_EQ(host.ReadText(1, kAnswerLimit), "G");
            ASSERT_TRUE(host.Write(Frame(image.data() + 256, true)));
            ASSERT_EQ(host.ReadText(2, kAnswerLimit), "GG");
        }
        ASSERT_TRUE(product.WaitForJobs(1, kGenerous));
        EXPECT_EQ(product.LoaderFlash(), kept ? image : std::vector<uint8_t>{});
        EXPECT_EQ(product.FlashSize(CSimSerialJobReport::Kind::Loader), image.size());
        EXPECT_EQ(product.FlashDigest(CSimSerialJobReport::Kind::Loader), digest);
        EXPECT_EQ(product.FlashSize(CSimSerialJobReport::Kind::Application), 0u);
        // The log keeps the first bytes heard: the probe, the rate code, the choice, the length.
        const std::vector<uint8_t> start = {'1', 'f', '9', 0x00, 0x02};
        const size_t logged = std::min(c.heardLogLimit, 3 + 4 + 2 * CSimSerialBootLoader::kFrameSize);
        const std::vector<uint8_t> heard = product.HeardBytes();
        EXPECT_EQ(heard.size(), logged);
        EXPECT_TRUE(std::equal(
            heard.begin(), heard.begin() + static_cast<std::ptrdiff_t>(std::min(logged, start.size())), start.begin()));
        const auto fileBytes = [&] {
            std::ifstream in(file, std::ios::binary);
            return std::vector<uint8_t>(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
        };
        EXPECT_EQ(fileBytes(), image);

        // A job that ends short leaves the file of the last one that completed, and no part of its own.
        {
            CHostTty host(product.PortPath());
            ASSERT_NO_FATAL_FAILURE(StartJob(host, 'f', B115200, '9'));
            ASSERT_TRUE(host.Write(LengthFrame(512)));
            ASSERT_EQ(host.ReadText(1, kAnswerLimit), "7");
            ASSERT_TRUE(host.Write(Frame(image.data() + 256, true)));
            ASSERT_EQ(host.ReadText(1, kAnswerLimit), "G");
        }
        // The product gives the job up once the host has been quiet for its idle reset.
        const Clock::time_point giveUpBy = Clock::now() + kGenerous;
        while (product.Jobs().size() < 2 && Clock::now() < giveUpBy) {
            std::this_thread::sleep_for(kIdleReset / 10);
        }
        const std::vector<CSimSerialJobReport> jobs = product.Jobs();
        ASSERT_EQ(jobs.size(), 2u);
        EXPECT_TRUE(jobs[0].completed);
        EXPECT_EQ(jobs[0].digest, digest);
        EXPECT_FALSE(jobs[0].flashFileFailed);
        EXPECT_FALSE(jobs[1].completed);
        EXPECT_EQ(jobs[1].digest, CSimFlashDigest::Of(std::vector<uint8_t>(image.begin() + 256, image.end())));
        EXPECT_EQ(fileBytes(), image);
        EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir.Path()), std::filesystem::directory_iterator()),
                  1);
    }
}

TEST(CSimSerialBootLoaderTest, AnEmptyImageEndsTheJobAtTheLength)
{
    CSimSerialBootLoader product;
    CHostTty host(product.PortPath());
    ASSERT_NO_FATAL_FAILURE(StartJob(host, 'f', B115200, '9'));
    ASSERT_TRUE(host.Write(LengthFrame(0)));
    EXPECT_EQ(host.ReadText(2, kQuietSpell), "7");
    ASSERT_TRUE(product.WaitForJobs(1, kGenerous));
    EXPECT_TRUE(product.LoaderFlash().empty());
}

struct LastBlockCase {
    LastBlock mode;
    std::string answers;
    bool verifies;
};

class LastBlockTest : public testing::TestWithParam<LastBlockCase> {};

TEST_P(LastBlockTest, EndsTheJobAsItsModelDoes)
{
    const LastBlockCase& example = GetParam();
    constexpr auto kVerifyTime = 150ms;
    CSimBootLoaderOptions options{.lastBlock = example.mode, .verifyTime = kVerifyTime};
    CSimSerialBootLoader product(options);
    CHostTty host(product.PortPath());
    ASSERT_NO_FATAL_FAILURE(StartJob(host, 'f', B115200, '9'));
    ASSERT_TRUE(host.Write(LengthFrame(256)));
    ASSERT_EQ(host.ReadText(1, kAnswerLimit), "7");

    const std::vector<uint8_t> block = Pattern(256, 5);
    const Clock::time_point sent = Clock::now();
    ASSERT_TRUE(host.Write(Frame(block.data(), true)));
    EXPECT_EQ(host.ReadText(example.answers.size(), kAnswerLimit), example.answers);
    if (example.verifies) {
        EXPECT_GE(Clock::now() - sent, kVerifyTime) << "the verification answer came before the verification";
    }
    EXPECT_TRUE(host.Read(1, kVerifyTime + kQuietSpell).empty());
    ASSERT_TRUE(product.WaitForJobs(1, kGenerous));

    ASSERT_TRUE(host.SetSpeed(B9600));
    ASSERT_TRUE(host.Write("1"));
    EXPECT_EQ(host.ReadText(1, kAnswerLimit), "2") << "the product is not back at 9600";
}

INSTANTIATE_TEST_SUITE_P(Modes, LastBlockTest,
                         testing::Values(LastBlockCase{LastBlock::AckThenVerify, "GG", true},
                                         LastBlockCase{LastBlock::VerifyThenAck, "G", true},
                                         LastBlockCase{LastBlock::AckOnly, "G", false}));

struct BlockFaultCase {
    const char* name;
    CSimSerialFaults faults;
    int sends;            // times the host sends the one block
    std::string answers;  // what it hears back, in all
    bool accepted;
};

class BlockFaultTest : public testing::TestWithParam<BlockFaultCase> {};

TEST_P(BlockFaultTest, AnswersTheBlockAsTheFaultSaysAndThenListensAgain)
{
    const BlockFaultCase& example = GetParam();
    constexpr auto kIdleReset = 300ms;
    CSimBootLoaderOptions options{.lastBlock = LastBlock::AckOnly, .idleReset = kIdleReset, .faults = example.faults};
    CSimSerialBootLoader product(options);
    const std::vector<uint8_t> block = Pattern(256, 9);
    {
        CHostTty host(product.PortPath());
        ASSERT_NO_FATAL_FAILURE(StartJob(host, 'f', B115200, '9'));
        ASSERT_TRUE(host.Write(LengthFrame(256)));
        ASSERT_EQ(host.ReadText(1, kAnswerLimit), "7");
        std::string answers;
        for (int send = 0; send < example.sends; ++send) {
            ASSERT_TRUE(host.Write(Frame(block.data(), true)));
            answers += host.ReadText(1, answers.size() < example.answers.size() ? kAnswerLimit : kQuietSpell);
        }
        EXPECT_EQ(answers, example.answers);
    }
    EXPECT_EQ(product.FramesReceived(), example.sends);
    EXPECT_EQ(product.LoaderFlash(), example.accepted ? block : std::vector<uint8_t>{});

    // Whatever the fault, the product ends the job and listens at 9600 again.
    std::this_thread::sleep_for(kIdleReset + kQuietSpell);
    CHostTty host(product.PortPath());
    ASSERT_TRUE(host.Write("1"));
    EXPECT_EQ(host.ReadText(1, kAnswerLimit), "2");
    const std::vector<CSimSerialJobReport> jobs = product.Jobs();
    ASSERT_EQ(jobs.size(), 1u);
    EXPECT_EQ(jobs[0].completed, example.accepted);
    EXPECT_EQ(product.JobsCompleted(), example.accepted ? 1 : 0);
}

INSTANTIATE_TEST_SUITE_P(
    Faults, BlockFaultTest,
    testing::Values(BlockFaultCase{"RefusedTwice", {.nakBlock = 1, .nakCount = 2}, 3, "RRG", true},
                    BlockFaultCase{"WrongAnswer", {.wrongAnswerAt = CSimSerialFaults::Step::Block}, 2, "XX", false},
                    BlockFaultCase{"SilentAtTheBlock", {.silentAtBlock = 1}, 1, "", false}),
    [](const testing::TestParamInfo<BlockFaultCase>& info) { return std::string(info.param.name); });

TEST(CSimSerialBootLoaderTest, PullsTheCableWhenTheLengthHasArrived)
{
    CSimSerialBootLoader product({.faults = {.pullCableAt = CSimSerialFaults::Step::Length}});
    CHostTty host(product.PortPath());
    ASSERT_NO_FATAL_FAILURE(StartJob(host, 'f', B115200, '8'));
    host.Read(20, kAnswerLimit);
    ASSERT_TRUE(host.Write(LengthFrame(512)));
    EXPECT_TRUE(host.HangsUpWithin(kGenerous));
    EXPECT_EQ(product.AnnouncedLength(), 0u);
}

TEST(CSimSerialBootLoaderTest, PullsTheCableWhenTheBlockHasArrived)
{
    CSimSerialBootLoader product({.faults = {.pullCableAtBlock = 2}});
    const std::vector<uint8_t> image = Pattern(512, 1);
    CHostTty host(product.PortPath());
    ASSERT_NO_FATAL_FAILURE(StartJob(host, 'f', B115200, '8'));
    host.Read(20, kAnswerLimit);
    ASSERT_TRUE(host.Write(LengthFrame(512)));
    ASSERT_EQ(host.ReadText(1, kAnswerLimit), "7");
    ASSERT_TRUE(host.Write(Frame(image.data(), true)));
    ASSERT_EQ(host.ReadText(1, kAnswerLimit), "G");
    ASSERT_TRUE(host.Write(Frame(image.data() + 256, true)));
    EXPECT_TRUE(host.HangsUpWithin(kGenerous));
    EXPECT_EQ(product.FramesReceived(), 2);
    EXPECT_EQ(product.ApplicationFlash(), std::vector<uint8_t>(image.begin(), image.begin() + 256));
}

TEST(CSimSerialBootLoaderTest, ExpectedFlashKeepsThePreviousBlockInAShortLastBlock)
{
    const std::vector<uint8_t> image300 = Pattern(300, 1);
    std::vector<uint8_t> expected300(image300.begin(), image300.end());
    expected300.insert(expected300.end(), image300.begin() + 44, image300.begin() + 256);

    const std::vector<uint8_t> image100 = Pattern(100, 2);
    std::vector<uint8_t> expected100 = image100;
    expected100.resize(256, 0);

    const std::vector<uint8_t> image256 = Pattern(256, 3);
    const std::vector<std::pair<std::vector<uint8_t>, std::vector<uint8_t>>> cases = {
        {image300, expected300}, {image256, image256}, {{}, {}}, {image100, expected100}};
    for (const auto& [image, expected] : cases) {
        EXPECT_EQ(CSimSerialBootLoader::ExpectedFlash(image), expected) << image.size() << "-byte image";
    }
}
