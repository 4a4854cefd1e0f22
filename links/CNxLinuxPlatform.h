#pragma once

#include "links/CNxPlatform.h"

// The links' operating-system facilities on Linux: serial ports from udev,
// devices opened as non-blocking descriptors.
class CNxLinuxPlatform : public CNxPlatform {
public:
    // Terminal devices that sit on real hardware (a USB bridge, a UART), in
    // udev's order; virtual consoles, pseudo-terminals and UARTs the kernel
    // reserved but found nothing behind are left out.
    std::vector<CNxSerialPortInfo> EnumerateSerialPorts() override;
    // Exclusive: an advisory lock refuses a second opener in any process that
    // opens ports this way, and the terminal's own exclusive mode refuses
    // other unprivileged openers.
    std::shared_ptr<CNxDeviceChannel> OpenSerialPort(const std::string& path) override;
    std::shared_ptr<CNxDeviceChannel> OpenDevicePath(const std::string& path) override;
};
