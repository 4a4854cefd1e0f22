#include "engine/CNxStationBoard.h"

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
    const std::string classText = InterfaceClassOf(devicePath);
    if (classText == HID_CLASS_GUID) {
        // Any HID device takes a station; only the product's is ever started.
        if (devicePath.find(kProductHidIds) != std::string::npos) {
            free->m_strInterfaceClass = HID_CLASS_GUID;
        }
    } else if (classText == CUSTOM_CLASS_GUID) {
        free->m_strInterfaceClass = CUSTOM_CLASS_GUID;
    }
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

int CNxStationBoard::Remove(const std::string& devicePath)
{
    for (CNxStation& station : m_stations) {
        if (station.m_bConnected == 1 && station.m_strDevicePath == devicePath) {
            station.m_strInterfaceClass.clear();
            station.m_strDevicePath.clear();
            station.m_bStarted = 0;
            station.m_bConnected = 0;
            if (m_pOwner != nullptr) {
                m_pOwner->OnStationFreed(station.m_nStation);
            }
            return station.m_nStation;
        }
    }
    return -1;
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
        if (m_pOwner != nullptr) {
            m_pOwner->OnStartStation(station.m_nStation, station.m_strDevicePath, m_link);
        }
        station.m_bStarted = 1;
        ++started;
    }
    return started;
}
