#pragma once

#include <mutex>
#include <string>

#include "links/CNxCustomInterfaceIdentity.h"
#include "links/CNxPlatform.h"

struct udev_device;

// The links' operating-system facilities on Linux: serial ports and HID
// interfaces from udev, devices opened as non-blocking descriptors, arrival
// and removal events from a udev monitor.
class CNxLinuxPlatform : public CNxPlatform {
public:
    // identity: which vendor interface is the product's high-speed one.
    explicit CNxLinuxPlatform(const CNxCustomInterfaceIdentity& identity = {}) : m_customIdentity(identity) {}

    // Terminal devices that sit on real hardware (a USB bridge, a UART), in
    // udev's order; virtual consoles, pseudo-terminals and UARTs the kernel
    // reserved but found nothing behind are left out.
    std::vector<CNxSerialPortInfo> EnumerateSerialPorts() override;
    // Exclusive: an advisory lock refuses a second opener in any process that
    // opens ports this way, and the terminal's own exclusive mode refuses
    // other unprivileged openers.
    std::shared_ptr<CNxDeviceChannel> OpenSerialPort(const std::string& path, CNxFailureReason& failure) override;
    // An interface path (see CNxInterfacePath) of a HID interface opens the
    // hidraw node that sits on its USB port now; any other path opens as it is.
    // HID nodes give every input report with its report ID in front. The
    // path of a high-speed interface claims that interface through libusb.
    std::shared_ptr<CNxDeviceChannel> OpenDevicePath(const std::string& path, CNxFailureReason& failure) override;

    // hidraw nodes, in udev's order, with the ids of their HID and USB parents.
    std::vector<CNxHidInterfaceInfo> EnumerateHidInterfaces() override;
    std::unique_ptr<CNxNoticeSource> CreateNoticeSource() override;
    // Vendor-specific USB interfaces that the identity setting accepts, in udev's order.
    std::vector<CNxCustomInterfaceInfo> EnumerateCustomInterfaces() override;

    void SetCustomInterfaceIdentity(const CNxCustomInterfaceIdentity& identity) override;
    CNxCustomInterfaceIdentity GetCustomInterfaceIdentity() const override;

    // The interface paths of udev devices, shared by the enumeration and the
    // notice source. Each gives false or an empty text when the device is not of
    // that kind or its ids cannot be read. A device of a removal event has no
    // sysfs left behind it: what its event carries is used where it suffices.
    static bool DescribeHidInterface(udev_device* hidraw, CNxHidInterfaceInfo& interfaceInfo);
    static std::string UsbDevicePathOf(udev_device* usbDevice);
    // Only a vendor-specific interface (class ff) with bulk endpoints, on a
    // device with the product family's vendor id, is the product's own.
    static std::string VendorInterfacePathOf(udev_device* usbInterface,
                                             uint16_t vendorId = CNxCustomInterfaceIdentity::kDefaultVendorId);

private:
    std::shared_ptr<CNxDeviceChannel> OpenCustomInterface(const std::string& path, CNxFailureReason& failure);
    // The reason for errno error opening path; a busy port names its holders.
    static CNxFailureReason FailureOpening(const std::string& path, int error);

    mutable std::mutex m_identityMutex;
    CNxCustomInterfaceIdentity m_customIdentity;
};
