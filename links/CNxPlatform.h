#pragma once

#include <cstdint>
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "links/CNxCustomInterfaceIdentity.h"
#include "links/CNxDeviceChannel.h"
#include "links/CNxFailureReason.h"
#include "links/CNxNoticeSource.h"

// The USB device a port or interface sits on, where it has one; each text is
// empty when the device does not give it.
struct CNxUsbDeviceInfo {
    std::string port;          // the USB port, as the system names it: 1-4.2
    std::string serialNumber;  // the device's serial number string
    std::string manufacturer;  // its manufacturer string
    std::string product;       // its product string
};

// A serial port present on the machine.
struct CNxSerialPortInfo {
    std::string name;          // as a user names it: ttyUSB0
    std::string path;          // what opens it: /dev/ttyUSB0
    std::string friendlyName;  // "USB Serial (ttyUSB0)": the name between the last parentheses
    std::string hardwareId;    // "USB\VID_xxxx&PID_27DD" for a USB bridge, else the bus name
    CNxUsbDeviceInfo usb{};    // empty for a port that is not on USB
};

// A HID interface present on the machine, with the ids of its device.
struct CNxHidInterfaceInfo {
    std::string path;  // the interface path (see CNxInterfacePath): stable across restarts
    std::string node;  // what the platform opens now, e.g. /dev/hidraw3
    uint16_t vendorId = 0;
    uint16_t productId = 0;
    uint16_t versionNumber = 0;
    CNxUsbDeviceInfo usb;
};

// The product's own high-speed interface (a vendor-specific USB interface with
// bulk endpoints) present on the machine.
struct CNxCustomInterfaceInfo {
    std::string path;  // the interface path (see CNxInterfacePath): stable across restarts
    uint16_t vendorId = 0;
    uint16_t productId = 0;
    int interfaceNumber = 0;
    CNxUsbDeviceInfo usb;
};

// The operating-system facilities the links need, behind one seam: the
// system's own implementation in normal runs, the simulated device bus in
// tests and demos.
class CNxPlatform {
public:
    virtual ~CNxPlatform() = default;

    virtual std::vector<CNxSerialPortInfo> EnumerateSerialPorts() = 0;
    // Opens a serial port exclusively (a second opener is refused); null on
    // failure, with its reason in failure.
    virtual std::shared_ptr<CNxDeviceChannel> OpenSerialPort(const std::string& path, CNxFailureReason& failure) = 0;
    // Opens any device path for reading and writing; null on failure, with its reason in failure.
    virtual std::shared_ptr<CNxDeviceChannel> OpenDevicePath(const std::string& path, CNxFailureReason& failure) = 0;

    // HID interfaces present, in the platform's enumeration order.
    virtual std::vector<CNxHidInterfaceInfo> EnumerateHidInterfaces() { return {}; }
    // High-speed interfaces present, in the platform's enumeration order.
    virtual std::vector<CNxCustomInterfaceInfo> EnumerateCustomInterfaces() { return {}; }
    // Which vendor interfaces are the product's high-speed one.
    virtual CNxCustomInterfaceIdentity GetCustomInterfaceIdentity() const { return {}; }
    // Sets it, for the enumeration, the opens and the notices that follow; a
    // platform that lists its high-speed interfaces by other means ignores it.
    virtual void SetCustomInterfaceIdentity(const CNxCustomInterfaceIdentity& /*identity*/) {}
    // The source of arrival and removal events; null where there is none.
    virtual std::unique_ptr<CNxNoticeSource> CreateNoticeSource() { return nullptr; }

    // The operating system's own platform, made afresh; each system's layer
    // defines it (CNxLinuxSystem.cpp on Linux).
    static std::unique_ptr<CNxPlatform> CreateSystemPlatform();
    // The file of the running program (which may carry an appended image);
    // empty when the system cannot tell. Each system's layer defines it.
    static std::string ProgramPath();
    // What opens the serial port a user names: a bare name on Linux means
    // /dev/NAME, on Windows \\.\NAME; a path is used as given.
    static std::string SerialPortPath(const std::string& name);
    // The regular file at path (a UTF-8 text), opened to read in binary, or
    // null with errno set: directories, pipes and devices are no file here.
    static FILE* OpenRegularFile(const std::string& path);
    // The machine's name; empty when the system cannot tell.
    static std::string HostName();

    // The platform in force for this process.
    static CNxPlatform& Current();
    // Puts another platform in force (the simulated bus); null restores the
    // operating system's. Call it before any link is opened.
    static void Install(std::shared_ptr<CNxPlatform> platform);
};
