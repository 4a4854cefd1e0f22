// The version query against the simulated products: over a serial product on
// a pseudo-terminal and over the HID bus, each firmware, the product's
// answers and silences, and a query stopped while it waits.
#include <gtest/gtest.h>

#include <memory>
#include <thread>

#include "jobs/CVersionQueryJob.h"
#include "links/CNxDeviceManager.h"
#include "links/CNxNoticePump.h"
#include "links/CNxPlatform.h"
#include "sim/CSimDeviceBus.h"
#include "sim/CSimHidProduct.h"
#include "sim/CSimSerialBootLoader.h"
#include "tests/jobs/CProductJobRecorder.h"
#include "tests/support/CNoticeLog.h"
#include "tests/support/OpenDescriptors.h"

namespace {

using namespace std::chrono_literals;
using Firmware = CVersionQueryJob::Firmware;
using Link = CVersionQueryJob::Link;

// Longer than the product's own 2 s: a busy test machine must not lose an answer.
CProductWaits FastWaits()
{
    CProductWaits waits;
    waits.answerWait = 3s;
    waits.afterReturn = 50ms;
    waits.returnLimit = 3s;
    return waits;
}

CSimHidProductOptions FastHidProduct()
{
    CSimHidProductOptions options;
    options.reportInterval = std::chrono::microseconds(0);
    options.restartDelay = 100ms;
    return options;
}

class VersionQueryJobTest : public ::testing::Test {
protected:
    VersionQueryJobTest() : bus(std::make_shared<CSimDeviceBus>())
    {
        GetDeviceManager().Reset();
        CNxPlatform::Install(bus);
        GetDeviceManager().RegisterHidNotifications(nullptr);
        pump.Start();
        job.SetWaits(FastWaits());
    }
    ~VersionQueryJobTest() override
    {
        job.Stop();
        pump.Stop();
        bus->Detach(kLocation);
        GetDeviceManager().Reset();
        CNxPlatform::Install(nullptr);
    }

    CProductJobOutcome Query(const CVersionQueryJob::Request& request)
    {
        EXPECT_TRUE(job.Start(request));
        const std::optional<CProductJobOutcome> outcome = recorder.WaitForResult();
        EXPECT_TRUE(outcome.has_value());
        return outcome.value_or(CProductJobOutcome::Stopped);
    }

    static constexpr const char* kLocation = "1-4.2";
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
    CVersionQueryJob job{&recorder};
};

}  // namespace

TEST_F(VersionQueryJobTest, SerialQueryReadsTheVersionLineOrSaysWhyNot)
{
    struct Case {
        const char* name;
        Firmware firmware;
        const char* productText;  // null: nothing answers on the port
        CProductJobOutcome outcome;
        std::vector<std::string> texts;
    };
    const Case cases[] = {
        {"loader asks the bios",
         Firmware::Loader,
         "TRELLIQ-SIM BIOS V1.00",
         CProductJobOutcome::Done,
         {"version: TRELLIQ-SIM BIOS V1.00"}},
        {"app asks the loader",
         Firmware::App,
         "TRELLIQ-SIM LOADER V2.10",
         CProductJobOutcome::Done,
         {"version: TRELLIQ-SIM LOADER V2.10"}},
        {"unexpected line", Firmware::Loader, "HELLO", CProductJobOutcome::Failed, {"problem: 串口获取版本失败！！"}},
        {"silent, loader", Firmware::Loader, nullptr, CProductJobOutcome::Failed, {"problem: 获取BIOS版本失败！！"}},
        {"silent, app", Firmware::App, nullptr, CProductJobOutcome::Failed, {"problem: 获取Loader版本失败！！"}},
    };
    for (const Case& row : cases) {
        SCOPED_TRACE(row.name);
        CSimBootLoaderOptions options;
        options.versionText = row.productText != nullptr ? row.productText : "";
        if (row.productText == nullptr) {
            options.faults.silentAt = CSimSerialFaults::Step::Probe;
        }
        if (row.productText == nullptr && row.firmware == Firmware::Loader) {
            options.faults.silentAt = CSimSerialFaults::Step::Version;
        }
        CSimSerialBootLoader product(options);
        // The bench opens only the ports it lists.
        bus->RegisterSerialPort({"ttySIM0", product.PortPath(), "Simulated serial product", "SIM\\SERIAL"});
        recorder.Clear();
        EXPECT_EQ(Query({Link::Serial, row.firmware, product.PortPath()}), row.outcome);
        bus->UnregisterSerialPort(product.PortPath());
        // Trailing spaces or line ends are the product's, left as they came.
        std::vector<std::string> texts = recorder.Texts();
        for (std::string& text : texts) {
            while (!text.empty() && (text.back() == '\n' || text.back() == '\r' || text.back() == ' ')) {
                text.pop_back();
            }
        }
        EXPECT_EQ(texts, row.texts);
    }
}

TEST_F(VersionQueryJobTest, SerialQueryOnAPortThatDoesNotOpen)
{
    // As the window does: the sends go nowhere and the wait runs out.
    CProductWaits waits = FastWaits();
    waits.answerWait = 200ms;
    job.SetWaits(waits);
    EXPECT_EQ(Query({Link::Serial, Firmware::Loader, "/dev/trelliq-no-such-port"}), CProductJobOutcome::Failed);
    EXPECT_EQ(recorder.Texts(), std::vector<std::string>{"problem: 获取BIOS版本失败！！"});

    // Asked to end at once, it says why the port did not open.
    recorder.Clear();
    CVersionQueryJob::Request request{Link::Serial, Firmware::Loader, "/dev/trelliq-no-such-port"};
    request.endIfUnopened = true;
    EXPECT_EQ(Query(request), CProductJobOutcome::NotOpened);
    EXPECT_TRUE(recorder.Texts().empty());
    EXPECT_NE(job.OpenFailure().kind, CNxFailureReason::Kind::None);
}

TEST_F(VersionQueryJobTest, HidQueryAsksForTheVersionOfWhatWouldUpgrade)
{
    struct Case {
        const char* name;
        Firmware firmware;
        bool inLoader;
        bool silentAfterRestart;
        CProductJobOutcome outcome;
        std::vector<std::string> texts;
        CSimHidProduct::Mode modeAfter;
    };
    const Case cases[] = {
        {"loader asks the bios",
         Firmware::Loader,
         false,
         false,
         CProductJobOutcome::Done,
         {"version: TRELLIQ-SIM BIOS V1.00"},
         CSimHidProduct::Mode::Application},
        {"app restarts into the loader",
         Firmware::App,
         false,
         false,
         CProductJobOutcome::Done,
         {"version: TRELLIQ-SIM LOADER V1.00"},
         CSimHidProduct::Mode::BootLoader},
        {"app, already in the loader",
         Firmware::App,
         true,
         false,
         CProductJobOutcome::Done,
         {"version: TRELLIQ-SIM LOADER V1.00"},
         CSimHidProduct::Mode::BootLoader},
        {"app, no answer after the restart",
         Firmware::App,
         false,
         true,
         CProductJobOutcome::Failed,
         {"problem: 获取Loader版本失败！！"},
         CSimHidProduct::Mode::BootLoader},
    };
    for (const Case& row : cases) {
        SCOPED_TRACE(row.name);
        CSimHidProductOptions options = FastHidProduct();
        options.powerUpMode = row.inLoader ? CSimHidProductOptions::Mode::BootLoader
                                           : CSimHidProductOptions::Mode::Application;
        if (row.silentAfterRestart) {
            options.faults.silentAt = CSimHidFaults::Step::Ready;
        }
        auto product = std::make_shared<CSimHidProduct>(options);
        Attach(product);
        recorder.Clear();
        const auto before = OpenDescriptors();
        EXPECT_EQ(Query({Link::UsbLow, row.firmware, ""}), row.outcome);
        EXPECT_EQ(recorder.Texts(), row.texts);
        EXPECT_EQ(product->CurrentMode(), row.modeAfter);
        // Its port is closed at its end.
        EXPECT_EQ(OpenDescriptors(), before);
        bus->Detach(kLocation);
    }
}

TEST_F(VersionQueryJobTest, HidQueryWithoutAProductEndsAtOnceAndSilently)
{
    EXPECT_EQ(Query({Link::UsbLow, Firmware::Loader, ""}), CProductJobOutcome::NotOpened);
    EXPECT_TRUE(recorder.Texts().empty());
    EXPECT_NE(job.OpenFailure().kind, CNxFailureReason::Kind::None);
}

TEST_F(VersionQueryJobTest, ReportTextIsCutAtTheEndOfTheReport)
{
    // A length byte larger than the report holds: only the 30 text bytes there are taken.
    CSimHidProductOptions options = FastHidProduct();
    options.versionText = std::string(40, 'V');
    auto product = std::make_shared<CSimHidProduct>(options);
    Attach(product);
    EXPECT_EQ(Query({Link::UsbLow, Firmware::Loader, ""}), CProductJobOutcome::Done);
    ASSERT_EQ(recorder.Texts().size(), 1u);
    EXPECT_EQ(recorder.Texts().front(), "version: " + std::string(30, 'V'));
}

TEST_F(VersionQueryJobTest, DestroyingAQueryThatWaitsForTheProductStopsIt)
{
    // The product never comes back after its restart, and the limit is long.
    CSimHidProductOptions options = FastHidProduct();
    options.highSpeedSwitch = CSimHidProductOptions::HighSpeedSwitch::StayAway;
    options.restartDelay = 60s;
    auto product = std::make_shared<CSimHidProduct>(options);
    Attach(product);
    CProductWaits waits = FastWaits();
    waits.returnLimit = 60s;
    const auto before = OpenDescriptors();
    CProductJobRecorder own;
    auto query = std::make_unique<CVersionQueryJob>(&own);
    query->SetWaits(waits);
    ASSERT_TRUE(query->Start({Link::UsbLow, Firmware::App, ""}));
    // Past the first answer: the product has been told to restart.
    std::this_thread::sleep_for(500ms);
    EXPECT_TRUE(query->IsRunning());
    const auto stopping = std::chrono::steady_clock::now();
    query.reset();
    EXPECT_LT(std::chrono::steady_clock::now() - stopping, 5s);
    EXPECT_EQ(own.Results(), 1);
    EXPECT_EQ(own.WaitForResult(0ms), CProductJobOutcome::Stopped);
    EXPECT_TRUE(own.Texts().empty());
    EXPECT_EQ(OpenDescriptors(), before);
}
