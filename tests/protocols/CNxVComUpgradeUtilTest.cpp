#include "protocols/CNxVComUpgradeUtil.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <memory>
#include <thread>

#include "links/CDeviceListenerList.h"
#include "links/CNxDeviceManager.h"
#include "links/CNxHidReports.h"
#include "links/CNxInterfacePath.h"
#include "links/CNxNoticePump.h"
#include "links/CNxPlatform.h"
#include "sim/CSimDeviceBus.h"
#include "sim/CSimHidProduct.h"
#include "sim/CSimVComProduct.h"
#include "tests/support/CBenchInForce.h"
#include "tests/support/CImageCuttingCallback.h"
#include "tests/support/CNoticeLog.h"
#include "tests/support/CRecordingCallback.h"
#include "tests/support/FastSimProducts.h"
#include "tests/support/TempDir.h"
#include "tests/support/WaitUntil.h"

using namespace std::chrono_literals;
using Step = CSimHidFaults::Step;
using Reply = CSimVComProductOptions::Reply;

namespace {

const std::string kBurnFirmware = "烧录固件: image.bin\r\n";
const std::string kUpgrading = "升级中, 请勿拔掉电源线 ...\r\n";
const std::string kBurning = "烧录中 ...\r\n";
const std::string kVerifying = "FLASH校验中 ...\r\n";
const std::string kResend = "重新发送数据.\r\n";
const std::string kOk = "升级成功.\r\n";
const std::string kFailed = "错误: 升级失败 !\r\n";
const std::string kNoDevice = "错误: 无法找到设备 !\r\n";
const std::string kOpenPort = "错误: 无法打开设备端口 !\r\n";
const std::string kHandshake = "错误: 升级握手失败 !\r\n";
const std::string kBadApp = "错误: 错误的App文件 !\r\n";
const std::string kTransfer = "错误: 传输数据错误 !\r\n";
const std::string kTimeout = "错误: 等待超时 !\r\n";
const std::string kFlashVerify = "错误: FLASH校验失败 !\r\n";

const std::string kLocation = "1-4.2";

// Limits short enough for failures to come quickly. As with the real values,
// one read of the menu answer may outlast the answer limit; the 500 ms rule
// keeps its value.
CNxVComTimings FastTimings()
{
    CNxVComTimings timings;
    timings.port.readPerByte = 10ms;
    timings.port.readConstant = 150ms;
    timings.answerLimit = 200ms;
    timings.loaderArrivalLimit = 3000ms;
    timings.loaderSettle = 50ms;
    timings.restartArrivalLimit = 50ms;
    timings.restartSettle = 20ms;
    timings.ackWait = 100ms;
    timings.pacedAckLimit = 500ms;
    timings.finalReplyWait = 1500ms;
    timings.verifyReplyWait = 1500ms;
    timings.replyLimit = 800ms;
    return timings;
}

// A HID product that is in its boot loader from power-up.
CSimHidProductOptions FastBootLoader()
{
    CSimHidProductOptions options = FastHidProduct();
    options.powerUpMode = CSimHidProductOptions::Mode::BootLoader;
    return options;
}

class VComUpgradeTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // Notices flow from the start, as once a window has registered the class.
        GetDeviceManager().RegisterHidNotifications(nullptr);
        ASSERT_TRUE(pump.Start());
        engine.SetTimings(FastTimings());
    }

    std::unique_ptr<CSimVComProduct> Plug(CSimVComProductOptions options, const std::string& location = kLocation)
    {
        auto product = std::make_unique<CSimVComProduct>(bench.bus, location, std::move(options));
        EXPECT_TRUE(WaitUntil([&] { return !product->PortPath().empty(); }));
        return product;
    }
    std::shared_ptr<CSimHidProduct> AttachHid(CSimHidProductOptions options, const std::string& location)
    {
        auto product = std::make_shared<CSimHidProduct>(std::move(options));
        EXPECT_TRUE(bench.bus->Attach(product, location));
        return product;
    }

    bool Start(const std::vector<uint8_t>& image)
    {
        return engine.StartUpgrade(dir.WriteFile("image.bin", image), recorder.get()) == 1;
    }
    int Finish()
    {
        const int result = recorder->WaitForResult(60s);
        engine.WaitForJob();
        return result;
    }
    // Starts a job and waits for its result: -2 when it did not start.
    int Run(const std::vector<uint8_t>& image) { return Start(image) ? Finish() : -2; }

    void NewRecorder() { recorder = std::make_unique<CRecordingCallback>(); }

    CBenchInForce bench;
    CNxNoticePump pump;
    TempDir dir;
    std::unique_ptr<CRecordingCallback> recorder = std::make_unique<CRecordingCallback>();
    CNxVComUpgradeUtil engine;
    CNoticeLog notices;
};

}  // namespace

TEST_F(VComUpgradeTest, CommandsTheProductIntoItsBootLoaderAndWritesTheImageByTheTailRule)
{
    const std::vector<uint8_t> image300 = PatternImage(300, 7);
    std::vector<uint8_t> flash300(image300);
    flash300.resize(512, 0xFF);
    const struct {
        std::vector<uint8_t> image;
        uint32_t announced;
        std::vector<uint8_t> flash;
        std::vector<int> progress;
    } cases[] = {
        {PatternImage(2000),
         2048,
         CSimHidProduct::ExpectedApplicationFlash(PatternImage(2000)),
         {12, 25, 37, 50, 62, 75, 87, 100, 0}},
        // A short last block goes out padded with 0xFF.
        {image300, 512, flash300, {50, 100, 0}},
        // No data at all: straight from the announcement to the final answer.
        {{}, 0, {}, {0}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::to_string(c.image.size()) + " bytes");
        const auto product = Plug(FastVComProduct());
        NewRecorder();

        ASSERT_EQ(Run(c.image), 1);
        EXPECT_EQ(recorder->Messages(),
                  (std::vector<std::string>{kBurnFirmware, kUpgrading, kBurning, kVerifying, kOk}));
        EXPECT_EQ(recorder->ProgressValues(), c.progress);
        EXPECT_EQ(recorder->Events().back(), CRecordingCallback::Result(1));
        // Acknowledged twice in a row, then one more send that is not read.
        EXPECT_EQ(product->MenuCommandsHeard(), 3);
        EXPECT_EQ(product->BootLoaderStarts(), 1);
        ASSERT_EQ(product->BootLoader()->Jobs().size(), 1u);
        EXPECT_EQ(product->BootLoader()->Jobs()[0].announcedLength, c.announced);
        EXPECT_EQ(product->BootLoader()->ApplicationFlash(), c.flash);
        EXPECT_EQ(bench.bus->OpenChannelsAt(kLocation), 0);
    }
}

TEST_F(VComUpgradeTest, ProductBackInItsNewApplicationTakesTheNextJobToo)
{
    CSimVComProductOptions options = FastVComProduct();
    options.startsApplicationAfterJob = true;
    options.applicationReturnDelay = 50ms;
    const auto product = Plug(options);

    ASSERT_EQ(Run(PatternImage(512, 1)), 1);
    // The serial port of the new application is listed again.
    ASSERT_TRUE(WaitUntil([&] { return !product->InBootLoader() && !product->PortPath().empty(); }));
    NewRecorder();
    const std::vector<uint8_t> image = PatternImage(900, 2);

    ASSERT_EQ(Run(image), 1);
    EXPECT_EQ(recorder->Messages(), (std::vector<std::string>{kBurnFirmware, kUpgrading, kBurning, kVerifying, kOk}));
    EXPECT_EQ(product->BootLoaderStarts(), 2);
    EXPECT_EQ(product->BootLoader()->ApplicationFlash(), CSimHidProduct::ExpectedApplicationFlash(image));
}

TEST_F(VComUpgradeTest, MenuCommandIsSentUntilTwoAnswersInARowAndFailsOnTheEleventhMismatch)
{
    const std::vector<Reply> wrong10(10, Reply::Wrong);
    const std::vector<Reply> wrong11(11, Reply::Wrong);
    const std::vector<Reply> silent11(11, Reply::Silent);
    const struct {
        const char* name;
        std::vector<Reply> replies;
        int sends;
        int result;
    } cases[] = {
        {"right every time", {}, 3, 1},
        {"right, wrong, right, right", {Reply::Right, Reply::Wrong}, 5, 1},
        {"ten mismatches are tolerated", wrong10, 13, 1},
        {"the eleventh mismatch ends the phase", wrong11, 11, 0},
        {"a silent product costs eleven attempts", silent11, 11, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        CSimVComProductOptions options = FastVComProduct();
        options.menuReplies = c.replies;
        const auto product = Plug(options);
        NewRecorder();

        ASSERT_EQ(Run(PatternImage(256)), c.result);
        EXPECT_EQ(product->MenuCommandsHeard(), c.sends);
        if (c.result == 0) {
            EXPECT_EQ(recorder->Messages(), (std::vector<std::string>{kHandshake, kFailed}));
            EXPECT_EQ(product->BootLoaderStarts(), 0);
        }
    }
}

TEST_F(VComUpgradeTest, WithoutTheProductsVirtualSerialPortNothingIsSent)
{
    const struct {
        const char* name;
        std::function<std::unique_ptr<CSimVComProduct>()> plug;
        std::string error;
    } cases[] = {
        {"no serial port", [] { return nullptr; }, kNoDevice},
        {"only a port of another kind",
         [this] {
             CSimVComProductOptions options = FastVComProduct();
             options.hardwareId = "USB\\VID_0403&PID_6001";
             return Plug(options);
         },
         kNoDevice},
        {"the port is listed but its node has gone",
         [this] {
             bench.bus->RegisterSerialPort(
                 {"gone", "/dev/trelliq-gone", "Trelliq virtual COM (/dev/trelliq-gone)", "USB\\VID_8865&PID_27dd"});
             return nullptr;
         },
         kOpenPort},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const auto product = c.plug();
        NewRecorder();

        ASSERT_EQ(Run(PatternImage(256)), 0);
        EXPECT_EQ(recorder->Messages(), (std::vector<std::string>{c.error, kHandshake, kFailed}));
        if (product != nullptr) {
            EXPECT_EQ(product->MenuCommandsHeard(), 0);
        }
        bench.bus->UnregisterSerialPort("/dev/trelliq-gone");
    }
}

TEST_F(VComUpgradeTest, WaitForTheBootLoaderIsBoundedAndThenLooksOnlyAtTheProductsUsbPort)
{
    CNxVComTimings timings = FastTimings();
    timings.loaderArrivalLimit = 300ms;
    engine.SetTimings(timings);
    for (const bool otherThere : {false, true}) {
        SCOPED_TRACE(otherThere ? "a boot loader is on another USB port" : "no boot loader comes");
        CSimVComProductOptions options = FastVComProduct();
        options.bootLoaderAppears = false;
        std::shared_ptr<CSimHidProduct> other;
        if (otherThere) {
            other = AttachHid(FastBootLoader(), "2-1");
            // Its arrival has come and gone before the job.
            ASSERT_TRUE(WaitUntil([&] { return notices.Heard(NOTICE_ARRIVAL, bench.bus->HidPathAt("2-1")); }));
        }
        const auto product = Plug(options);
        NewRecorder();

        const auto started = std::chrono::steady_clock::now();
        ASSERT_EQ(Run(PatternImage(600)), 0);
        EXPECT_LT(std::chrono::steady_clock::now() - started, 10s);
        EXPECT_EQ(recorder->Messages(), (std::vector<std::string>{kBurnFirmware, kOpenPort, kFailed}));
        if (otherThere) {
            // Not the commanded product: it is left alone.
            EXPECT_EQ(other->OutputReports(), 0);
            EXPECT_EQ(bench.bus->OpenChannelsAt("2-1"), 0);
            bench.bus->Detach("2-1");
        }
    }
}

TEST_F(VComUpgradeTest, ImageGoesIntoTheCommandedProductWhateverElseIsAttached)
{
    // The other product sits on the same hub, enumerated first.
    const std::string otherLocation = "1-4.1";
    CSimHidProductOptions inApplication = FastBootLoader();
    inApplication.powerUpMode = CSimHidProductOptions::Mode::Application;
    const struct {
        const char* name;
        CSimHidProductOptions other;
        int lostAcks;
        int arrivingLater;
    } cases[] = {
        {"a low-speed product in its application", inApplication, 0, 0},
        {"a product in its boot loader", FastBootLoader(), 0, 0},
        {"acknowledgements lost and resent", FastBootLoader(), 3, 0},
        {"another product arrives while the commanded one restarts", FastBootLoader(), 0, 1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::shared_ptr<CSimHidProduct> other;
        if (c.arrivingLater == 0) {
            other = AttachHid(c.other, otherLocation);
        }
        CSimVComProductOptions options = FastVComProduct();
        options.bootDelay = 300ms;
        options.bootLoader.faults.lostChunk = c.lostAcks > 0 ? 5 : 0;
        options.bootLoader.faults.lostCount = c.lostAcks;
        const auto product = Plug(options);
        NewRecorder();
        const std::vector<uint8_t> image = PatternImage(1200);

        ASSERT_TRUE(Start(image));
        if (c.arrivingLater != 0) {
            ASSERT_TRUE(WaitUntil([&] { return product->MenuCommandsHeard() >= 3; }));
            other = AttachHid(c.other, otherLocation);
        }
        ASSERT_EQ(Finish(), 1);
        EXPECT_EQ(recorder->Count(kResend), c.lostAcks);
        EXPECT_EQ(product->BootLoader()->ApplicationFlash(), CSimHidProduct::ExpectedApplicationFlash(image));
        EXPECT_EQ(other->OutputReports(), 0);
        EXPECT_TRUE(other->Jobs().empty());
        EXPECT_EQ(bench.bus->OpenChannelsAt(kLocation), 0);
        EXPECT_EQ(bench.bus->OpenChannelsAt(otherLocation), 0);
        bench.bus->Detach(otherLocation);
    }
}

TEST_F(VComUpgradeTest, CablePulledMidTransferEndsTheJobWithATransferError)
{
    CSimVComProductOptions options = FastVComProduct();
    options.bootLoader.faults.pullCableAtChunk = 10;
    const auto product = Plug(options);

    ASSERT_EQ(Run(PatternImage(1500)), 0);
    EXPECT_EQ(recorder->LastMessages(2), (std::vector<std::string>{kTransfer, kFailed}));
    EXPECT_FALSE(product->BootLoader()->Jobs().at(0).completed);
    EXPECT_EQ(bench.bus->OpenChannelsAt(kLocation), 0);
}

TEST_F(VComUpgradeTest, FailuresOfTheHidPhaseReportTheirOwnTextsInOrder)
{
    const struct {
        const char* name;
        bool paced;
        std::function<void(CSimHidProductOptions&)> setUp;
        std::vector<std::string> ending;
    } cases[] = {
        // The waits that have no limit of the product's own end after the engine's.
        {"silent boot loader",
         false,
         [](CSimHidProductOptions& o) { o.faults.silentAt = Step::Probe; },
         {kBurnFirmware, kTimeout, kFailed}},
        {"paced acknowledgement never comes",
         true,
         [](CSimHidProductOptions& o) {
             o.dataAcks = CSimHidProductOptions::DataAcks::Every;
             o.faults.silentAt = Step::Data;
         },
         {kUpgrading, kTimeout, kTransfer, kFailed}},
        {"image refused",
         false,
         [](CSimHidProductOptions& o) { o.faults.refuseImage = true; },
         {kBurnFirmware, kBadApp, kFailed}},
        {"six lost acknowledgements",
         false,
         [](CSimHidProductOptions& o) {
             o.faults.lostChunk = 3;
             o.faults.lostCount = 6;
         },
         {kResend, kResend, kResend, kResend, kResend, kTransfer, kFailed}},
        {"no final answer",
         false,
         [](CSimHidProductOptions& o) { o.faults.silentAt = Step::Burn; },
         {kBurning, kTimeout, kTransfer, kFailed}},
        {"wrong final answer",
         false,
         [](CSimHidProductOptions& o) { o.faults.wrongCodeAt = Step::Burn; },
         {kBurning, kTransfer, kFailed}},
        {"wrong verification",
         false,
         [](CSimHidProductOptions& o) { o.faults.wrongCodeAt = Step::Verify; },
         {kVerifying, kFlashVerify, kTransfer, kFailed}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        engine.SetWindowsXP(c.paced ? 1 : 0);
        CSimVComProductOptions options = FastVComProduct();
        c.setUp(options.bootLoader);
        const auto product = Plug(options);
        NewRecorder();

        const auto started = std::chrono::steady_clock::now();
        ASSERT_EQ(Run(PatternImage(1000)), 0);
        EXPECT_LT(std::chrono::steady_clock::now() - started, 15s);
        EXPECT_EQ(recorder->LastMessages(c.ending.size()), c.ending);
        EXPECT_EQ(bench.bus->OpenChannelsAt(kLocation), 0);
    }
}

TEST_F(VComUpgradeTest, PacedHostsTakeTheReadyCode7AndWaitForEveryAcknowledgement)
{
    for (const bool paced : {true, false}) {
        SCOPED_TRACE(paced ? "paced host" : "unpaced host");
        engine.SetWindowsXP(paced ? 1 : 0);
        CSimVComProductOptions options = FastVComProduct();
        options.bootLoader.readyCode = '7';
        options.bootLoader.dataAcks = CSimHidProductOptions::DataAcks::Every;
        const auto product = Plug(options);
        NewRecorder();
        const std::vector<uint8_t> image = PatternImage(700);

        ASSERT_EQ(Run(image), paced ? 1 : 0);
        if (paced) {
            EXPECT_EQ(product->BootLoader()->ApplicationFlash(), CSimHidProduct::ExpectedApplicationFlash(image));
        } else {
            // '7' is ignored: nothing else comes.
            EXPECT_EQ(recorder->LastMessages(2), (std::vector<std::string>{kTimeout, kFailed}));
        }
    }
}

TEST_F(VComUpgradeTest, FinalAnswerAfter500MsNeedsNoVerification)
{
    for (const auto burnTime : {100ms, 700ms}) {
        SCOPED_TRACE(std::to_string(burnTime.count()) + " ms burning");
        CSimVComProductOptions options = FastVComProduct();
        options.bootLoader.burnTime = burnTime;
        const auto product = Plug(options);
        NewRecorder();

        ASSERT_EQ(Run(PatternImage(256)), 1);
        EXPECT_EQ(recorder->Said(kVerifying), burnTime < 500ms);
    }
}

TEST_F(VComUpgradeTest, RemovalOfAnyUsbDeviceClosesTheVirtualSerialPort)
{
    // The window registers the USB device class at its start.
    GetDeviceManager().RegisterUsbNotifications();
    AttachHid(FastBootLoader(), "2-1");
    const std::string otherUsbPath = CNxInterfacePath::UsbPathFor("2-1", HID_VENDOR_ID, HID_PRODUCT_ID);
    CSimVComProductOptions options = FastVComProduct();
    options.menuReplies.assign(11, Reply::Silent);
    const auto product = Plug(options);

    ASSERT_TRUE(Start(PatternImage(256)));
    ASSERT_TRUE(WaitUntil([&] { return product->MenuCommandsHeard() >= 1; }));
    bench.bus->Detach("2-1");
    ASSERT_TRUE(WaitUntil([&] { return notices.Heard(NOTICE_REMOVAL, otherUsbPath); }));
    const int heardBeforeRemoval = product->MenuCommandsHeard();

    ASSERT_EQ(Finish(), 0);
    EXPECT_EQ(recorder->Messages(), (std::vector<std::string>{kHandshake, kFailed}));
    // Nothing more went out on the closed port; the attempts ran out all the same.
    EXPECT_LE(product->MenuCommandsHeard(), heardBeforeRemoval + 1);
}

TEST_F(VComUpgradeTest, RemovalOfAnotherHidDeviceLeavesTheBootLoaderPortOpen)
{
    CSimVComProductOptions options = FastVComProduct();
    options.bootLoader.burnTime = 300ms;
    const auto product = Plug(options);
    const std::vector<uint8_t> image = PatternImage(800);

    ASSERT_TRUE(Start(image));
    ASSERT_TRUE(WaitUntil([&] { return recorder->Said(kBurning); }));
    // Another product comes and goes while this one burns its image.
    AttachHid(FastBootLoader(), "2-1");
    const std::string otherPath = bench.bus->HidPathAt("2-1");
    bench.bus->Detach("2-1");
    ASSERT_EQ(Finish(), 1);
    EXPECT_TRUE(notices.Heard(NOTICE_REMOVAL, otherPath));
    EXPECT_EQ(product->BootLoader()->ApplicationFlash(), CSimHidProduct::ExpectedApplicationFlash(image));
}

TEST_F(VComUpgradeTest, NoticesWhileIdleOpenNothing)
{
    const auto product = Plug(FastVComProduct());
    ASSERT_EQ(Run(PatternImage(256)), 1);
    const std::string loaderPath = bench.bus->HidPathAt(kLocation);

    // The arrival of the very interface the last job used, straight and through the pump.
    engine.OnDeviceNotice({NOTICE_ARRIVAL, loaderPath});
    EXPECT_EQ(bench.bus->OpenChannelsAt(kLocation), 0);
    bench.bus->Detach(kLocation);
    AttachHid(FastBootLoader(), kLocation);
    AttachHid(FastBootLoader(), "2-1");
    ASSERT_TRUE(WaitUntil([&] { return notices.Heard(NOTICE_ARRIVAL, bench.bus->HidPathAt("2-1")); }));
    EXPECT_EQ(bench.bus->OpenChannelsAt(kLocation), 0);
    bench.bus->Detach(kLocation);
    bench.bus->Detach("2-1");
}

TEST_F(VComUpgradeTest, StopEndsEveryWaitOfTheJobPromptly)
{
    // The product's own limits: only the stop can end these waits early.
    engine.SetTimings(CNxVComTimings{});
    const struct {
        const char* name;
        std::function<void(CSimVComProductOptions&)> setUp;
        std::function<bool(const CSimVComProduct&)> waiting;
    } cases[] = {
        {"menu answer", [](CSimVComProductOptions& o) { o.menuReplies.assign(11, Reply::Silent); },
         [](const CSimVComProduct& p) { return p.MenuCommandsHeard() >= 1; }},
        {"boot loader arrival", [](CSimVComProductOptions& o) { o.bootLoaderAppears = false; },
         [](const CSimVComProduct& p) { return p.MenuCommandsHeard() >= 3; }},
        {"final answer", [](CSimVComProductOptions& o) { o.bootLoader.burnTime = 30s; },
         [](const CSimVComProduct& p) { return !p.BootLoader()->Jobs().empty(); }},
        // A read the stop cuts short is no lost acknowledgement: nothing is resent.
        {"data acknowledgement", [](CSimVComProductOptions& o) { o.bootLoader.faults.silentAt = Step::Data; },
         [](const CSimVComProduct& p) { return p.BootLoader()->OutputReports() >= 3 + 1; }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        CSimVComProductOptions options = FastVComProduct();
        c.setUp(options);
        const auto product = Plug(options);
        NewRecorder();

        ASSERT_TRUE(Start(PatternImage(256)));
        ASSERT_TRUE(WaitUntil([&] { return c.waiting(*product); }, 20s));
        std::this_thread::sleep_for(20ms);
        const auto stopped = std::chrono::steady_clock::now();
        engine.CancelUpgrade();
        EXPECT_EQ(recorder->WaitForResult(5s), 0);
        EXPECT_LT(std::chrono::steady_clock::now() - stopped, 5s);
        engine.WaitForJob();
        EXPECT_EQ(recorder->Messages().back(), kFailed);
        EXPECT_EQ(recorder->Count(kResend), 0);
        EXPECT_EQ(bench.bus->OpenChannelsAt(kLocation), 0);
    }
}

TEST_F(VComUpgradeTest, ImageCutShortDuringTheJobFailsBeforeItsPaddedBlockGoesOut)
{
    const auto product = Plug(FastVComProduct());
    const std::string path = dir.WriteFile("image.bin", PatternImage(kCutImageSize));
    auto cutting = std::make_unique<CImageCuttingCallback>(path, kCutImageKept);
    CImageCuttingCallback* callback = cutting.get();
    recorder = std::move(cutting);
    ASSERT_EQ(engine.StartUpgrade(path, callback), 1);
    EXPECT_EQ(Finish(), 0);
    EXPECT_TRUE(callback->Cut());
    EXPECT_EQ(recorder->LastMessages(2), (std::vector<std::string>{kTransfer, kFailed}));
    EXPECT_FALSE(CImageCuttingCallback::ReachedTheEnd(recorder->ProgressValues()));
    // The product never got the whole image, so it burnt nothing.
    EXPECT_TRUE(product->BootLoader()->ApplicationFlash().empty());
}
