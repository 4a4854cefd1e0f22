#include "protocols/CNxHidUpgradeUtil.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <filesystem>
#include <functional>
#include <limits>
#include <memory>
#include <thread>

#include "links/CDeviceListenerList.h"
#include "links/CNxDeviceManager.h"
#include "links/CNxNoticePump.h"
#include "links/CNxPlatform.h"
#include "sim/CSimDeviceBus.h"
#include "sim/CSimHidProduct.h"
#include "tests/support/CBenchInForce.h"
#include "tests/support/CImageCuttingCallback.h"
#include "tests/support/CNoticeLog.h"
#include "tests/support/CRecordingCallback.h"
#include "tests/support/FastSimProducts.h"
#include "tests/support/TempDir.h"
#include "tests/support/WaitUntil.h"

using namespace std::chrono_literals;
using Step = CSimHidFaults::Step;
using Options = CSimHidProductOptions;

namespace {

const std::string kLoaderVersion = "TRELLIQ-SIM LOADER V1.00";
const std::string kBiosVersion = "TRELLIQ-SIM BIOS V1.00";
const std::string kUpgrading = "升级中, 请勿拔掉电源线 ...\r\n";
const std::string kBurning = "烧录中 ...\r\n";
const std::string kVerifying = "FLASH校验中 ...\r\n";
const std::string kResend = "重新发送数据.\r\n";
const std::string kOk = "升级成功.\r\n";
const std::string kFailed = "错误: 升级失败 !\r\n";
const std::string kBadApp = "错误: 错误的App文件 !\r\n";
const std::string kBadLoader = "错误: 错误的Loader文件 !\r\n";
const std::string kOpenPort = "错误: 无法打开设备端口 !\r\n";
const std::string kTransfer = "错误: 传输数据错误 !\r\n";
const std::string kTimeout = "错误: 等待超时 !\r\n";
const std::string kFlashVerify = "错误: FLASH校验失败 !\r\n";

const std::string kLocation = "1-4.2";

std::string VersionLine(const std::string& text)
{
    return "版本信息: " + text + "\r\n";
}

// Limits short enough for failures to come quickly; the 500 ms rule and the
// paced transfer's pauses keep their values.
CNxHidTimings FastTimings()
{
    CNxHidTimings timings;
    timings.restartLimit = 1500ms;
    timings.ackWait = 100ms;
    timings.finalReplyWait = 1500ms;
    timings.verifyReplyWait = 1500ms;
    timings.replyLimit = 800ms;
    return timings;
}

class HidUpgradeTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(pump.Start());
        engine.SetTimings(FastTimings());
    }

    std::shared_ptr<CSimHidProduct> Attach(Options options, const std::string& location = kLocation)
    {
        auto product = std::make_shared<CSimHidProduct>(std::move(options));
        EXPECT_TRUE(bench.bus->Attach(product, location));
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
        const std::string path = dir.WriteFile("image.bin", image);
        return engine.StartUpgrade(path, kind, recorder.get(), devicePath) == 1;
    }
    int Finish()
    {
        const int result = recorder->WaitForResult(30s);
        engine.WaitForJob();
        return result;
    }

    void NewRecorder() { recorder = std::make_unique<CRecordingCallback>(); }

    CBenchInForce bench;
    CNxNoticePump pump;
    TempDir dir;
    // What the job reports; a scenario table takes a fresh one for each case.
    std::unique_ptr<CRecordingCallback> recorder = std::make_unique<CRecordingCallback>();
    CNxHidUpgradeUtil engine;
    CNoticeLog notices;
};

}  // namespace

TEST_F(HidUpgradeTest, AppJobRestartsProductIntoItsBootLoaderAndWritesThePaddedImage)
{
    const auto product = Attach(FastHidProduct());
    const std::vector<uint8_t> image = PatternImage(2000);

    ASSERT_EQ(Run(CNxUpgradeUtil::kJobApp, image), 1);

    EXPECT_EQ(recorder->Messages(),
              (std::vector<std::string>{VersionLine(kLoaderVersion), kUpgrading, kBurning, kVerifying, kOk}));
    EXPECT_EQ(recorder->ProgressValues(), (std::vector<int>{12, 25, 37, 50, 62, 75, 87, 100, 0}));
    EXPECT_EQ(product->CurrentMode(), Options::Mode::BootLoader);
    EXPECT_EQ(product->ApplicationFlash(), CSimHidProduct::ExpectedApplicationFlash(image));
    ASSERT_EQ(product->Jobs().size(), 1u);
    EXPECT_EQ(product->Jobs()[0].announcedLength, 2048u);
    // The port reopened after the restart has been let go with the job.
    EXPECT_EQ(bench.bus->OpenChannelsAt(kLocation), 0);
}

TEST_F(HidUpgradeTest, ImagesWithAPartialOrNoLastBlockAreAnnouncedAndFilledByEachJobsRule)
{
    const std::vector<uint8_t> image300 = PatternImage(300, 7);
    std::vector<uint8_t> appFlash300(image300);
    appFlash300.resize(512, 0xFF);
    std::vector<uint8_t> loaderFlash300(image300);
    loaderFlash300.insert(loaderFlash300.end(), image300.begin() + 44, image300.begin() + 256);

    const struct {
        int kind;
        std::vector<uint8_t> image;
        uint32_t announced;
        std::vector<uint8_t> flash;
    } cases[] = {
        {CNxUpgradeUtil::kJobApp, image300, 512, appFlash300},
        {CNxUpgradeUtil::kJobLoader, image300, 512, loaderFlash300},
        {CNxUpgradeUtil::kJobApp, {}, 0, {}},
        {CNxUpgradeUtil::kJobLoader, {}, 0, {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE("kind " + std::to_string(c.kind) + ", " + std::to_string(c.image.size()) + " bytes");
        const std::string location = "1-" + std::to_string(&c - cases);
        const auto product = Attach(FastHidProduct(), location);
        NewRecorder();

        ASSERT_EQ(Run(c.kind, c.image), 1);
        ASSERT_EQ(product->Jobs().size(), 1u);
        EXPECT_EQ(product->Jobs()[0].announcedLength, c.announced);
        EXPECT_EQ(c.kind == CNxUpgradeUtil::kJobApp ? product->ApplicationFlash() : product->LoaderFlash(), c.flash);
        bench.bus->Detach(location);
    }
}

TEST_F(HidUpgradeTest, LargestImageIsAnnouncedInWholeBlocksWithoutOverflow)
{
    // A sparse file of the largest length an image may have; the product refuses
    // it at its announcement, so nothing of it is read.
    const std::string path = dir.WriteFile("huge.bin", {});
    std::filesystem::resize_file(path, std::numeric_limits<int>::max());
    for (const int kind : {CNxUpgradeUtil::kJobApp, CNxUpgradeUtil::kJobLoader}) {
        SCOPED_TRACE(kind);
        Options options = FastHidProduct();
        options.faults.refuseImage = true;
        const std::string location = "1-" + std::to_string(kind + 1);
        const auto product = Attach(options, location);
        NewRecorder();
        ASSERT_EQ(engine.StartUpgrade(path, kind, recorder.get(), bench.bus->HidPathAt(location)), 1);
        EXPECT_EQ(Finish(), 0);
        ASSERT_EQ(product->Jobs().size(), 1u);
        EXPECT_EQ(product->Jobs()[0].announcedLength, 0x80000000u);
        bench.bus->Detach(location);
    }
    EXPECT_EQ(CNxHidLoaderSession::AnnouncedLength(300), 512u);
    EXPECT_EQ(CNxHidLoaderSession::AnnouncedLength(0), 0u);
}

TEST_F(HidUpgradeTest, LoaderJobNamesTheProductAndWritesBlocksAcknowledgedOneByOne)
{
    const auto product = Attach(FastHidProduct());
    const std::vector<uint8_t> image = PatternImage(1024, 3);

    ASSERT_EQ(Run(CNxUpgradeUtil::kJobLoader, image), 1);

    EXPECT_EQ(recorder->Messages(), (std::vector<std::string>{VersionLine(kBiosVersion), kUpgrading, kOk}));
    EXPECT_EQ(recorder->ProgressValues(), (std::vector<int>{25, 50, 75, 100, 0}));
    EXPECT_EQ(product->LoaderFlash(), image);
    EXPECT_EQ(product->CurrentMode(), Options::Mode::Application);
    EXPECT_EQ(bench.bus->OpenChannelsAt(kLocation), 0);
}

TEST_F(HidUpgradeTest, ProductThatNamesItselfBeforeRestartingSkipsTheVerificationOnce)
{
    Options options = FastHidProduct();
    options.restartVersionText = "RK9100 APP V1.10";
    options.answersVerify = false;
    const auto product = Attach(options);

    ASSERT_EQ(Run(CNxUpgradeUtil::kJobApp, PatternImage(512)), 1);

    // The version was shown before the restart: the boot loader's '6' adds no second line.
    EXPECT_EQ(recorder->Messages(),
              (std::vector<std::string>{VersionLine("RK9100 APP V1.10"), kUpgrading, kBurning, kOk}));
    EXPECT_EQ(engine.GetSkipVerify(), 0);
}

TEST_F(HidUpgradeTest, ProductAlreadyInItsBootLoaderAnswersTheRestartCommandAtOnce)
{
    Options options = FastHidProduct();
    options.powerUpMode = Options::Mode::BootLoader;
    const auto product = Attach(options);
    const std::vector<uint8_t> image = PatternImage(700);

    ASSERT_EQ(Run(CNxUpgradeUtil::kJobApp, image), 1);
    EXPECT_EQ(product->ApplicationFlash(), CSimHidProduct::ExpectedApplicationFlash(image));
}

TEST_F(HidUpgradeTest, PacedReadyCodeStartsTheDataPhaseOnlyOnPacedHosts)
{
    const struct {
        bool paced;
        int result;
        std::vector<std::string> ending;
    } cases[] = {
        {true, 1, {kBurning, kVerifying, kOk}},
        // '7' is ignored: nothing else comes.
        {false, 0, {kTimeout, kFailed}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.paced ? "paced host" : "unpaced host");
        Options options = FastHidProduct();
        options.readyCode = '7';
        options.dataAcks = Options::DataAcks::Every;
        const std::string location = c.paced ? "1-1" : "1-2";
        const auto product = Attach(options, location);
        NewRecorder();
        engine.SetWindowsXP(c.paced ? 1 : 0);
        const std::vector<uint8_t> image = PatternImage(600);

        ASSERT_EQ(Run(CNxUpgradeUtil::kJobApp, image), c.result);
        EXPECT_EQ(recorder->LastMessages(c.ending.size()), c.ending);
        if (c.result == 1) {
            EXPECT_EQ(product->ApplicationFlash(), CSimHidProduct::ExpectedApplicationFlash(image));
        }
        bench.bus->Detach(location);
    }
}

TEST_F(HidUpgradeTest, LostAcknowledgementsAreResentFiveTimesAndTheSixthEndsTheJob)
{
    const struct {
        int lost;
        int result;
        int resends;
    } cases[] = {
        {5, 1, 5},
        {6, 0, 5},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::to_string(c.lost) + " losses");
        Options options = FastHidProduct();
        options.faults.lostChunk = 11;
        options.faults.lostCount = c.lost;
        const std::string location = "1-" + std::to_string(c.lost);
        const auto product = Attach(options, location);
        NewRecorder();
        const std::vector<uint8_t> image = PatternImage(1000);

        ASSERT_EQ(Run(CNxUpgradeUtil::kJobApp, image), c.result);
        EXPECT_EQ(recorder->Count(kResend), c.resends);
        if (c.result == 1) {
            EXPECT_EQ(product->ApplicationFlash(), CSimHidProduct::ExpectedApplicationFlash(image));
        } else {
            EXPECT_EQ(recorder->LastMessages(2), (std::vector<std::string>{kTransfer, kFailed}));
        }
        // Every reopened port has been let go.
        EXPECT_EQ(bench.bus->OpenChannelsAt(location), 0);
        bench.bus->Detach(location);
    }
}

// Two identical products on the bus, the job's the second one enumerated: whatever
// the job does to find its product again, the other product hears nothing.
class TwoProductsTest : public HidUpgradeTest {
protected:
    static constexpr const char* kOtherLocation = "1-4.1";
    static constexpr const char* kChosenLocation = "1-4.2";

    std::string NodeOf(const std::string& location) const
    {
        for (const CNxHidInterfaceInfo& present : bench.bus->EnumerateHidInterfaces()) {
            if (present.path == bench.bus->HidPathAt(location)) {
                return present.node;
            }
        }
        return {};
    }
};

TEST_F(TwoProductsTest, ResendsAfterLostAcknowledgementsGoToTheProductOfTheJob)
{
    const std::vector<uint8_t> image = PatternImage(1000);
    for (const bool byNode : {false, true}) {
        SCOPED_TRACE(byNode ? "started on the node" : "started on the interface path");
        const auto other = Attach(FastHidProduct(), kOtherLocation);
        Options options = FastHidProduct();
        options.faults.lostChunk = 11;
        options.faults.lostCount = 3;
        const auto chosen = Attach(options, kChosenLocation);
        NewRecorder();
        const std::string device = byNode ? NodeOf(kChosenLocation) : bench.bus->HidPathAt(kChosenLocation);
        ASSERT_FALSE(device.empty());

        ASSERT_EQ(Run(CNxUpgradeUtil::kJobApp, image, device), 1);
        EXPECT_EQ(recorder->Count(kResend), 3);
        EXPECT_EQ(chosen->ApplicationFlash(), CSimHidProduct::ExpectedApplicationFlash(image));
        EXPECT_EQ(other->OutputReports(), 0);
        EXPECT_TRUE(other->Jobs().empty());
        EXPECT_EQ(bench.bus->OpenChannelsAt(kChosenLocation), 0);
        EXPECT_EQ(bench.bus->OpenChannelsAt(kOtherLocation), 0);
        bench.bus->Detach(kChosenLocation);
        bench.bus->Detach(kOtherLocation);
    }
}

TEST_F(TwoProductsTest, AJobStartedOnANodeFollowsItsProductThroughTheRestart)
{
    const auto other = Attach(FastHidProduct(), kOtherLocation);
    const auto chosen = Attach(FastHidProduct(), kChosenLocation);
    const std::string node = NodeOf(kChosenLocation);
    ASSERT_FALSE(node.empty());
    const std::vector<uint8_t> image = PatternImage(700);

    ASSERT_EQ(Run(CNxUpgradeUtil::kJobApp, image, node), 1);
    // The boot loader came back on another node of the same USB port.
    EXPECT_NE(NodeOf(kChosenLocation), node);
    EXPECT_EQ(chosen->ApplicationFlash(), CSimHidProduct::ExpectedApplicationFlash(image));
    EXPECT_EQ(other->OutputReports(), 0);
    EXPECT_EQ(bench.bus->OpenChannelsAt(kChosenLocation), 0);
}

TEST_F(HidUpgradeTest, PacedHostFailsOnAnAcknowledgementLaterThanItsDeadlineAfterItsPause)
{
    // The deadline is widened through the engine's settings, so that a busy machine's
    // scheduling cannot make the in-time acknowledgement late; the rule stays the same.
    CNxHidTimings timings = engine.GetTimings();
    timings.pacedAckDeadline = 260ms;
    timings.ackWait = 1000ms;
    engine.SetTimings(timings);
    const auto pause = timings.pacedPause;
    const struct {
        std::chrono::milliseconds afterPause;
        int result;
    } cases[] = {
        {10ms, 1},
        {280ms, 0},
    };
    engine.SetWindowsXP(1);
    for (const auto& c : cases) {
        SCOPED_TRACE(std::to_string(c.afterPause.count()) + " ms after the pause");
        Options options = FastHidProduct();
        options.dataAcks = Options::DataAcks::Every;
        options.faults.lateChunk = 5;
        options.faults.lateBy = pause + c.afterPause;
        const std::string location = "1-" + std::to_string(c.afterPause.count());
        Attach(options, location);
        NewRecorder();

        ASSERT_EQ(Run(CNxUpgradeUtil::kJobApp, PatternImage(512)), c.result);
        if (c.result == 0) {
            EXPECT_EQ(recorder->LastMessages(2), (std::vector<std::string>{kTransfer, kFailed}));
        }
        bench.bus->Detach(location);
    }
}

TEST_F(HidUpgradeTest, FinalAnswerAfter500MsNeedsNoVerification)
{
    const struct {
        std::chrono::milliseconds burnTime;
        bool verifies;
    } cases[] = {
        {100ms, true},
        {700ms, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::to_string(c.burnTime.count()) + " ms burning");
        Options options = FastHidProduct();
        options.burnTime = c.burnTime;
        const std::string location = "1-" + std::to_string(c.burnTime.count());
        Attach(options, location);
        NewRecorder();

        ASSERT_EQ(Run(CNxUpgradeUtil::kJobApp, PatternImage(256)), 1);
        EXPECT_EQ(recorder->Said(kVerifying), c.verifies);
        bench.bus->Detach(location);
    }
}

// Holds the job's worker at one status line until the product's removal has
// reached the listeners (the engine first), as a host busy elsewhere would be.
class CHeldAtLine : public CRecordingCallback {
public:
    CHeldAtLine(std::string line, std::function<bool()> released)
        : m_strLine(std::move(line)), m_released(std::move(released))
    {
    }
    void OnUpgradeMessage(std::string text) override
    {
        const bool hold = text == m_strLine;
        CRecordingCallback::OnUpgradeMessage(std::move(text));
        if (hold) {
            m_bReleased = WaitUntil(m_released);
        }
    }
    bool WasReleased() const { return m_bReleased.load(); }

private:
    const std::string m_strLine;
    const std::function<bool()> m_released;
    std::atomic<bool> m_bReleased{false};
};

TEST_F(HidUpgradeTest, LastAnswersAreReadWhenTheProductRestartsBeforeTheHostGetsToThem)
{
    // The product gives its final answer and 'G', then restarts into its new
    // application; the host reads them only after the product's removal has come.
    GetDeviceManager().RegisterHidNotifications(nullptr);
    for (const std::string& line : {kBurning, kVerifying}) {
        SCOPED_TRACE(line);
        Options options = FastHidProduct();
        options.startsApplicationAfterJob = true;
        // Back only well after the host has had its answers: no reopen comes between.
        options.restartDelay = 1s;
        CNxHidTimings timings = FastTimings();
        timings.restartLimit = 5s;
        timings.replyLimit = 5s;
        engine.SetTimings(timings);
        const std::string location = line == kBurning ? "1-5.1" : "1-5.2";
        const auto product = Attach(options, location);
        const std::string path = bench.bus->HidPathAt(location);
        // Its plugging in is old news by the time the job starts.
        ASSERT_TRUE(WaitUntil([&] { return notices.Heard(NOTICE_ARRIVAL, path); }));
        // The first removal is the restart into the boot loader, the second the one after the job.
        auto held = std::make_unique<CHeldAtLine>(line, [&] { return notices.Count(NOTICE_REMOVAL, path) >= 2; });
        CHeldAtLine* gate = held.get();
        recorder = std::move(held);

        ASSERT_EQ(Run(CNxUpgradeUtil::kJobApp, PatternImage(600), path), 1);
        EXPECT_TRUE(gate->WasReleased());
        EXPECT_EQ(recorder->LastMessages(3), (std::vector<std::string>{kBurning, kVerifying, kOk}));
        EXPECT_EQ(product->ApplicationFlash(), CSimHidProduct::ExpectedApplicationFlash(PatternImage(600)));
        bench.bus->Detach(location);
    }
}

TEST_F(HidUpgradeTest, LoaderSkipsTheVerificationForListedModelsExceptSecondGenerationRK9100)
{
    const struct {
        std::string version;
        int skips;
    } cases[] = {
        {"RK9100 BIOS V1.05", 1},   {"RK9100 BIOS V2.01", 0},  // "V2" within the last six bytes
        {"RK9100 V2 BIOS 1.05", 1},                            // "V2" further up does not count
        {"TQ1700 BIOS V2.01", 1},   {"OTHER BIOS V1.00", 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.version);
        CNxHidTimings timings = FastTimings();
        timings.verifyReplyWait = 300ms;
        engine.SetTimings(timings);
        Options options = FastHidProduct();
        options.versionText = c.version;
        // A product that sends no 'G': a host that waits for one times out.
        options.answersVerify = false;
        const std::string location = "1-" + std::to_string(&c - cases);
        Attach(options, location);
        NewRecorder();

        const int result = Run(CNxUpgradeUtil::kJobLoader, PatternImage(300));
        EXPECT_EQ(recorder->Messages().front(), VersionLine(c.version));
        EXPECT_EQ(result, c.skips);
        if (c.skips == 0) {
            EXPECT_EQ(recorder->LastMessages(2), (std::vector<std::string>{kTimeout, kFailed}));
        }
        EXPECT_EQ(engine.GetSkipVerify(), 0);
        bench.bus->Detach(location);
    }
}

TEST_F(HidUpgradeTest, FaultsEndTheJobWithTheirOwnTextThenUpgradeFailed)
{
    const struct {
        const char* name;
        int kind;
        std::function<void(CSimHidFaults&)> fault;
        std::string error;
    } cases[] = {
        {"silent product", CNxUpgradeUtil::kJobApp, [](CSimHidFaults& f) { f.silentAt = Step::Probe; }, kTimeout},
        // A code the exchange does not know is no answer.
        {"unknown answer", CNxUpgradeUtil::kJobApp, [](CSimHidFaults& f) { f.wrongCodeAt = Step::Probe; }, kTimeout},
        {"silent boot loader", CNxUpgradeUtil::kJobLoader, [](CSimHidFaults& f) { f.silentAt = Step::Data; }, kTimeout},
        {"app image refused", CNxUpgradeUtil::kJobApp, [](CSimHidFaults& f) { f.refuseImage = true; }, kBadApp},
        {"loader image refused", CNxUpgradeUtil::kJobLoader, [](CSimHidFaults& f) { f.refuseImage = true; },
         kBadLoader},
        {"wrong acknowledgement", CNxUpgradeUtil::kJobApp, [](CSimHidFaults& f) { f.wrongCodeAt = Step::Data; },
         kTransfer},
        {"no final answer", CNxUpgradeUtil::kJobApp, [](CSimHidFaults& f) { f.silentAt = Step::Burn; }, kTimeout},
        {"wrong final answer", CNxUpgradeUtil::kJobApp, [](CSimHidFaults& f) { f.wrongCodeAt = Step::Burn; },
         kTransfer},
        {"no verification", CNxUpgradeUtil::kJobApp, [](CSimHidFaults& f) { f.silentAt = Step::Verify; }, kTimeout},
        {"wrong verification", CNxUpgradeUtil::kJobApp, [](CSimHidFaults& f) { f.wrongCodeAt = Step::Verify; },
         kFlashVerify},
        {"wrong loader verification", CNxUpgradeUtil::kJobLoader,
         [](CSimHidFaults& f) { f.wrongCodeAt = Step::Verify; }, kTransfer},
        {"cable pulled", CNxUpgradeUtil::kJobApp, [](CSimHidFaults& f) { f.pullCableAtChunk = 20; }, kTransfer},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Options options = FastHidProduct();
        c.fault(options.faults);
        const std::string location = "1-" + std::to_string(&c - cases);
        Attach(options, location);
        NewRecorder();

        const auto started = std::chrono::steady_clock::now();
        ASSERT_EQ(Run(c.kind, PatternImage(1500)), 0);
        EXPECT_LT(std::chrono::steady_clock::now() - started, 10s);
        EXPECT_EQ(recorder->LastMessages(2), (std::vector<std::string>{c.error, kFailed}));
        EXPECT_EQ(bench.bus->OpenChannelsAt(location), 0);
        bench.bus->Detach(location);
    }
}

TEST_F(HidUpgradeTest, RestartWaitEndsWithAnyHidArrivalOrFailsSilentlyAfterItsLimit)
{
    for (const bool otherArrives : {false, true}) {
        SCOPED_TRACE(otherArrives ? "another HID interface arrives" : "nothing arrives");
        Options options = FastHidProduct();
        // The product takes 'B' but never restarts.
        options.faults.silentAt = Step::Restart;
        const std::string location = otherArrives ? "1-1" : "1-2";
        const auto product = Attach(options, location);
        NewRecorder();

        ASSERT_TRUE(Start(CNxUpgradeUtil::kJobApp, PatternImage(256)));
        if (otherArrives) {
            ASSERT_TRUE(WaitUntil([&] { return product->OutputReports() == 2; }));
            Attach(FastHidProduct(), "2-1");
        }
        ASSERT_EQ(Finish(), 0);
        // An arrival ends the wait for the product's return; the silent product then lets the reply wait run out.
        const std::vector<std::string> expected = otherArrives ? std::vector<std::string>{kTimeout, kFailed}
                                                               : std::vector<std::string>{kFailed};
        EXPECT_EQ(recorder->Messages(), expected);
        bench.bus->Detach(location);
        bench.bus->Detach("2-1");
    }
}

TEST_F(HidUpgradeTest, NoticesForOtherDevicesLeaveTheJobAlone)
{
    Options options = FastHidProduct();
    options.burnTime = 300ms;
    const auto product = Attach(options);
    const std::vector<uint8_t> image = PatternImage(800);

    ASSERT_TRUE(Start(CNxUpgradeUtil::kJobApp, image));
    ASSERT_TRUE(WaitUntil([&] { return recorder->Said(kBurning); }));
    // Another product comes and goes while this one burns its image.
    Attach(FastHidProduct(), "2-1");
    bench.bus->Detach("2-1");
    ASSERT_EQ(Finish(), 1);
    EXPECT_EQ(product->ApplicationFlash(), CSimHidProduct::ExpectedApplicationFlash(image));
}

TEST_F(HidUpgradeTest, NoticesWhileIdleOpenNothing)
{
    Attach(FastHidProduct());
    ASSERT_EQ(Run(CNxUpgradeUtil::kJobApp, PatternImage(256)), 1);

    // The arrival of the very interface the last job used.
    engine.OnDeviceNotice({NOTICE_ARRIVAL, bench.bus->HidPathAt(kLocation)});
    EXPECT_EQ(bench.bus->OpenChannelsAt(kLocation), 0);

    // A re-plug, through the pump; a later product's arrival shows its notices have gone through.
    bench.bus->Detach(kLocation);
    Attach(FastHidProduct());
    Attach(FastHidProduct(), "2-1");
    ASSERT_TRUE(WaitUntil([&] { return notices.Heard(NOTICE_ARRIVAL, bench.bus->HidPathAt("2-1")); }));
    EXPECT_EQ(bench.bus->OpenChannelsAt(kLocation), 0);
}

TEST_F(HidUpgradeTest, StartFailsWithoutAProductAndWithAGivenPathThatOpensNothing)
{
    EXPECT_EQ(Run(CNxUpgradeUtil::kJobApp, PatternImage(256)), -2);
    EXPECT_EQ(recorder->Messages(), (std::vector<std::string>{kOpenPort}));

    Attach(FastHidProduct());
    EXPECT_EQ(Run(CNxUpgradeUtil::kJobApp, PatternImage(256),
                  "hid:9-9:1.0#VID_8865&PID_8856#{" + std::string(HID_CLASS_GUID) + "}"),
              -2);
    EXPECT_EQ(recorder->Messages(), (std::vector<std::string>{kOpenPort, kOpenPort}));
    EXPECT_EQ(recorder->ResultCount(), 0);

    // The product's own path, given in other letter case, is the product.
    std::string path = bench.bus->HidPathAt(kLocation);
    std::transform(path.begin(), path.end(), path.begin(), [](char ch) { return static_cast<char>(std::tolower(ch)); });
    EXPECT_EQ(Run(CNxUpgradeUtil::kJobApp, PatternImage(256), path), 1);
}

TEST_F(HidUpgradeTest, StopEndsEveryWaitOfTheJobPromptly)
{
    // Long limits: only the stop can end these waits early.
    CNxHidTimings timings;
    timings.ackWait = 30s;
    engine.SetTimings(timings);
    const struct {
        const char* name;
        std::function<void(Options&)> setUp;
        int reportsBeforeStop;
    } cases[] = {
        {"reply wait", [](Options& o) { o.faults.silentAt = Step::Probe; }, 1},
        {"restart wait", [](Options& o) { o.faults.silentAt = Step::Restart; }, 2},
        {"final answer", [](Options& o) { o.burnTime = 30s; }, 3 + 8},
        // A read the stop cuts short is no lost acknowledgement: nothing is resent.
        {"data acknowledgement", [](Options& o) { o.faults.silentAt = Step::Data; }, 3 + 1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Options options = FastHidProduct();
        c.setUp(options);
        const std::string location = "1-" + std::to_string(&c - cases);
        const auto product = Attach(options, location);
        NewRecorder();

        ASSERT_TRUE(Start(CNxUpgradeUtil::kJobApp, PatternImage(256)));
        ASSERT_TRUE(WaitUntil([&] { return product->OutputReports() >= c.reportsBeforeStop; }));
        std::this_thread::sleep_for(20ms);
        const auto stopped = std::chrono::steady_clock::now();
        engine.CancelUpgrade();
        EXPECT_EQ(recorder->WaitForResult(5s), 0);
        EXPECT_LT(std::chrono::steady_clock::now() - stopped, 5s);
        engine.WaitForJob();
        EXPECT_EQ(recorder->Messages().back(), kFailed);
        EXPECT_EQ(recorder->Count(kResend), 0);
        EXPECT_EQ(bench.bus->OpenChannelsAt(location), 0);
        bench.bus->Detach(location);
    }
}

TEST_F(HidUpgradeTest, ImageCutShortDuringTheJobFailsBeforeItsPaddedBlockGoesOut)
{
    for (const int kind : {CNxUpgradeUtil::kJobApp, CNxUpgradeUtil::kJobLoader}) {
        SCOPED_TRACE(kind);
        Options options = FastHidProduct();
        options.powerUpMode = kind == CNxUpgradeUtil::kJobApp ? Options::Mode::Application : Options::Mode::BootLoader;
        const std::string location = "1-" + std::to_string(kind + 1);
        const auto product = Attach(options, location);
        const std::string path = dir.WriteFile("image.bin", PatternImage(kCutImageSize));
        auto cutting = std::make_unique<CImageCuttingCallback>(path, kCutImageKept);
        CImageCuttingCallback* callback = cutting.get();
        recorder = std::move(cutting);
        ASSERT_EQ(engine.StartUpgrade(path, kind, callback, bench.bus->HidPathAt(location)), 1);
        EXPECT_EQ(Finish(), 0);
        EXPECT_TRUE(callback->Cut());
        EXPECT_TRUE(recorder->Said(kTransfer));
        EXPECT_EQ(recorder->Messages().back(), kFailed);
        EXPECT_FALSE(recorder->Said(kOk));
        EXPECT_FALSE(CImageCuttingCallback::ReachedTheEnd(recorder->ProgressValues()));
        // The product never got the whole image, so it burnt nothing.
        EXPECT_TRUE(product->ApplicationFlash().empty());
        EXPECT_TRUE(product->LoaderFlash().empty());
        bench.bus->Detach(location);
    }
}
