#include "engine/CNxStationBoard.h"

#include <gtest/gtest.h>

#include <cctype>
#include <string>
#include <vector>

#include "links/CNxInterfacePath.h"

namespace {

// What the board asked of its owner, in order.
class CStationLog : public CNxStationOwner {
public:
    void OnStationConnected(int station) override { events.push_back("connected " + std::to_string(station)); }
    void OnStationFreed(int station) override { events.push_back("freed " + std::to_string(station)); }
    void OnStartStation(int station, const std::string& devicePath, CNxStationLink link) override
    {
        events.push_back("start " + std::to_string(station) + (link == CNxStationLink::UsbHigh ? " high " : " low ") +
                         devicePath);
        started.push_back(station);
    }

    std::vector<std::string> events;
    std::vector<int> started;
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
        {0, {{0}, {0, 1}, {0, 1, 2}, {0, 1, 2, 3}}},
        {1, {{0}, {0}, {0}, {0}}},
        {2, {{}, {0, 1}, {0, 1}, {0, 1}}},
        {3, {{}, {}, {0, 1, 2}, {0, 1, 2}}},
        {4, {{}, {}, {}, {0, 1, 2, 3}}},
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

TEST(CNxStationBoardTest, StartsOnlyProductsOfTheChosenLinksClass)
{
    CStationLog owner;
    CNxStationBoard board(4, &owner);
    board.SetLink(CNxStationLink::UsbLow);
    board.SetAutoBurnCount(CNxStationBoard::kBurnEveryArrival);
    const std::string mouse = CNxInterfacePath::HidPathFor("1-4.3:1.0", 0x046D, 0xC077);
    const std::string lowerCaseIds = "hid:1-4.4:1.0#vid_8865&pid_8856#{4d1e55b2-f16f-11cf-88cb-001111000030}";
    board.OnDeviceNotice(Arrival(HighSpeedPath(1)));
    board.OnDeviceNotice(Arrival(mouse));
    board.OnDeviceNotice(Arrival(lowerCaseIds));
    board.OnDeviceNotice(Arrival(ProductHidPath(2)));
    // Everything took a station, in order of arrival; only the product's HID interface started.
    EXPECT_EQ(owner.events, (std::vector<std::string>{"connected 0", "connected 1", "connected 2", "connected 3",
                                                      "start 3 low " + ProductHidPath(2)}));
    EXPECT_EQ(board.Station(0).m_strInterfaceClass, CUSTOM_CLASS_GUID);
    EXPECT_EQ(board.Station(1).m_strInterfaceClass, "");
    EXPECT_EQ(board.Station(2).m_strInterfaceClass, "");
    for (int station = 0; station < 4; ++station) {
        EXPECT_EQ(board.Station(station).m_bConnected, 1);
    }

    // On the other link only the high-speed product is ready; the rest never start.
    board.SetLink(CNxStationLink::UsbHigh);
    EXPECT_EQ(board.UpgradeReady(), 1);
    EXPECT_EQ(owner.started, (std::vector<int>{3, 0}));
    board.SetLink(CNxStationLink::UsbLow);
    EXPECT_EQ(board.UpgradeReady(), 0);
    // No link chosen: nothing starts.
    board.Remove(HighSpeedPath(1));
    board.SetLink(CNxStationLink::None);
    board.Arrive(HighSpeedPath(1));
    EXPECT_EQ(board.UpgradeReady(), 0);
    EXPECT_EQ(owner.started.size(), 2U);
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

    // Station 0's product goes while 1 and 2 are busy: the next arrival takes station 0 and starts there.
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

    // The same product coming back (a restart) is assigned afresh to the first free station.
    board.Remove(HighSpeedPath(2));
    EXPECT_EQ(board.Arrive(HighSpeedPath(2)), 1);
    EXPECT_EQ(board.Station(1).m_bStarted, 1);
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
