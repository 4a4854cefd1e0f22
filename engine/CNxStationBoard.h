#pragma once

#include <string>
#include <vector>

#include "engine/CNxStation.h"
#include "engine/CNxStationOwner.h"
#include "links/DeviceNotice.h"

// The stations of a production bench that upgrades several USB-attached
// products at once, one engine per station. Arriving interfaces take the first
// free station; the auto-burn count decides when the ready stations start: at
// every arrival (count 0), or when the station of that number (1-based)
// receives a product. The Upgrade command starts every assigned, not yet
// started station whose product is of the chosen link's class. A product's
// removal frees its station; it is assigned afresh when it comes back.
//
// Not thread-safe: notices and commands come from one thread (the window's,
// or the notice pump's of the command line), and the owner is called on it.
class CNxStationBoard {
public:
    // A HID interface is the product's when its path holds these ids.
    static constexpr const char* kProductHidIds = "VID_8865&PID_8856";
    // The auto-burn count that starts the ready stations at every arrival.
    static constexpr int kBurnEveryArrival = 0;

    CNxStationBoard(int stationCount, CNxStationOwner* owner);

    int StationCount() const { return static_cast<int>(m_stations.size()); }
    const CNxStation& Station(int station) const { return m_stations.at(static_cast<size_t>(station)); }

    void SetLink(CNxStationLink link) { m_link = link; }
    CNxStationLink GetLink() const { return m_link; }
    void SetAutoBurnCount(int count) { m_nAutoBurnCount = count; }
    int GetAutoBurnCount() const { return m_nAutoBurnCount; }

    // Arrivals and removals of HID and high-speed interfaces; every other
    // notice is ignored.
    void OnDeviceNotice(const DeviceNotice& notice);
    // Assigns an arriving interface to the first free station and applies the
    // auto-burn rule; the station, or -1 when every station is taken.
    int Arrive(const std::string& devicePath);
    // Frees the connected station whose product has exactly this path; the
    // station, or -1 when no station holds it.
    int Remove(const std::string& devicePath);
    // The Upgrade command; how many stations it started.
    int UpgradeReady();

    // Whether an arrival at station (0-based) starts the ready stations under count.
    static bool AutoBurnFires(int count, int station);
    // The class text of a link's products; empty for none.
    static std::string LinkClass(CNxStationLink link);

private:
    std::vector<CNxStation> m_stations;
    CNxStationOwner* m_pOwner;
    CNxStationLink m_link = CNxStationLink::None;
    int m_nAutoBurnCount = kBurnEveryArrival;
};
