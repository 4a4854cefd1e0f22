#pragma once

#include <optional>
#include <string>
#include <vector>

#include "jobs/CNxStation.h"
#include "jobs/CNxStationOwner.h"
#include "jobs/CNxStationTimings.h"
#include "links/CNxCustomInterfaceIdentity.h"
#include "links/DeviceNotice.h"

// The stations of a production bench that upgrades several USB-attached
// products at once, one engine per station. The products' own interfaces (the
// HID interface with the product's ids, a high-speed interface of the
// high-speed identity) take the first free station as they arrive; nothing
// else does. The auto-burn count decides when the ready stations start: at
// every arrival (count 0), or when the station of that number (1-based)
// receives a product. The Upgrade command starts every assigned, not yet
// started station whose product is of the chosen link's class.
//
// A product's removal frees its station, except while the product restarts:
// during its job, and right after a successful low-speed job, when it comes
// back at the same port in its new application. That restart is neither a new
// product nor a new job; the next product plugged in there is.
//
// Not thread-safe: notices and commands come from one thread (the window's,
// or the notice pump's of the command line), and the owner is called on it.
class CNxStationBoard {
public:
    using Clock = CNxStation::Clock;

    // The auto-burn count that starts the ready stations at every arrival.
    static constexpr int kBurnEveryArrival = 0;

    CNxStationBoard(int stationCount, CNxStationOwner* owner);

    int StationCount() const { return static_cast<int>(m_stations.size()); }
    const CNxStation& Station(int station) const { return m_stations.at(static_cast<size_t>(station)); }

    void SetLink(CNxStationLink link) { m_link = link; }
    CNxStationLink GetLink() const { return m_link; }
    void SetAutoBurnCount(int count) { m_nAutoBurnCount = count; }
    int GetAutoBurnCount() const { return m_nAutoBurnCount; }
    void SetTimings(const CNxStationTimings& timings) { m_timings = timings; }
    const CNxStationTimings& GetTimings() const { return m_timings; }
    // Which high-speed interfaces are the product's.
    void SetHighSpeedIdentity(const CNxCustomInterfaceIdentity& identity) { m_highSpeedIdentity = identity; }

    // Arrivals and removals of the products' interfaces; every other notice is ignored.
    void OnDeviceNotice(const DeviceNotice& notice);
    // Assigns an arriving interface of a product to the first free station
    // and applies the auto-burn rule, or gives a restarting product its
    // station back; the station, or -1 when the interface takes none.
    int Arrive(const std::string& devicePath);
    // The interfaces present when the bench opens, as if they had just arrived
    // one after another in the order of their USB ports.
    void ArrivePresent(std::vector<std::string> devicePaths);
    // The HID and high-speed interfaces the platform lists now, for ArrivePresent.
    static std::vector<std::string> PresentInterfaces();
    // Frees the connected station whose product has exactly this path, or
    // holds it while the product restarts; the station, or -1 when no station holds it.
    int Remove(const std::string& devicePath);
    // The Upgrade command; how many stations it started.
    int UpgradeReady();
    // The station's job has ended with result (1 or 0).
    void JobEnded(int station, int result);
    // Frees the stations whose product did not come back from its restart in
    // time. The owner calls it by NextRestartDeadline; the board's own calls
    // make up for a late one.
    void ExpireRestarts();
    // When ExpireRestarts has something to do next; nothing when no restart is awaited.
    std::optional<Clock::time_point> NextRestartDeadline() const;

    // Whether the interface at devicePath is a product's: the HID interface
    // with the product's ids, or a high-speed interface of identity.
    static bool IsProductInterface(const std::string& devicePath, const CNxCustomInterfaceIdentity& identity);
    // Whether an arrival at station (0-based) starts the ready stations under count.
    static bool AutoBurnFires(int count, int station);
    // The class text of a link's products; empty for none.
    static std::string LinkClass(CNxStationLink link);
    // Whether a link's products restart into their new application after a successful job.
    static bool RestartsAfterJob(CNxStationLink link) { return link == CNxStationLink::UsbLow; }
    // Whether interface path a sits on an earlier USB port than b (by the numbers of
    // bus, hub ports and interface); paths that name no port come last.
    static bool ComesBeforeInPortOrder(const std::string& a, const std::string& b);

private:
    void Free(CNxStation& station);

    std::vector<CNxStation> m_stations;
    CNxStationOwner* m_pOwner;
    CNxStationLink m_link = CNxStationLink::None;
    int m_nAutoBurnCount = kBurnEveryArrival;
    CNxStationTimings m_timings;
    CNxCustomInterfaceIdentity m_highSpeedIdentity;
};
