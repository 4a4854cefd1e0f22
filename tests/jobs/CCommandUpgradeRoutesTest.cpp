#include "jobs/CCommandUpgradeRoutes.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "jobs/CCommandUpgradeEngines.h"
#include "sim/CSimRX4400Product.h"
#include "sim/CSimTQ19xxProduct.h"
#include "sim/CSimZP714Product.h"
#include "tests/support/CRecordingCallback.h"
#include "tests/support/TempDir.h"

namespace {

using Engine = CCommandUpgradeRoutes::Engine;

// The simulated products keep their real pauses: a few seconds a job.
constexpr auto kJobLimit = std::chrono::seconds(60);

std::vector<uint8_t> Pattern(size_t size)
{
    std::vector<uint8_t> bytes(size);
    for (size_t index = 0; index < size; ++index) {
        bytes[index] = static_cast<uint8_t>(index * 7 + 3);
    }
    return bytes;
}

std::unique_ptr<CSimCommandProduct> Tq1910()
{
    CSimTQ19xxOptions options;
    options.family = CSimTQ19xxOptions::Family::TQ1910;
    return std::make_unique<CSimTQ19xxProduct>(options);
}

// Which engine a set holds is busy: the one a start went to, while its job runs.
std::vector<Engine> BusyEngines(CCommandUpgradeEngines& engines)
{
    std::vector<Engine> busy;
    const std::pair<Engine, CNxUpgradeUtil*> all[] = {{Engine::TQ19xx, &engines.TQ19xx()},
                                                      {Engine::RX4400, &engines.RX4400()},
                                                      {Engine::ZP714, &engines.ZP714()},
                                                      {Engine::VirtualCom, &engines.VirtualCom()}};
    for (const auto& [kind, engine] : all) {
        if (engine->IsBusy() != 0) {
            busy.push_back(kind);
        }
    }
    return busy;
}

}  // namespace

// Every pair of the command-upgrade window: the serial families run their
// command upgrade into a simulated product of their own family, the USB
// families go to the virtual-COM engine, and the pairs the window does not
// offer are refused with its text and start nothing.
TEST(CommandUpgradeRoutesTest, EachFamilyAndLinkStartsItsEngineOrIsRefused)
{
    TempDir dir;
    const std::vector<uint8_t> bytes = Pattern(700);
    const std::string image = dir.WriteFile("image.bin", bytes);
    struct Row {
        CProductFamily family;
        CJobLink link;
        Engine engine;
        int mode;
        const char* refusal;
        std::unique_ptr<CSimCommandProduct> (*product)();
    };
    const Row rows[] = {
        {CProductFamily::TQ1900, CJobLink::Serial, Engine::TQ19xx, 0, nullptr,
         [] { return std::unique_ptr<CSimCommandProduct>(std::make_unique<CSimTQ19xxProduct>()); }},
        {CProductFamily::TQ1910, CJobLink::Serial, Engine::TQ19xx, 3, nullptr, Tq1910},
        {CProductFamily::TQ8100, CJobLink::Serial, Engine::None, 0, "不支持！", nullptr},
        {CProductFamily::RX4400, CJobLink::Serial, Engine::RX4400, CNxUpgradeUtil::kJobCommand, nullptr,
         [] { return std::unique_ptr<CSimCommandProduct>(std::make_unique<CSimRX4400Product>()); }},
        {CProductFamily::ZP714, CJobLink::Serial, Engine::ZP714, 0, nullptr,
         [] { return std::unique_ptr<CSimCommandProduct>(std::make_unique<CSimZP714Product>()); }},
        {CProductFamily::TQ1900, CJobLink::UsbLow, Engine::VirtualCom, 0, nullptr, nullptr},
        {CProductFamily::TQ1910, CJobLink::UsbLow, Engine::VirtualCom, 0, nullptr, nullptr},
        {CProductFamily::TQ8100, CJobLink::UsbLow, Engine::VirtualCom, 0, nullptr, nullptr},
        {CProductFamily::RX4400, CJobLink::UsbLow, Engine::None, 0, "不支持！", nullptr},
        {CProductFamily::ZP714, CJobLink::UsbLow, Engine::None, 0, "不支持！", nullptr},
    };
    EXPECT_EQ(CCommandUpgradeRoutes::Routes().size(), std::size(rows)) << "a pair the table has and the test does not";

    // Every row's job runs at once, each with engines and a product of its own.
    struct Run {
        const Row* row;
        std::unique_ptr<CSimCommandProduct> product;
        std::unique_ptr<CCommandUpgradeEngines> engines = std::make_unique<CCommandUpgradeEngines>();
        CRecordingCallback callback;
    };
    std::vector<std::unique_ptr<Run>> runs;
    for (const Row& row : rows) {
        const std::string name = std::string(CCommandUpgradeRoutes::NameOf(row.family)) +
                                 (row.link == CJobLink::Serial ? " serial" : " usb");
        SCOPED_TRACE(name);
        const CCommandUpgradeRoutes::Route* route = CCommandUpgradeRoutes::Find(row.family, row.link);
        ASSERT_NE(route, nullptr);
        EXPECT_EQ(route->engine, row.engine);
        EXPECT_EQ(route->IsRefused(), row.engine == Engine::None);
        EXPECT_EQ(route->refusal == nullptr ? std::string() : std::string(route->refusal),
                  row.refusal == nullptr ? std::string() : std::string(row.refusal));

        auto run = std::make_unique<Run>();
        run->row = &row;
        CJobRequest request;
        request.link = row.link;
        request.product = row.family;
        request.jobKind = CNxUpgradeUtil::kJobCommand;
        request.imagePath = image;
        if (row.product != nullptr) {
            run->product = row.product();
            ASSERT_FALSE(run->product->PortPath().empty());
            request.port = run->product->PortPath();
        }
        const int started = run->engines->Start(*route, request, &run->callback);
        if (row.engine == Engine::None) {
            EXPECT_EQ(started, 0);
            EXPECT_TRUE(BusyEngines(*run->engines).empty());
            EXPECT_TRUE(run->callback.Events().empty());
            EXPECT_EQ(run->engines->EngineFor(*route), nullptr);
            continue;
        }
        ASSERT_EQ(started, 1);
        const std::vector<Engine> busy = BusyEngines(*run->engines);
        // With no virtual serial port on this machine the virtual-COM job may have ended already.
        if (row.engine != Engine::VirtualCom || !busy.empty()) {
            EXPECT_EQ(busy, std::vector<Engine>{row.engine});
        }
        if (row.engine == Engine::TQ19xx) {
            EXPECT_EQ(run->engines->TQ19xx().GetCommandMode(), row.mode);
        }
        runs.push_back(std::move(run));
    }
    for (const auto& run : runs) {
        const Row& row = *run->row;
        SCOPED_TRACE(CCommandUpgradeRoutes::NameOf(row.family));
        const int result = run->callback.WaitForResult(kJobLimit);
        if (run->product == nullptr) {
            // No product shows a virtual serial port here: the virtual-COM engine tells so and fails.
            EXPECT_EQ(result, 0);
            EXPECT_FALSE(run->callback.Messages().empty());
            continue;
        }
        // The route's mode or job kind is the one the family's boot loader follows to the end.
        EXPECT_EQ(result, 1);
        EXPECT_EQ(run->product->ApplicationFlash(), CSimCommandProduct::ExpectedFlash(bytes));
    }
}

TEST(CommandUpgradeRoutesTest, CommandLineNamesAreTakenInAnyCase)
{
    const struct {
        const char* typed;
        std::optional<CProductFamily> family;
    } families[] = {
        {"1900", CProductFamily::TQ1900}, {"1910", CProductFamily::TQ1910},
        {"8100", CProductFamily::TQ8100}, {"RX44", CProductFamily::RX4400},
        {"zp71", CProductFamily::ZP714},  {"Zp71", CProductFamily::ZP714},
        {"1920", std::nullopt},           {"", std::nullopt},
        {"rx4400", std::nullopt},
    };
    for (const auto& row : families) {
        EXPECT_EQ(CCommandUpgradeRoutes::FamilyNamed(row.typed), row.family) << row.typed;
    }
    const struct {
        const char* typed;
        std::optional<CJobLink> link;
    } links[] = {
        {"serial", CJobLink::Serial},
        {"USB", CJobLink::UsbLow},
        {"usb-low", std::nullopt},
        {"usb-high", std::nullopt},
    };
    for (const auto& row : links) {
        EXPECT_EQ(CCommandUpgradeRoutes::LinkNamed(row.typed), row.link) << row.typed;
    }
    // The high-speed link and the plain jobs have no command upgrade.
    EXPECT_EQ(CCommandUpgradeRoutes::Find(CProductFamily::TQ1900, CJobLink::UsbHigh), nullptr);
    EXPECT_EQ(CCommandUpgradeRoutes::Find(CProductFamily::None, CJobLink::Serial), nullptr);
    EXPECT_EQ(CCommandUpgradeRoutes::FamilyNames(), "1900, 1910, 8100, rx44, zp71");
}

// A command job over the virtual serial port is recorded as "usb", any other
// USB low-speed job as "usb-low": the history tells the two links apart.
TEST(CommandUpgradeRoutesTest, RequestsNameTheirLinkAndKindInTheRecord)
{
    const struct {
        CJobLink link;
        CProductFamily family;
        int jobKind;
        const char* linkName;
        const char* kindName;
    } rows[] = {
        {CJobLink::Serial, CProductFamily::None, CNxUpgradeUtil::kJobLoader, "serial", "loader"},
        {CJobLink::UsbLow, CProductFamily::None, CNxUpgradeUtil::kJobApp, "usb-low", "app"},
        {CJobLink::UsbHigh, CProductFamily::None, CNxUpgradeUtil::kJobApp, "usb-high", "app"},
        {CJobLink::Serial, CProductFamily::RX4400, CNxUpgradeUtil::kJobCommand, "serial", "command"},
        {CJobLink::UsbLow, CProductFamily::TQ8100, CNxUpgradeUtil::kJobCommand, "usb", "command"},
    };
    for (const auto& row : rows) {
        CJobRequest request;
        request.link = row.link;
        request.product = row.family;
        request.jobKind = row.jobKind;
        request.imagePath = "/images/app.bin";
        const CJobRecord record = request.Record("/dev/ttyUSB0");
        EXPECT_EQ(record.link, row.linkName);
        EXPECT_EQ(record.jobKind, row.kindName);
        EXPECT_EQ(record.interfacePath, "/dev/ttyUSB0");
        EXPECT_EQ(record.imagePath, "/images/app.bin");
    }
}
