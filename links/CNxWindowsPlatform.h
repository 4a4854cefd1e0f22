#pragma once

#include "links/CNxPlatform.h"

// The links' operating-system facilities on Windows: serial ports from the
// device setup class "Ports" (and the SERIALCOMM list for ports without a
// setup entry), HID interfaces from SetupAPI and hid.dll, devices opened for
// overlapped I/O, arrival and removal notices from a message-only window.
// The high-speed link (WinUSB) is not part of this layer yet: it lists no
// such interface.
class CNxWindowsPlatform : public CNxPlatform {
public:
    // Present ports of the class "Ports" in SetupAPI's order, then the ports
    // of HARDWARE\DEVICEMAP\SERIALCOMM that no setup entry named; printer
    // ports are left out. name is COM7, path \\.\COM7.
    std::vector<CNxSerialPortInfo> EnumerateSerialPorts() override;
    // Exclusive: Windows refuses a second opener of a serial port.
    std::shared_ptr<CNxDeviceChannel> OpenSerialPort(const std::string& path, CNxFailureReason& failure) override;
    // A HID interface path opens shared, its reports with the report ID in
    // front; any other path opens as a stream.
    std::shared_ptr<CNxDeviceChannel> OpenDevicePath(const std::string& path, CNxFailureReason& failure) override;

    // Present HID interfaces in SetupAPI's order, with the attributes hid.dll reads.
    std::vector<CNxHidInterfaceInfo> EnumerateHidInterfaces() override;
    std::unique_ptr<CNxNoticeSource> CreateNoticeSource() override;

    // The port name inside a friendly name's last parentheses: "USB Serial (COM7)" gives COM7.
    static std::string PortNameOfFriendlyName(const std::string& friendlyName);
    // The reason for Windows error error opening path.
    static CNxFailureReason FailureOpening(const std::string& path, unsigned long error);
};
