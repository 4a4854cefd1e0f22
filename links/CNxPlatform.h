#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "links/CNxDeviceChannel.h"
#include "links/CNxNoticeSource.h"

// A serial port present on the machine.
struct CNxSerialPortInfo {
    std::string name;          // as a user names it: ttyUSB0
    std::string path;          // what opens it: /dev/ttyUSB0
    std::string friendlyName;  // "USB Serial (ttyUSB0)": the name between the last parentheses
    std::string hardwareId;    // "USB\VID_xxxx&PID_27DD" for a USB bridge, else the bus name
};

// A HID interface present on the machine, with the ids of its device.
struct CNxHidInterfaceInfo {
    std::string path;  // the interface path (see CNxInterfacePath): stable across restarts
    std::string node;  // what the platform opens now, e.g. /dev/hidraw3
    uint16_t vendorId = 0;
    uint16_t productId = 0;
    uint16_t versionNumber = 0;
};

// The product's own high-speed interface (a vendor-specific USB interface with
// bulk endpoints) present on the machine.
struct CNxCustomInterfaceInfo {
    std::string path;  // the interface path (see CNxInterfacePath): stable across restarts
    uint16_t vendorId = 0;
    uint16_t productId = 0;
    int interfaceNumber = 0;
};

// The operating-system facilities the links need, behind one seam: the Linux
// implementation in normal runs, the simulated device bus in tests and demos.
class CNxPlatform {
public:
    virtual ~CNxPlatform() = default;

    virtual std::vector<CNxSerialPortInfo> EnumerateSerialPorts() = 0;
    // Opens a serial port exclusively (a second opener is refused); null on failure.
    virtual std::shared_ptr<CNxDeviceChannel> OpenSerialPort(const std::string& path) = 0;
    // Opens any device path for reading and writing; null on failure.
    virtual std::shared_ptr<CNxDeviceChannel> OpenDevicePath(const std::string& path) = 0;

    // HID interfaces present, in the platform's enumeration order.
    virtual std::vector<CNxHidInterfaceInfo> EnumerateHidInterfaces() { return {}; }
    // High-speed interfaces present, in the platform's enumeration order.
    virtual std::vector<CNxCustomInterfaceInfo> EnumerateCustomInterfaces() { return {}; }
    // The source of arrival and removal events; null where there is none.
    virtual std::unique_ptr<CNxNoticeSource> CreateNoticeSource() { return nullptr; }

    // The platform in force for this process.
    static CNxPlatform& Current();
    // Puts another platform in force (the simulated bus); null restores the
    // operating system's. Call it before any link is opened.
    static void Install(std::shared_ptr<CNxPlatform> platform);
};
