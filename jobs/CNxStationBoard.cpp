#include "jobs/CNxStationBoard.h"

#include <algorithm>
#include <cctype>

#include "links/CNxHidReports.h"
#include "links/CNxInterfacePath.h"
#include "links/CNxPlatform.h"

namespace {

// The numbers of an interface's place on the bus, most significant first:
// "1-4.2:1.0" gives 1, 4, 2, 1, 0. Empty when the path names no USB port.
std::vector<long> PortNumbers(const std::string& devicePath)
{
    const std::optional<CNxInterfacePath> parsed = CNxInterfacePath::Parse(devicePath);
    if (!parsed || parsed->GetUsbPort().empty()) {
        return {};
    }
    std::vector<long> numbers;
    long number = -1;
    for (const char character : parsed->GetLocation()) {
        if (std::isdigit(static_cast<unsigned char>(character))) {
            number = (number < 0 ? 0 : number * 10) + (character - '0');
        } else if (number >= 0) {
            numbers.push_back(number);
            number = -1;
        }
    }
    if (number >= 0) {
        numbers.push_back(number);
    }
    return numbers;
}

// The interface number of a location such as "1-4.3:1.0"; none when it names no interface.
std::optional<int> InterfaceNumberOf(const std::string& location)
{
    const size_t colon = location.find(':');
    const size_t dot = location.find('.', colon == std::string::npos ? location.size() : colon);
    if (colon == std::string::npos || dot == std::string::npos || dot + 1 >= location.size()) {
        return std::nullopt;
    }
    const std::string digits = location.substr(dot + 1);
    if (digits.size() > 3 || !std::all_of(digits.begin(), digits.end(),
                                          [](char c) { return std::isdigit(static_cast<unsigned char>(c)); })) {
        return std::nullopt;
    }
    return std::stoi(digits);
}

}  // namespace

CNxStationBoard::CNxStationBoard(int stationCount, CNxStationOwner* owner) : m_pOwner(owner)
{
    m_stations.resize(static_cast<size_t>(stationCount > 0 ? stationCount : 0));
    for (size_t index = 0; index < m_stations.size(); ++index) {
        m_stations[index].m_nStation = static_cast<int>(index);
    }
}

bool CNxStationBoard::AutoBurnFires(int count, int station)
{
    return count == kBurnEveryArrival || count == station + 1;
}

std::string CNxStationBoard::LinkClass(CNxStationLink link)
{
    switch (link) {
    case CNxStationLink::UsbLow:
        return HID_CLASS_GUID;
    case CNxStationLink::UsbHigh:
        return CUSTOM_CLASS_GUID;
    case CNxStationLink::None:
        break;
    }
    return {};
}

bool CNxStationBoard::IsProductInterface(const std::string& devicePath, const CNxCustomInterfaceIdentity& identity)
{
    const std::optional<CNxInterfacePath> parsed = CNxInterfacePath::Parse(devicePath);
    if (!parsed) {
        return false;
    }
    switch (parsed->GetKind()) {
    case CNxInterfacePath::Kind::Hid:
        return parsed->GetVendorId() == HID_VENDOR_ID && parsed->GetProductId() == HID_PRODUCT_ID;
    case CNxInterfacePath::Kind::VendorInterface: {
        if (!identity.MatchesDevice(parsed->GetVendorId(), parsed->GetProductId())) {
            return false;
        }
        const std::optional<int> number = InterfaceNumberOf(parsed->GetLocation());
        return !identity.interfaceNumber.has_value() || (number.has_value() && identity.MatchesInterface(*number));
    }
    case CNxInterfacePath::Kind::UsbDevice:
        break;
    }
    return false;
}

bool CNxStationBoard::ComesBeforeInPortOrder(const std::string& a, const std::string& b)
{
    const std::vector<long> first = PortNumbers(a);
    const std::vector<long> second = PortNumbers(b);
    if (first.empty() != second.empty()) {
        return !first.empty();
    }
    if (first != second) {
        return first < second;
    }
    return a < b;
}

void CNxStationBoard::OnDeviceNotice(const DeviceNotice& notice)
{
    const std::string classText = InterfaceClassOf(notice.devicePath);
    if (classText != HID_CLASS_GUID && classText != CUSTOM_CLASS_GUID) {
        return;
    }
    if (notice.code == NOTICE_ARRIVAL) {
        Arrive(notice.devicePath);
    } else if (notice.code == NOTICE_REMOVAL) {
        Remove(notice.devicePath);
    }
}

int CNxStationBoard::Arrive(const std::string& devicePath)
{
    ExpireRestarts();
    // A mouse, a keyboard or any other device takes no station.
    if (!IsProductInterface(devicePath, m_highSpeedIdentity)) {
        return -1;
    }
    for (CNxStation& station : m_stations) {
        if (station.m_bConnected == 0 || station.m_strDevicePath != devicePath) {
            continue;
        }
        if (station.m_bAway == 1) {
            // Back from its restart: the same product, and no new job for it.
            station.m_bAway = 0;
            if (station.m_bJobRunning == 0) {
                station.m_restartBy = {};
            }
        }
        // A station holds it already (the news of it came twice).
        return station.m_nStation;
    }
    CNxStation* free = nullptr;
    for (CNxStation& station : m_stations) {
        if (station.m_bConnected == 0) {
            free = &station;
            break;
        }
    }
    if (free == nullptr) {
        return -1;
    }
    free->m_strInterfaceClass = InterfaceClassOf(devicePath);
    free->m_strDevicePath = devicePath;
    free->m_bConnected = 1;
    const int assigned = free->m_nStation;
    if (m_pOwner != nullptr) {
        m_pOwner->OnStationConnected(assigned);
    }
    if (AutoBurnFires(m_nAutoBurnCount, assigned)) {
        UpgradeReady();
    }
    return assigned;
}

std::vector<std::string> CNxStationBoard::PresentInterfaces()
{
    std::vector<std::string> paths;
    CNxPlatform& platform = CNxPlatform::Current();
    for (const CNxHidInterfaceInfo& present : platform.EnumerateHidInterfaces()) {
        paths.push_back(present.path);
    }
    for (const CNxCustomInterfaceInfo& present : platform.EnumerateCustomInterfaces()) {
        paths.push_back(present.path);
    }
    return paths;
}

void CNxStationBoard::ArrivePresent(std::vector<std::string> devicePaths)
{
    std::stable_sort(devicePaths.begin(), devicePaths.end(), ComesBeforeInPortOrder);
    for (const std::string& devicePath : devicePaths) {
        Arrive(devicePath);
    }
}

int CNxStationBoard::Remove(const std::string& devicePath)
{
    ExpireRestarts();
    const Clock::time_point now = Clock::now();
    for (CNxStation& station : m_stations) {
        if (station.m_bConnected != 1 || station.m_strDevicePath != devicePath) {
            continue;
        }
        if (station.m_bAway == 1) {
            return station.m_nStation;
        }
        // Restarting during its job, or into its new application right after it.
        if (station.m_bJobRunning == 1 || now < station.m_restartBy) {
            station.m_bAway = 1;
            station.m_awaySince = now;
            return station.m_nStation;
        }
        Free(station);
        return station.m_nStation;
    }
    return -1;
}

void CNxStationBoard::Free(CNxStation& station)
{
    station.m_strInterfaceClass.clear();
    station.m_strDevicePath.clear();
    station.m_bStarted = 0;
    station.m_bConnected = 0;
    station.m_bJobRunning = 0;
    station.m_bAway = 0;
    station.m_restartBy = {};
    if (m_pOwner != nullptr) {
        m_pOwner->OnStationFreed(station.m_nStation);
    }
}

int CNxStationBoard::UpgradeReady()
{
    const std::string linkClass = LinkClass(m_link);
    if (linkClass.empty()) {
        return 0;
    }
    int started = 0;
    for (CNxStation& station : m_stations) {
        if (station.m_strInterfaceClass != linkClass || station.m_bConnected != 1 || station.m_bStarted != 0) {
            continue;
        }
        station.m_bStarted = 1;
        station.m_jobLink = m_link;
        station.m_bJobRunning = 1;
        ++started;
        const bool runs = m_pOwner != nullptr &&
                          m_pOwner->OnStartStation(station.m_nStation, station.m_strDevicePath, m_link);
        if (!runs) {
            JobEnded(station.m_nStation, 0);
        }
    }
    return started;
}

void CNxStationBoard::JobEnded(int station, int result)
{
    CNxStation& ended = m_stations.at(static_cast<size_t>(station));
    if (ended.m_bJobRunning == 0) {
        return;
    }
    ended.m_bJobRunning = 0;
    ended.m_nLastResult = result;
    const bool restarts = result == 1 && RestartsAfterJob(ended.m_jobLink);
    if (ended.m_bAway == 1) {
        // It left in the job's last moments: its restart, if it comes back in time; else it was unplugged.
        if (!restarts) {
            Free(ended);
            return;
        }
        ended.m_restartBy = ended.m_awaySince + m_timings.restartAllowance;
        ExpireRestarts();
        return;
    }
    ended.m_restartBy = restarts ? Clock::now() + m_timings.restartAllowance : Clock::time_point{};
}

void CNxStationBoard::ExpireRestarts()
{
    const Clock::time_point now = Clock::now();
    for (CNxStation& station : m_stations) {
        if (station.m_bConnected != 1 || station.m_bJobRunning == 1 || station.m_restartBy == Clock::time_point{} ||
            now < station.m_restartBy) {
            continue;
        }
        station.m_restartBy = {};
        if (station.m_bAway == 1) {
            Free(station);
        }
    }
}

std::optional<CNxStationBoard::Clock::time_point> CNxStationBoard::NextRestartDeadline() const
{
    std::optional<Clock::time_point> next;
    for (const CNxStation& station : m_stations) {
        if (station.m_bConnected == 1 && station.m_bJobRunning == 0 && station.m_restartBy != Clock::time_point{}) {
            next = next ? std::min(*next, station.m_restartBy) : station.m_restartBy;
        }
    }
    return next;
}
