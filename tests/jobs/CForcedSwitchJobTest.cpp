// The forced switch to high speed against the simulated bus: a product that
// leaves its HID interface and comes back as its high-speed device, the
// failures along the way, other products on the bus, and a switch stopped
// while it waits.
#include <gtest/gtest.h>

#include <memory>
#include <thread>

#include "jobs/CForcedSwitchJob.h"
#include "links/CNxDeviceManager.h"
#include "links/CNxNoticePump.h"
#include "links/CNxPlatform.h"
#include "links/CNxPortLookup.h"
#include "sim/CSimDeviceBus.h"
#include "sim/CSimHidProduct.h"
#include "sim/CSimHighSpeedProduct.h"
#include "tests/jobs/CProductJobRecorder.h"
#include "tests/support/CNoticeLog.h"
#include "tests/support/OpenDescriptors.h"

namespace {

using namespace std::chrono_literals;

constexpr const char* kLocation = "1-4.2";
const std::string kVersionLine = "版本信息: TRELLIQ-SIM BIOS V1.00\r\n";
const std::string kEntering = "准备进入高速升级 ...\r\n";
const std::string kNoAnswer = "设备无响应！！\r\n";

CSimHidProductOptions SwitchingProduct()
{
    CSimHidProductOptions options;
    options.reportInterval = std::chrono::microseconds(0);
    options.highSpeedSwitch = CSimHidProductOptions::HighSpeedSwitch::StayAway;
    return options;
}

class ForcedSwitchJobTest : public ::testing::Test {
protected:
    ForcedSwitchJobTest() : bus(std::make_shared<CSimDeviceBus>())
    {
        GetDeviceManager().Reset();
        CNxPlatform::Install(bus);
        GetDeviceManager().RegisterHidNotifications(nullptr);
        GetDeviceManager().RegisterCustomNotifications(nullptr);
        pump.Start();
        CProductWaits waits;
        waits.answerWait = 3s;
        waits.afterReturn = 50ms;
        waits.returnLimit = 3s;
        job.SetWaits(waits);
    }
    ~ForcedSwitchJobTest() override
    {
        job.Stop();
        pump.Stop();
        for (const char* location : {kLocation, "1-4.3", "1-4.4"}) {
            bus->Detach(location);
        }
        GetDeviceManager().Reset();
        CNxPlatform::Install(nullptr);
    }

    // Plugs a high-speed product in where the switched one left, as the real product comes back.
    std::shared_ptr<CSimHighSpeedProduct> ComeBackAsHighSpeed(const std::string& location = kLocation)
    {
        const auto limit = std::chrono::steady_clock::now() + 5s;
        while (!bus->EnumerateHidInterfaces().empty() && std::chrono::steady_clock::now() < limit) {
            std::this_thread::sleep_for(10ms);
        }
        bus->Detach(location);
        auto product = std::make_shared<CSimHighSpeedProduct>();
        bus->AttachHighSpeed(product, location);
        return product;
    }

    // Plugs product in and waits until its arrival has been handed out: no
    // late notice of it is taken for a return.
    void Attach(std::shared_ptr<CSimHidProduct> product)
    {
        const size_t mark = notices.Mark();
        ASSERT_TRUE(bus->Attach(std::move(product), kLocation));
        ASSERT_TRUE(notices.WaitForArrival(bus->HidPathAt(kLocation), mark, 5s));
    }

    std::shared_ptr<CSimDeviceBus> bus;
    CNxNoticePump pump;
    CNoticeLog notices;
    CProductJobRecorder recorder;
    CForcedSwitchJob job{&recorder};
};

}  // namespace

TEST_F(ForcedSwitchJobTest, TheProductComesBackAsItsHighSpeedInterface)
{
    Attach(std::make_shared<CSimHidProduct>(SwitchingProduct()));
    // Another product on its high-speed interface is there from the start, listed first.
    ASSERT_TRUE(bus->AttachHighSpeed(std::make_shared<CSimHighSpeedProduct>(), "1-4.3"));
    const auto before = OpenDescriptors();
    ASSERT_TRUE(job.Start(""));
    ComeBackAsHighSpeed();
    EXPECT_EQ(recorder.WaitForResult(), CProductJobOutcome::Done);
    EXPECT_EQ(recorder.Texts(), (std::vector<std::string>{kVersionLine, kEntering}));
    std::string expected;
    ASSERT_TRUE(FindCustomDevicePathAt("1-4.2", expected));
    EXPECT_EQ(recorder.HighSpeedPath(), expected);
    EXPECT_FALSE(job.IsRunning());
    EXPECT_EQ(OpenDescriptors(), before);
}

TEST_F(ForcedSwitchJobTest, AnArrivalElsewhereEndsNoWait)
{
    Attach(std::make_shared<CSimHidProduct>(SwitchingProduct()));
    ASSERT_TRUE(job.Start(""));
    const auto limit = std::chrono::steady_clock::now() + 5s;
    while (!bus->EnumerateHidInterfaces().empty() && std::chrono::steady_clock::now() < limit) {
        std::this_thread::sleep_for(10ms);
    }
    // A third product arrives elsewhere before the switched one is back.
    bus->AttachHighSpeed(std::make_shared<CSimHighSpeedProduct>(), "1-4.4");
    std::this_thread::sleep_for(300ms);
    EXPECT_TRUE(job.IsRunning());
    ComeBackAsHighSpeed();
    EXPECT_EQ(recorder.WaitForResult(), CProductJobOutcome::Done);
    std::string expected;
    ASSERT_TRUE(FindCustomDevicePathAt("1-4.2", expected));
    EXPECT_EQ(recorder.HighSpeedPath(), expected);
}

TEST_F(ForcedSwitchJobTest, FailuresAreToldAsTheSystemsLines)
{
    struct Case {
        const char* name;
        std::optional<CSimHidFaults::Step> silentAt;  // none: answers but never comes back
        bool answersOtherCode;
        std::vector<std::string> lines;
    };
    const Case cases[] = {
        {"no bios version", CSimHidFaults::Step::Version, false, {"获取BIOS版本失败！！\r\n"}},
        {"no answer to the switch", CSimHidFaults::Step::HighSpeed, false, {kVersionLine, kNoAnswer}},
        {"never comes back", std::nullopt, false, {kVersionLine, kEntering, kNoAnswer}},
        // Another answer to the switch is not told, and the switch still waits for the return.
        {"another answer, never back", std::nullopt, true, {kVersionLine, kNoAnswer}},
    };
    CProductWaits waits = job.GetWaits();
    waits.answerWait = 300ms;
    waits.returnLimit = 500ms;
    job.SetWaits(waits);
    for (const Case& row : cases) {
        SCOPED_TRACE(row.name);
        CSimHidProductOptions options = SwitchingProduct();
        options.faults.silentAt = row.silentAt;
        if (row.answersOtherCode) {
            options.faults.wrongCodeAt = CSimHidFaults::Step::HighSpeed;
        }
        Attach(std::make_shared<CSimHidProduct>(options));
        recorder.Clear();
        ASSERT_TRUE(job.Start(""));
        EXPECT_EQ(recorder.WaitForResult(), CProductJobOutcome::Failed);
        EXPECT_EQ(recorder.Texts(), row.lines);
        EXPECT_TRUE(recorder.HighSpeedPath().empty());
        bus->Detach(kLocation);
    }
}

TEST_F(ForcedSwitchJobTest, WithoutALowSpeedProductNothingIsSent)
{
    ASSERT_TRUE(bus->AttachHighSpeed(std::make_shared<CSimHighSpeedProduct>(), "1-4.3"));
    ASSERT_TRUE(job.Start(""));
    EXPECT_EQ(recorder.WaitForResult(), CProductJobOutcome::NotOpened);
    EXPECT_TRUE(recorder.Texts().empty());
    EXPECT_NE(job.OpenFailure().kind, CNxFailureReason::Kind::None);
}

TEST_F(ForcedSwitchJobTest, DestroyingASwitchThatWaitsForTheReturnStopsIt)
{
    Attach(std::make_shared<CSimHidProduct>(SwitchingProduct()));
    CProductWaits waits = job.GetWaits();
    waits.returnLimit = 60s;
    CProductJobRecorder own;
    auto waiting = std::make_unique<CForcedSwitchJob>(&own);
    waiting->SetWaits(waits);
    const auto before = OpenDescriptors();
    ASSERT_TRUE(waiting->Start(""));
    const auto limit = std::chrono::steady_clock::now() + 5s;
    while (own.Texts().size() < 2 && std::chrono::steady_clock::now() < limit) {
        std::this_thread::sleep_for(10ms);
    }
    ASSERT_EQ(own.Texts(), (std::vector<std::string>{kVersionLine, kEntering}));
    const auto stopping = std::chrono::steady_clock::now();
    waiting.reset();
    EXPECT_LT(std::chrono::steady_clock::now() - stopping, 5s);
    EXPECT_EQ(own.Results(), 1);
    EXPECT_EQ(own.WaitForResult(0ms), CProductJobOutcome::Stopped);
    EXPECT_EQ(own.Texts().size(), 2u);
    EXPECT_EQ(OpenDescriptors(), before);
}
