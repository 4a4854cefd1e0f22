// The high-speed engine against the simulated high-speed product on the
// simulated device bus, with device notices delivered by a notice pump as in
// the command line.

#include "protocols/CNxCustomUpgradeUtil.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "links/CNxDeviceManager.h"
#include "links/CNxNoticePump.h"
#include "links/CNxPlatform.h"
#include "sim/CSimDeviceBus.h"
#include "sim/CSimHighSpeedProduct.h"
#include "tests/support/CBenchInForce.h"
#include "tests/support/CRecordingCallback.h"
#include "tests/support/TempDir.h"
#include "tests/support/WaitUntil.h"

using namespace std::chrono_literals;
using Event = CRecordingCallback::Event;
using Options = CSimHighSpeedOptions;

namespace {

const std::string kUpgrading = "升级中, 请勿拔掉电源线 ...\r\n";
const std::string kBurning = "烧录中 ...\r\n";
const std::string kVerifying = "FLASH校验中 ...\r\n";
const std::string kOk = "升级成功.\r\n";
const std::string kFailed = "错误: 升级失败 !\r\n";
const std::string kTimeout = "错误: 等待超时 !\r\n";
const std::string kOpenPort = "错误: 无法打开设备端口 !\r\n";
const std::string kBadApp = "错误: 错误的App文件 !\r\n";
const std::string kBadLoader = "错误: 错误的Loader文件 !\r\n";
const std::string kVersionText = "TRELLIQ-SIM HS V1.00";

const std::string kLocation = "1-4.3";

std::string VersionLine(const std::string& text)
{
    return "版本信息: " + text + "\r\n";
}

// A product that takes data at once and burns in a few milliseconds.
Options FastProduct()
{
    Options options;
    options.bulkBytesPerSecond = 0;
    options.versionDelay = 0us;
    options.burnTime = 5ms;
    return options;
}

// Limits short enough for failures to come quickly; the pauses keep their values.
CNxCustomTimings FastTimings()
{
    CNxCustomTimings timings;
    timings.verdictWait = 500ms;
    timings.headerWriteLimit = 500ms;
    timings.versionReadLimit = 500ms;
    timings.dataWriteLimit = 500ms;
    return timings;
}

// An engine whose appended image comes from a stand-in for the program file.
class CAppendedImageEngine : public CNxCustomUpgradeUtil {
public:
    void SetProgramPath(const std::string& path) { m_image.SetProgramPath(path); }
};

// Program bytes, then the image, its name field, the marker and its length.
std::vector<uint8_t> ProgramWithImage(const std::vector<uint8_t>& image, const std::string& name)
{
    std::vector<uint8_t> file(700, 0x90);
    file.reserve(file.size() + image.size() + 256 + 8);
    file.insert(file.end(), image.begin(), image.end());
    std::vector<uint8_t> nameField(256, 0);
    std::copy(name.begin(), name.end(), nameField.begin());
    file.insert(file.end(), nameField.begin(), nameField.end());
    const uint32_t length = static_cast<uint32_t>(image.size());
    file.insert(file.end(),
                {0x11, 0x22, 0x33, 0x44, static_cast<uint8_t>(length >> 24), static_cast<uint8_t>(length >> 16),
                 static_cast<uint8_t>(length >> 8), static_cast<uint8_t>(length)});
    return file;
}

class CustomUpgradeTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(pump.Start());
        engine.SetTimings(FastTimings());
    }

    std::shared_ptr<CSimHighSpeedProduct> Attach(Options options, const std::string& location = kLocation)
    {
        auto product = std::make_shared<CSimHighSpeedProduct>(std::move(options));
        EXPECT_TRUE(bench.bus->AttachHighSpeed(product, location));
        return product;
    }

    // Starts a job and waits for its result: -2 when it did not start.
    int Run(int kind, const std::vector<uint8_t>& image, const std::string& devicePath = {})
    {
        if (!Start(kind, image, devicePath)) {
            return -2;
        }
        return Finish();
    }
    bool Start(int kind, const std::vector<uint8_t>& image, const std::string& devicePath = {})
    {
        imagePath = dir.WriteFile("image.bin", image);
        return engine.StartUpgrade(imagePath, kind, recorder.get(), devicePath) == 1;
    }
    int Finish()
    {
        const int result = recorder->WaitForResult(30s);
        engine.WaitForJob();
        return result;
    }
    void NewRecorder() { recorder = std::make_unique<CRecordingCallback>(); }

    std::vector<std::string> Messages() const { return recorder->Messages(); }

    CBenchInForce bench;
    CNxNoticePump pump;
    TempDir dir;
    std::string imagePath;
    std::unique_ptr<CRecordingCallback> recorder = std::make_unique<CRecordingCallback>();
    CNxCustomUpgradeUtil engine;
};

}  // namespace

TEST_F(CustomUpgradeTest, SendsHeaderThenImageIn512ByteWritesAndSucceedsOnAGoodVerdict)
{
    const auto product = Attach(FastProduct());
    const std::vector<uint8_t> image = PatternImage(1300);
    ASSERT_EQ(Run(CNxUpgradeUtil::kJobApp, image), 1);

    const std::vector<CSimHighSpeedJobReport> jobs = product->Jobs();
    ASSERT_EQ(jobs.size(), 1U);
    EXPECT_EQ(jobs[0].header, (std::vector<uint8_t>{0x14, 0x05, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00}));
    EXPECT_EQ(jobs[0].writeSizes, (std::vector<int>{512, 512, 276}));
    EXPECT_EQ(product->Flash(), image);

    // Progress 0 at the start, after each write, and 0 again before the success line.
    const std::vector<Event> expected = {
        CRecordingCallback::Progress(0),         CRecordingCallback::Message(VersionLine(kVersionText)),
        CRecordingCallback::Message(kUpgrading), CRecordingCallback::Progress(39),
        CRecordingCallback::Progress(78),        CRecordingCallback::Progress(100),
        CRecordingCallback::Message(kBurning),   CRecordingCallback::Message(kVerifying),
        CRecordingCallback::Progress(0),         CRecordingCallback::Message(kOk),
        CRecordingCallback::Result(1),
    };
    EXPECT_EQ(recorder->Events(), expected);
    EXPECT_EQ(bench.bus->OpenChannelsAt(kLocation), 0) << "the port is closed at the end of the job";
}

TEST_F(CustomUpgradeTest, AppendedImageGoesOutAsTheSameImageInAFileWould)
{
    const auto product = Attach(FastProduct());
    const std::vector<uint8_t> image = PatternImage(1300);
    CAppendedImageEngine appended;
    appended.SetTimings(FastTimings());
    appended.SetProgramPath(dir.WriteFile("program", ProgramWithImage(image, "V1.2")));
    ASSERT_EQ(appended.StartUpgrade("", CNxUpgradeUtil::kJobApp, recorder.get(), {}), 1);
    EXPECT_EQ(recorder->WaitForResult(30s), 1);
    appended.WaitForJob();

    ASSERT_EQ(product->Jobs().size(), 1U);
    EXPECT_EQ(product->Jobs()[0].writeSizes, (std::vector<int>{512, 512, 276}));
    EXPECT_EQ(product->Flash(), image);
    EXPECT_EQ(recorder->ProgressValues(), (std::vector<int>{0, 39, 78, 100, 0}));
}

// The pause after each write counts from the moment the write crossed: the
// product, at its real bulk pace, never gets a data write sooner than 0.1 ms
// after the one before it had crossed.
TEST_F(CustomUpgradeTest, ProductRestsAtLeastThePauseAfterEveryDataWrite)
{
    Options paced = FastProduct();
    paced.bulkBytesPerSecond = Options{}.bulkBytesPerSecond;
    const auto product = Attach(paced);
    const std::vector<uint8_t> image = PatternImage(200 * 512 + 3);
    ASSERT_EQ(Run(CNxUpgradeUtil::kJobApp, image), 1);
    ASSERT_EQ(product->Jobs().size(), 1U);
    EXPECT_EQ(product->Jobs()[0].writeSizes.size(), 201U);
    EXPECT_GE(product->Jobs()[0].shortestRest, std::chrono::steady_clock::duration(100us));
}

TEST_F(CustomUpgradeTest, LoaderJobSendsTheSameStreamWithoutPausing)
{
    const auto product = Attach(FastProduct());
    const std::vector<uint8_t> image = PatternImage(4096 + 17, 2);
    ASSERT_EQ(Run(CNxUpgradeUtil::kJobLoader, image), 1);
    EXPECT_EQ(product->Flash(), image);
    EXPECT_EQ(product->Jobs().at(0).writeSizes.size(), 9U);
    EXPECT_EQ(Messages().back(), kOk);
}

TEST_F(CustomUpgradeTest, VersionLineIsTheTextUpToItsFirstNul)
{
    const std::string fullText(32, 'V');  // no NUL: all 32 bytes of the read
    struct Case {
        std::string text;
        bool nul;
        std::string shown;
    };
    const std::vector<Case> cases = {
        {"ABC", true, "ABC"},
        {"ABC", false, "ABC"},
        {fullText, false, fullText},
        {fullText + "TAIL", false, fullText},  // what does not fit the 32-byte read is not shown
        {"", true, ""},
    };
    for (size_t index = 0; index < cases.size(); ++index) {
        const Case& c = cases[index];
        SCOPED_TRACE("case " + std::to_string(index));
        const std::string location = "1-5." + std::to_string(index + 1);
        Options options = FastProduct();
        options.versionText = c.text;
        options.versionEndsWithNul = c.nul;
        Attach(options, location);
        NewRecorder();
        ASSERT_EQ(Run(CNxUpgradeUtil::kJobApp, PatternImage(100), bench.bus->HighSpeedPathAt(location)), 1);
        EXPECT_EQ(Messages().at(0), VersionLine(c.shown));
        bench.bus->Detach(location);
    }
}

TEST_F(CustomUpgradeTest, VerdictDecidesTheResult)
{
    struct Case {
        const char* name;
        std::vector<uint8_t> verdict;
        bool noVerdict;
        std::chrono::milliseconds lateBy;
        int result;
        std::vector<std::string> ending;  // the job's last lines
    };
    const std::vector<Case> cases = {
        {"01 01", {1, 1, 0, 0, 0, 0, 0, 0}, false, 0ms, 1, {kBurning, kVerifying, kOk}},
        {"01 01 with other bytes", {1, 7, 9, 9, 9, 9, 9, 9}, false, 0ms, 1, {kBurning, kVerifying, kOk}},
        {"01 00", {1, 0, 0, 0, 0, 0, 0, 0}, false, 0ms, 0, {kBurning, kVerifying, kFailed}},
        {"00 01", {0, 1, 0, 0, 0, 0, 0, 0}, false, 0ms, 0, {kBurning, kVerifying, kFailed}},
        {"7 bytes", {1, 1, 0, 0, 0, 0, 0}, false, 0ms, 0, {kBurning, kVerifying, kFailed}},
        {"9 bytes", {1, 1, 0, 0, 0, 0, 0, 0, 0}, false, 0ms, 0, {kBurning, kVerifying, kFailed}},
        {"none", {}, true, 0ms, 0, {kBurning, kVerifying, kTimeout, kFailed}},
        // The engine's limit stands in for the 45 s: the verdict comes after it.
        {"too late", {1, 1, 0, 0, 0, 0, 0, 0}, false, 2000ms, 0, {kBurning, kVerifying, kTimeout, kFailed}},
    };
    for (size_t index = 0; index < cases.size(); ++index) {
        const Case& c = cases[index];
        SCOPED_TRACE(c.name);
        const std::string location = "1-6." + std::to_string(index + 1);
        Options options = FastProduct();
        options.verdict = c.verdict;
        options.faults.noVerdict = c.noVerdict;
        options.faults.verdictLateBy = c.lateBy;
        Attach(options, location);
        NewRecorder();
        ASSERT_EQ(Run(CNxUpgradeUtil::kJobApp, PatternImage(700), bench.bus->HighSpeedPathAt(location)), c.result);
        const std::vector<std::string> messages = Messages();
        ASSERT_GE(messages.size(), c.ending.size());
        EXPECT_EQ(std::vector<std::string>(messages.end() - static_cast<std::ptrdiff_t>(c.ending.size()),
                                           messages.end()),
                  c.ending);
        bench.bus->Detach(location);
    }
}

TEST_F(CustomUpgradeTest, SilentOrStalledProductEndsTheJobWithATimeout)
{
    struct Case {
        const char* name;
        CSimHighSpeedFaults faults;
        std::vector<std::string> messages;
    };
    const std::vector<Case> cases = {
        {"silent after the header", {.silentAfterHeader = true}, {kTimeout, kFailed}},
        {"header never taken", {.stallAtWrite = 1}, {kTimeout, kFailed}},
        {"data never taken", {.stallAtWrite = 3}, {VersionLine(kVersionText), kUpgrading, kTimeout, kFailed}},
    };
    for (size_t index = 0; index < cases.size(); ++index) {
        const Case& c = cases[index];
        SCOPED_TRACE(c.name);
        const std::string location = "1-7." + std::to_string(index + 1);
        Options options = FastProduct();
        options.faults = c.faults;
        Attach(options, location);
        NewRecorder();
        ASSERT_EQ(Run(CNxUpgradeUtil::kJobApp, PatternImage(2000), bench.bus->HighSpeedPathAt(location)), 0);
        EXPECT_EQ(Messages(), c.messages);
        EXPECT_EQ(bench.bus->OpenChannelsAt(location), 0);
        bench.bus->Detach(location);
    }
}

TEST_F(CustomUpgradeTest, CablePulledMidTransferFailsWithoutATimeout)
{
    Options options = FastProduct();
    options.faults.pullCableAtWrite = 3;  // the header, one data write, then the cable
    const auto product = Attach(options);
    ASSERT_EQ(Run(CNxUpgradeUtil::kJobApp, PatternImage(3000)), 0);
    EXPECT_EQ(Messages(), (std::vector<std::string>{VersionLine(kVersionText), kUpgrading, kFailed}));
    EXPECT_EQ(recorder->ProgressValues(), (std::vector<int>{0, 17}));
    EXPECT_EQ(product->Jobs().at(0).outcome, "cable pulled");
}

TEST_F(CustomUpgradeTest, RemovalOfItsInterfaceClosesThePortMidTransfer)
{
    Options options = FastProduct();
    options.bulkBytesPerSecond = 50'000;  // about 10 ms a write: the job is still sending
    Attach(options);
    ASSERT_TRUE(Start(CNxUpgradeUtil::kJobApp, PatternImage(64 * 1024)));
    ASSERT_TRUE(WaitUntil([&] { return recorder->ProgressValues().size() >= 3; }));
    // The notice as the system gives it: another letter case.
    std::string path = bench.bus->HighSpeedPathAt(kLocation);
    std::transform(path.begin(), path.end(), path.begin(), [](char c) { return static_cast<char>(std::toupper(c)); });
    GetDeviceManager().OnDeviceChange(NOTICE_REMOVAL, path);
    ASSERT_EQ(Finish(), 0);
    const std::vector<std::string> messages = Messages();
    EXPECT_EQ(messages.back(), kFailed);
    EXPECT_EQ(std::count(messages.begin(), messages.end(), kTimeout), 0);
    EXPECT_EQ(bench.bus->OpenChannelsAt(kLocation), 0);
}

TEST_F(CustomUpgradeTest, NoticesForOtherPathsArrivalsAndIdleNoticesChangeNothing)
{
    Options options = FastProduct();
    options.bulkBytesPerSecond = 200'000;  // 2.5 ms a write: the notices come mid-job
    const auto product = Attach(options);
    const std::string ownPath = bench.bus->HighSpeedPathAt(kLocation);

    // Idle: the engine's port is closed and a notice for its path does nothing.
    engine.OnDeviceNotice({NOTICE_REMOVAL, ownPath});
    engine.OnDeviceNotice({NOTICE_ARRIVAL, ownPath});

    const std::vector<uint8_t> image = PatternImage(32 * 1024, 3);
    ASSERT_TRUE(Start(CNxUpgradeUtil::kJobApp, image));
    ASSERT_TRUE(WaitUntil([&] { return recorder->ProgressValues().size() >= 3; }));
    GetDeviceManager().OnDeviceChange(NOTICE_REMOVAL,
                                      "usbif:1-9:1.0#VID_8865&PID_8857#{e8807c8a-349b-46a9-85e9-57fbe4f9b9e7}");
    GetDeviceManager().OnDeviceChange(NOTICE_REMOVAL,
                                      "hid:1-4.3:1.0#VID_8865&PID_8856#{4d1e55b2-f16f-11cf-88cb-001111000030}");
    GetDeviceManager().OnDeviceChange(NOTICE_ARRIVAL, ownPath);
    ASSERT_EQ(Finish(), 1);
    EXPECT_EQ(product->Flash(), image);
}

TEST_F(CustomUpgradeTest, WithTwoInterfacesPresentOnlyTheFirstIsTried)
{
    Options stalled = FastProduct();
    stalled.faults.stallAtWrite = 1;
    const auto first = Attach(stalled, "1-4.3");
    const auto second = Attach(FastProduct(), "1-4.4");
    ASSERT_EQ(Run(CNxUpgradeUtil::kJobApp, PatternImage(600)), 0);
    EXPECT_EQ(first->Jobs().size(), 0U);
    EXPECT_EQ(second->Writes(), 0) << "the second interface is never opened";
    EXPECT_EQ(bench.bus->OpenChannelsAt("1-4.4"), 0);
}

TEST_F(CustomUpgradeTest, EmptyImageIsRefusedBeforeAnythingGoesOut)
{
    for (const int kind : {CNxUpgradeUtil::kJobApp, CNxUpgradeUtil::kJobLoader}) {
        SCOPED_TRACE(kind);
        const std::string location = "1-8." + std::to_string(kind + 1);
        const auto product = Attach(FastProduct(), location);
        NewRecorder();
        ASSERT_EQ(Run(kind, {}, bench.bus->HighSpeedPathAt(location)), 0);
        EXPECT_EQ(Messages(),
                  (std::vector<std::string>{kind == CNxUpgradeUtil::kJobApp ? kBadApp : kBadLoader, kFailed}));
        EXPECT_EQ(product->Writes(), 0);
    }
}

TEST_F(CustomUpgradeTest, ImageThatEndsBeforeItsRecordedLengthEndsTheDataLoop)
{
    Options options = FastProduct();
    options.versionDelay = 300ms;  // time to cut the file short while the engine waits
    const auto product = Attach(options);
    ASSERT_TRUE(Start(CNxUpgradeUtil::kJobApp, PatternImage(5000)));
    std::filesystem::resize_file(imagePath, 600);
    ASSERT_EQ(Finish(), 0);
    const std::vector<std::string> messages = Messages();
    ASSERT_GE(messages.size(), 2U);
    EXPECT_EQ(messages[messages.size() - 2], kBadApp);
    EXPECT_EQ(messages.back(), kFailed);
    EXPECT_EQ(product->Writes(), 3) << "the header, 512 bytes and the 88 left in the file";
    EXPECT_TRUE(product->Flash().empty());
}

TEST_F(CustomUpgradeTest, NoInterfacePresentRefusesTheStart)
{
    EXPECT_EQ(Run(CNxUpgradeUtil::kJobApp, PatternImage(100)), -2);
    EXPECT_EQ(Messages(), (std::vector<std::string>{kOpenPort}));
    EXPECT_EQ(engine.IsBusy(), 0);
}

TEST(CustomUpgradeMicroTick, WaitsAtLeastItsDurationAndZeroReturnsAtOnce)
{
    const auto started = std::chrono::steady_clock::now();
    CNxCustomUpgradeUtil::WaitMicroTick(started, 100us);
    EXPECT_GE(std::chrono::steady_clock::now() - started, 100us);
    CNxCustomUpgradeUtil::WaitMicroTick(std::chrono::steady_clock::now(), 0us);
}
