#include "jobs/CNxStationBoard.h"

#include <gtest/gtest.h>

#include <cctype>
#include <chrono>
#include <optional>
#include <thread>
#include <string>
#include <vector>

#include "links/CNxInterfacePath.h"

namespace {

// What the board asked of its owner, in order.
class CStationLog : public CNxStationOwner {
public:
    void OnStationConnected(int station) override { events.push_back("connected " + std::to_string(station)); }
    void OnStationFreed(int station) override { events.push_back("freed " + std::to_string(station)); }
    bool OnStartStation(int station, const std::string& devicePath, CNxStationLink link) override
    {
        events.push_back("start " + std::to_string(station) + (link == CNxStationLink::UsbHigh ? " high " : " low ") +
                         devicePath);
        started.push_back(station);
        return !refuses;
    }

    std::vector<std::string> events;
    std::vector<int> started;
    bool refuses = false;
};

std::string HighSpeedPath(int port)
{
    return CNxInterfacePath::VendorInterfacePathFor("1-4." + std::to_string(port) + ":1.0", 0x8865, 0x8857);
}

std::string ProductHidPath(int port)
{
    return CNxInterfacePath::HidPathFor("1-4." + std::to_string(port) + ":1.0", 0x8865, 0x8856);
}

DeviceNotice Arrival(const std::string& path)
{
    return {NOTICE_ARRIVAL, path};
}

DeviceNotice Removal(const std::string& path)
{
    return {NOTICE_REMOVAL, path};
}

}  // namespace

// Which arrival starts whom: four products arrive one after another under each count.
TEST(CNxStationBoardTest, AutoBurnCountDecidesWhichArrivalStartsTheReadyStations)
{
    const struct {
        int count;
        // The stations started after each of the four arrivals.
        std::vector<std::vector<int>> startedAfter;
    } cases[] = {
        {0, {{0}, {0, 1}, {0, 1, 2}, {0, 1, 2, 3}}}, {1, {{0}, {0}, {0}, {0}}},       {2, {{}, {0, 1}, {0, 1}, {0, 1}}},
        {3, {{}, {}, {0, 1, 2}, {0, 1, 2}}},         {4, {{}, {}, {}, {0, 1, 2, 3}}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE("count " + std::to_string(c.count));
        CStationLog owner;
        CNxStationBoard board(4, &owner);
        board.SetLink(CNxStationLink::UsbHigh);
        board.SetAutoBurnCount(c.count);
        for (int arrival = 0; arrival < 4; ++arrival) {
            EXPECT_EQ(board.Arrive(HighSpeedPath(arrival + 1)), arrival);
            EXPECT_EQ(owner.started, c.startedAfter[static_cast<size_t>(arrival)]) << "after arrival " << arrival;
        }
        // The Upgrade command starts whoever is still waiting, and nobody twice.
        EXPECT_EQ(board.UpgradeReady(), 4 - static_cast<int>(c.startedAfter.back().size()));
        EXPECT_EQ(owner.started.size(), 4U);
        EXPECT_EQ(board.UpgradeReady(), 0);
    }
}

TEST(CNxStationBoardTest, OnlyTheProductsInterfacesTakeAStationAndOnlyTheChosenLinksStart)
{
    CStationLog owner;
    CNxStationBoard board(4, &owner);
    board.SetLink(CNxStationLink::UsbLow);
    board.SetAutoBurnCount(CNxStationBoard::kBurnEveryArrival);
    const std::string mouse = CNxInterfacePath::HidPathFor("1-4.3:1.0", 0x046D, 0xC077);
    const std::string keyboard = CNxInterfacePath::HidPathFor("1-4.5:1.0", 0x8865, 0x1234);
    const std::string lowerCaseIds = "hid:1-4.4:1.0#vid_8865&pid_8856#{4d1e55b2-f16f-11cf-88cb-001111000030}";
    board.OnDeviceNotice(Arrival(mouse));
    board.OnDeviceNotice(Arrival(HighSpeedPath(1)));
    board.OnDeviceNotice(Arrival(keyboard));
    board.OnDeviceNotice(Arrival(lowerCaseIds));
    board.OnDeviceNotice(Arrival(ProductHidPath(2)));
    // The mouse and the keyboard take no station; the products take theirs in order of arrival,
    // and only those of the chosen link's class start.
    EXPECT_EQ(owner.events, (std::vector<std::string>{"connected 0", "connected 1", "start 1 low " + lowerCaseIds,
                                                      "connected 2", "start 2 low " + ProductHidPath(2)}));
    EXPECT_EQ(board.Station(0).m_strInterfaceClass, CUSTOM_CLASS_GUID);
    EXPECT_EQ(board.Station(3).m_bConnected, 0);
    EXPECT_EQ(board.Remove(mouse), -1);

    // On the other link only the high-speed product is ready; nobody starts twice.
    board.SetLink(CNxStationLink::UsbHigh);
    EXPECT_EQ(board.UpgradeReady(), 1);
    EXPECT_EQ(owner.started, (std::vector<int>{1, 2, 0}));
    board.SetLink(CNxStationLink::UsbLow);
    EXPECT_EQ(board.UpgradeReady(), 0);
    // No link chosen: nothing starts.
    board.JobEnded(0, 1);
    board.Remove(HighSpeedPath(1));
    board.SetLink(CNxStationLink::None);
    board.Arrive(HighSpeedPath(1));
    EXPECT_EQ(board.UpgradeReady(), 0);
    EXPECT_EQ(owner.started.size(), 3U);
}

TEST(CNxStationBoardTest, HighSpeedInterfacesTakeAStationByTheHighSpeedIdentity)
{
    const auto path = [](const char* location, uint16_t productId) {
        return CNxInterfacePath::VendorInterfacePathFor(location, 0x8865, productId);
    };
    const struct {
        const char* identity;
        std::string devicePath;
        bool takes;
    } cases[] = {
        {"8865", path("1-4.1:1.0", 0x8857), true},
        {"8865", CNxInterfacePath::VendorInterfacePathFor("1-4.1:1.0", 0x1234, 0x8857), false},
        {"8865:8857", path("1-4.1:1.0", 0x8858), false},
        {"8865:8857:1", path("1-4.1:1.1", 0x8857), true},
        {"8865:8857:1", path("1-4.1:1.0", 0x8857), false},
        {"8865::2", path("1-4.1:1.2", 0x9999), true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.identity) + " " + c.devicePath);
        CStationLog owner;
        CNxStationBoard board(1, &owner);
        const std::optional<CNxCustomInterfaceIdentity> identity = CNxCustomInterfaceIdentity::Parse(c.identity);
        ASSERT_TRUE(identity.has_value());
        board.SetHighSpeedIdentity(*identity);
        EXPECT_EQ(board.Arrive(c.devicePath), c.takes ? 0 : -1);
    }
}

TEST(CNxStationBoardTest, InterfacesPresentAtTheStartTakeStationsInPortOrder)
{
    CStationLog owner;
    CNxStationBoard board(5, &owner);
    board.SetLink(CNxStationLink::UsbLow);
    board.SetAutoBurnCount(2);
    const std::string mouse = CNxInterfacePath::HidPathFor("1-1:1.0", 0x046D, 0xC077);
    const auto hid = [](const std::string& location) { return CNxInterfacePath::HidPathFor(location, 0x8865, 0x8856); };
    board.ArrivePresent({hid("2-1:1.0"), hid("1-4.10:1.0"), mouse, hid("1-10.1:1.0"), hid("1-4.2:1.0")});
    const std::vector<std::string> expected = {hid("1-4.2:1.0"), hid("1-4.10:1.0"), hid("1-10.1:1.0"), hid("2-1:1.0")};
    for (size_t station = 0; station < expected.size(); ++station) {
        EXPECT_EQ(board.Station(static_cast<int>(station)).m_strDevicePath, expected[station]);
    }
    // As if they had just arrived: the second one's arrival started the first two.
    EXPECT_EQ(owner.started, (std::vector<int>{0, 1}));
    EXPECT_EQ(board.Station(4).m_bConnected, 0);
}

// A product's removal and return as the board hears them, with the job's end
// among them, and what becomes of its station.
TEST(CNxStationBoardTest, AProductRestartingIntoItsNewApplicationIsNeitherANewProductNorANewJob)
{
    using namespace std::chrono_literals;
    enum class Step { Result, Removal, Arrival };
    const struct {
        const char* name;
        CNxStationLink link;
        int result;
        std::chrono::milliseconds allowance;
        std::vector<Step> steps;
        bool keepsStation;  // the same station holds the product, started, with no second job
    } cases[] = {
        {"after its result", CNxStationLink::UsbLow, 1, 1h, {Step::Result, Step::Removal, Step::Arrival}, true},
        {"before its result", CNxStationLink::UsbLow, 1, 1h, {Step::Removal, Step::Result, Step::Arrival}, true},
        {"later than the allowance",
         CNxStationLink::UsbLow,
         1,
         0ms,
         {Step::Result, Step::Removal, Step::Arrival},
         false},
        {"away longer than the allowance",
         CNxStationLink::UsbLow,
         1,
         0ms,
         {Step::Removal, Step::Result, Step::Arrival},
         false},
        {"after a failed job", CNxStationLink::UsbLow, 0, 1h, {Step::Result, Step::Removal, Step::Arrival}, false},
        {"away when its job failed",
         CNxStationLink::UsbLow,
         0,
         1h,
         {Step::Removal, Step::Result, Step::Arrival},
         false},
        {"at high speed", CNxStationLink::UsbHigh, 1, 1h, {Step::Result, Step::Removal, Step::Arrival}, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        CStationLog owner;
        CNxStationBoard board(2, &owner);
        board.SetLink(c.link);
        board.SetTimings(CNxStationTimings{c.allowance});
        const std::string product = c.link == CNxStationLink::UsbLow ? ProductHidPath(1) : HighSpeedPath(1);
        ASSERT_EQ(board.Arrive(product), 0);
        ASSERT_EQ(owner.started, std::vector<int>{0});
        for (const Step step : c.steps) {
            if (step == Step::Result) {
                board.JobEnded(0, c.result);
            } else if (step == Step::Removal) {
                board.Remove(product);
            } else {
                board.Arrive(product);
            }
        }
        const CNxStation& station = board.Station(0);
        EXPECT_EQ(station.m_bConnected, 1);
        EXPECT_EQ(station.m_bJobRunning, c.keepsStation ? 0 : 1);
        if (c.keepsStation) {
            EXPECT_EQ(owner.events,
                      (std::vector<std::string>{"connected 0", "start 0" + std::string(" low ") + product}));
            EXPECT_EQ(station.m_nLastResult, 1);
            EXPECT_EQ(station.m_bAway, 0);
            // Its restart is over: the operator unplugging it frees the station, and the next product there starts.
            EXPECT_EQ(board.Remove(product), 0);
            EXPECT_EQ(station.m_bConnected, 0);
            EXPECT_EQ(board.Arrive(product), 0);
        } else {
            EXPECT_EQ(owner.events.at(2), "freed 0");
        }
        EXPECT_EQ(owner.started, (std::vector<int>{0, 0}));
        EXPECT_FALSE(board.NextRestartDeadline().has_value());
    }
}

TEST(CNxStationBoardTest, ARestartingProductThatStaysAwayFreesItsStationAtItsDeadline)
{
    using namespace std::chrono_literals;
    CStationLog owner;
    CNxStationBoard board(2, &owner);
    board.SetLink(CNxStationLink::UsbLow);
    board.SetTimings(CNxStationTimings{50ms});
    board.Arrive(ProductHidPath(1));
    board.JobEnded(0, 1);
    board.Remove(ProductHidPath(1));
    // Away and awaited: another product goes to the next station meanwhile.
    EXPECT_EQ(board.Station(0).m_bConnected, 1);
    EXPECT_EQ(board.Arrive(ProductHidPath(2)), 1);
    const std::optional<CNxStationBoard::Clock::time_point> deadline = board.NextRestartDeadline();
    ASSERT_TRUE(deadline.has_value());
    // The standard library's sleep may wake a little early (mingw-w64's does): sleep until it is past.
    while (CNxStationBoard::Clock::now() < *deadline) {
        std::this_thread::sleep_until(*deadline);
    }
    board.ExpireRestarts();
    EXPECT_EQ(board.Station(0).m_bConnected, 0);
    EXPECT_EQ(owner.events.back(), "freed 0");
    EXPECT_FALSE(board.NextRestartDeadline().has_value());
}

TEST(CNxStationBoardTest, ARefusedStartCountsAsAFailedJobAndStaysStartedUntilRemoval)
{
    CStationLog owner;
    owner.refuses = true;
    CNxStationBoard board(1, &owner);
    board.SetLink(CNxStationLink::UsbLow);
    board.Arrive(ProductHidPath(1));
    EXPECT_EQ(board.Station(0).m_bStarted, 1);
    EXPECT_EQ(board.Station(0).m_bJobRunning, 0);
    EXPECT_EQ(board.Station(0).m_nLastResult, 0);
    EXPECT_EQ(board.UpgradeReady(), 0);
    EXPECT_EQ(board.Remove(ProductHidPath(1)), 0);
    EXPECT_EQ(board.Station(0).m_bConnected, 0);
}

TEST(CNxStationBoardTest, IgnoresNoticesOfOtherClassesAndAFifthProduct)
{
    CStationLog owner;
    CNxStationBoard board(4, &owner);
    board.SetLink(CNxStationLink::UsbHigh);
    board.SetAutoBurnCount(2);
    const std::string usbDevice = CNxInterfacePath::UsbPathFor("1-4.1", 0x8865, 0x8857);
    board.OnDeviceNotice(Arrival(usbDevice));
    board.OnDeviceNotice(Arrival("/dev/ttyUSB0"));
    EXPECT_TRUE(owner.events.empty());
    for (int port = 1; port <= 5; ++port) {
        board.OnDeviceNotice(Arrival(HighSpeedPath(port)));
    }
    EXPECT_EQ(board.Arrive(HighSpeedPath(6)), -1);
    EXPECT_EQ(owner.started, (std::vector<int>{0, 1}));
    // The fifth product's removal finds no station; removing station 1's frees it, but the fifth stays unassigned.
    board.OnDeviceNotice(Removal(HighSpeedPath(5)));
    board.JobEnded(1, 1);
    EXPECT_EQ(board.Remove(HighSpeedPath(2)), 1);
    EXPECT_EQ(board.Station(1).m_bConnected, 0);
    EXPECT_EQ(board.Station(1).m_strDevicePath, "");
    EXPECT_EQ(owner.events.back(), "freed 1");
}

TEST(CNxStationBoardTest, RemovalFreesTheFirstStationHoldingExactlyThatPath)
{
    CStationLog owner;
    CNxStationBoard board(4, &owner);
    board.SetLink(CNxStationLink::UsbHigh);
    board.SetAutoBurnCount(CNxStationBoard::kBurnEveryArrival);
    for (int port = 1; port <= 3; ++port) {
        board.OnDeviceNotice(Arrival(HighSpeedPath(port)));
    }
    // Letter case counts here: another text names no station.
    std::string upper = HighSpeedPath(1);
    for (char& c : upper) {
        c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    }
    EXPECT_EQ(board.Remove(upper), -1);

    // Station 0's product goes after its job while 1 and 2 are busy: the next arrival takes station 0 and starts there.
    board.JobEnded(0, 1);
    board.OnDeviceNotice(Removal(HighSpeedPath(1)));
    const CNxStation& freed = board.Station(0);
    EXPECT_EQ(freed.m_bConnected, 0);
    EXPECT_EQ(freed.m_bStarted, 0);
    EXPECT_EQ(freed.m_strInterfaceClass, "");
    EXPECT_EQ(board.Station(1).m_bStarted, 1);
    EXPECT_EQ(board.Station(2).m_bStarted, 1);
    EXPECT_EQ(board.Arrive(HighSpeedPath(4)), 0);
    EXPECT_EQ(owner.started, (std::vector<int>{0, 1, 2, 0}));
    EXPECT_EQ(owner.events.back(), "start 0 high " + HighSpeedPath(4));

    // A high-speed product unplugged after its job and plugged in again is assigned afresh.
    board.JobEnded(1, 1);
    board.Remove(HighSpeedPath(2));
    EXPECT_EQ(board.Arrive(HighSpeedPath(2)), 1);
    EXPECT_EQ(board.Station(1).m_bStarted, 1);
    EXPECT_EQ(owner.started, (std::vector<int>{0, 1, 2, 0, 1}));
}

TEST(CNxStationBoardTest, HasNoLimitOfFourStations)
{
    constexpr int kStations = 12;
    CStationLog owner;
    CNxStationBoard board(kStations, &owner);
    board.SetLink(CNxStationLink::UsbHigh);
    board.SetAutoBurnCount(kStations);
    for (int port = 1; port <= kStations; ++port) {
        EXPECT_EQ(board.Arrive(HighSpeedPath(port)), port - 1);
        EXPECT_EQ(owner.started.size(), port < kStations ? 0U : static_cast<size_t>(kStations));
    }
    EXPECT_EQ(board.Arrive(HighSpeedPath(kStations + 1)), -1);
    EXPECT_TRUE(CNxStationBoard::AutoBurnFires(0, 40));
    EXPECT_FALSE(CNxStationBoard::AutoBurnFires(kStations, 0));
}
