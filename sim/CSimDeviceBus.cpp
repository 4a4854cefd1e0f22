#include "sim/CSimDeviceBus.h"

#include <algorithm>
#include <cerrno>

#include "sim/CSimBusHidDevice.h"
#include "sim/CSimBusUsbDevice.h"
#include "sim/CSimHighSpeedProduct.h"
#include "sim/CSimHidProduct.h"
#include "sim/CSimNoticeHub.h"

CSimDeviceBus::CSimDeviceBus() : m_hub(std::make_shared<CSimNoticeHub>())
{
}

CSimDeviceBus::~CSimDeviceBus()
{
    std::vector<std::shared_ptr<CSimBusHidDevice>> devices;
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        devices.swap(m_devices);
    }
    for (const std::shared_ptr<CSimBusHidDevice>& device : devices) {
        device->Unplug();
    }
    std::vector<std::shared_ptr<CSimBusUsbDevice>> usbDevices;
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        usbDevices.swap(m_usbDevices);
    }
    for (const std::shared_ptr<CSimBusUsbDevice>& device : usbDevices) {
        device->Unplug();
    }
}

bool CSimDeviceBus::LocationTakenLocked(const std::string& location) const
{
    return std::any_of(m_devices.begin(), m_devices.end(),
                       [&](const auto& present) { return present->Location() == location; }) ||
           std::any_of(m_usbDevices.begin(), m_usbDevices.end(),
                       [&](const auto& present) { return present->Location() == location; });
}

bool CSimDeviceBus::AttachHighSpeed(std::shared_ptr<CSimHighSpeedProduct> product, const std::string& location)
{
    if (product == nullptr || location.empty()) {
        return false;
    }
    std::shared_ptr<CSimBusUsbDevice> device;
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        if (LocationTakenLocked(location)) {
            return false;
        }
        device = std::make_shared<CSimBusUsbDevice>(std::move(product), location, m_hub);
        m_usbDevices.push_back(device);
    }
    device->Plug();
    return true;
}

std::string CSimDeviceBus::HighSpeedPathAt(const std::string& location) const
{
    for (const std::shared_ptr<CSimBusUsbDevice>& device : UsbDevices()) {
        if (device->Location() == location) {
            return device->InterfacePath();
        }
    }
    return {};
}

std::vector<CNxCustomInterfaceInfo> CSimDeviceBus::EnumerateCustomInterfaces()
{
    std::vector<CNxCustomInterfaceInfo> interfaces;
    for (const std::shared_ptr<CSimBusUsbDevice>& device : UsbDevices()) {
        CNxCustomInterfaceInfo info;
        if (device->GetInterface(info)) {
            interfaces.push_back(info);
        }
    }
    return interfaces;
}

std::vector<std::shared_ptr<CSimBusUsbDevice>> CSimDeviceBus::UsbDevices() const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_usbDevices;
}

bool CSimDeviceBus::Attach(std::shared_ptr<CSimHidProduct> product, const std::string& location)
{
    if (product == nullptr || location.empty()) {
        return false;
    }
    std::shared_ptr<CSimBusHidDevice> device;
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        if (LocationTakenLocked(location)) {
            return false;
        }
        device = std::make_shared<CSimBusHidDevice>(std::move(product), location, m_hub);
        m_devices.push_back(device);
    }
    device->Plug();
    return true;
}

bool CSimDeviceBus::Detach(const std::string& location)
{
    std::shared_ptr<CSimBusHidDevice> device;
    std::shared_ptr<CSimBusUsbDevice> usbDevice;
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        const auto found = std::find_if(m_devices.begin(), m_devices.end(),
                                        [&](const auto& present) { return present->Location() == location; });
        if (found == m_devices.end()) {
            const auto foundUsb = std::find_if(m_usbDevices.begin(), m_usbDevices.end(),
                                               [&](const auto& present) { return present->Location() == location; });
            if (foundUsb == m_usbDevices.end()) {
                return false;
            }
            usbDevice = *foundUsb;
            m_usbDevices.erase(foundUsb);
        } else {
            device = *found;
            m_devices.erase(found);
        }
    }
    if (device != nullptr) {
        device->Unplug();
    } else {
        usbDevice->Unplug();
    }
    return true;
}

std::string CSimDeviceBus::HidPathAt(const std::string& location) const
{
    for (const std::shared_ptr<CSimBusHidDevice>& device : Devices()) {
        if (device->Location() == location) {
            return device->HidPath();
        }
    }
    return {};
}

int CSimDeviceBus::OpenChannelsAt(const std::string& location) const
{
    for (const std::shared_ptr<CSimBusHidDevice>& device : Devices()) {
        if (device->Location() == location) {
            return device->OpenChannels();
        }
    }
    for (const std::shared_ptr<CSimBusUsbDevice>& device : UsbDevices()) {
        if (device->Location() == location) {
            return device->OpenChannels();
        }
    }
    return 0;
}

void CSimDeviceBus::RegisterSerialPort(const CNxSerialPortInfo& port)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    m_serialPorts.push_back(port);
}

void CSimDeviceBus::UnregisterSerialPort(const std::string& path)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    m_serialPorts.erase(std::remove_if(m_serialPorts.begin(), m_serialPorts.end(),
                                       [&](const CNxSerialPortInfo& port) { return port.path == path; }),
                        m_serialPorts.end());
}

std::vector<CNxSerialPortInfo> CSimDeviceBus::EnumerateSerialPorts()
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_serialPorts;
}

bool CSimDeviceBus::IsRegisteredSerialPort(const std::string& path) const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return std::any_of(m_serialPorts.begin(), m_serialPorts.end(),
                       [&](const CNxSerialPortInfo& port) { return port.path == path; });
}

std::shared_ptr<CNxDeviceChannel> CSimDeviceBus::OpenSerialPort(const std::string& path, CNxFailureReason& failure)
{
    if (!IsRegisteredSerialPort(path)) {
        failure = CNxFailureReason::FromSystemError(path, ENOENT);
        return nullptr;
    }
    return m_system.OpenSerialPort(path, failure);
}

std::shared_ptr<CNxDeviceChannel> CSimDeviceBus::OpenDevicePath(const std::string& path, CNxFailureReason& failure)
{
    for (const std::shared_ptr<CSimBusHidDevice>& device : Devices()) {
        if (device->Answers(path)) {
            return OpenedOrMissing(device->Open(), path, failure);
        }
    }
    for (const std::shared_ptr<CSimBusUsbDevice>& device : UsbDevices()) {
        if (device->Answers(path)) {
            return OpenedOrMissing(device->Open(), path, failure);
        }
    }
    if (!IsRegisteredSerialPort(path)) {
        failure = CNxFailureReason::FromSystemError(path, ENOENT);
        return nullptr;
    }
    return m_system.OpenDevicePath(path, failure);
}

std::shared_ptr<CNxDeviceChannel> CSimDeviceBus::OpenedOrMissing(std::shared_ptr<CNxDeviceChannel> channel,
                                                                 const std::string& path, CNxFailureReason& failure)
{
    // A product that has left the bus is not there for the host.
    if (channel == nullptr) {
        failure = CNxFailureReason::FromSystemError(path, ENODEV);
    }
    return channel;
}

std::vector<CNxHidInterfaceInfo> CSimDeviceBus::EnumerateHidInterfaces()
{
    std::vector<CNxHidInterfaceInfo> interfaces;
    for (const std::shared_ptr<CSimBusHidDevice>& device : Devices()) {
        CNxHidInterfaceInfo info;
        if (device->GetInterface(info)) {
            interfaces.push_back(info);
        }
    }
    return interfaces;
}

std::unique_ptr<CNxNoticeSource> CSimDeviceBus::CreateNoticeSource()
{
    return m_hub->CreateSource();
}

std::vector<std::shared_ptr<CSimBusHidDevice>> CSimDeviceBus::Devices() const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_devices;
}
