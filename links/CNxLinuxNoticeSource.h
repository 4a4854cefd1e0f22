#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <unordered_map>
#include <vector>

#include "links/CNxCustomInterfaceIdentity.h"
#include "links/CNxNoticeSource.h"

struct udev;
struct udev_device;
struct udev_monitor;

// Arrival and removal events from a udev monitor, as notices with interface
// paths: hidraw nodes give HID paths, whole USB devices USB device paths, the
// product's own vendor interface its class path, and a serial port on a USB
// device the USB device path of that device (a virtual serial port appears a
// little after its device, and the port lists follow the USB device class).
//
// A removal event carries little more than the device's sysfs name, and its
// sysfs is gone by then, so every path built on arrival (or for the devices
// present when the source was made) is kept until the device goes, and the
// removal notice carries the same path as the arrival.
class CNxLinuxNoticeSource : public CNxNoticeSource {
public:
    // Null when udev or its monitor cannot be had. customVendorId: the vendor
    // whose vendor-specific interfaces are the product's high-speed ones.
    static std::unique_ptr<CNxLinuxNoticeSource> Create(
        uint16_t customVendorId = CNxCustomInterfaceIdentity::kDefaultVendorId);

    ~CNxLinuxNoticeSource() override;
    CNxLinuxNoticeSource(const CNxLinuxNoticeSource&) = delete;
    CNxLinuxNoticeSource& operator=(const CNxLinuxNoticeSource&) = delete;

    WaitResult WaitForNotices(Clock::time_point deadline, CNxWaitableEvent& wake) override;
    CNxNoticeReadiness Readiness() const override { return CNxNoticeReadiness(Fd()); }
    // The monitor's descriptor: readable while events wait.
    int Fd() const;

    // The wait of a Linux source whose events show on fd (readable while they
    // wait); the wake event goes first, so a stop is never held up by events.
    static WaitResult WaitOnDescriptor(int fd, Clock::time_point deadline, CNxWaitableEvent& wake);
    std::vector<DeviceNotice> ReadNotices() override;

private:
    CNxLinuxNoticeSource(udev* context, udev_monitor* monitor, uint16_t customVendorId);

    void RememberPresentDevices();
    // The interface path of a device of the kinds above; empty for others.
    std::string PathOf(udev_device* device) const;

    udev* m_pContext;
    udev_monitor* m_pMonitor;
    const uint16_t m_nCustomVendorId;
    std::unordered_map<std::string, std::string> m_pathsBySyspath;
};
