#include "links/CNxLinuxPlatform.h"

#include <fcntl.h>
#include <libudev.h>
#include <linux/serial.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>

#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "links/CNxLinuxFdChannel.h"

namespace {

std::string TextOrEmpty(const char* text)
{
    return text != nullptr ? std::string(text) : std::string();
}

std::string UpperCase(std::string text)
{
    for (char& character : text) {
        character = static_cast<char>(std::toupper(static_cast<unsigned char>(character)));
    }
    return text;
}

unsigned HexAttribute(udev_device* device, const char* name)
{
    const char* text = udev_device_get_sysattr_value(device, name);
    return text != nullptr ? static_cast<unsigned>(std::strtoul(text, nullptr, 16)) : 0U;
}

// The serial core exports the UART type; 0 means the kernel reserved the port
// but found no UART behind it (the legacy ttyS ports of most machines).
bool IsEmptyUartSlot(udev_device* device)
{
    const char* type = udev_device_get_sysattr_value(device, "type");
    return type != nullptr && std::strcmp(type, "0") == 0;
}

std::string DescribeModel(udev_device* device, udev_device* parent)
{
    for (const char* property : {"ID_MODEL_FROM_DATABASE", "ID_MODEL"}) {
        if (const char* model = udev_device_get_property_value(device, property)) {
            if (*model != '\0') {
                return model;
            }
        }
    }
    for (udev_device* owner : {device, parent}) {
        if (const char* driver = udev_device_get_driver(owner)) {
            if (*driver != '\0') {
                return driver;
            }
        }
    }
    return "Serial Port";
}

std::string DescribeHardware(udev_device* parent)
{
    if (udev_device* usb = udev_device_get_parent_with_subsystem_devtype(parent, "usb", "usb_device")) {
        char text[64];
        std::snprintf(text, sizeof(text), "USB\\VID_%04X&PID_%04X", HexAttribute(usb, "idVendor"),
                      HexAttribute(usb, "idProduct"));
        return text;
    }
    return UpperCase(TextOrEmpty(udev_device_get_subsystem(parent))) + "\\" +
           TextOrEmpty(udev_device_get_sysname(parent));
}

// The device a port sits on, past the serial core's own port and controller
// layers (bus "serial-base"), which name no hardware.
udev_device* HardwareParent(udev_device* device)
{
    udev_device* parent = udev_device_get_parent(device);
    udev_device* hardware = parent;
    while (hardware != nullptr && TextOrEmpty(udev_device_get_subsystem(hardware)) == "serial-base") {
        hardware = udev_device_get_parent(hardware);
    }
    return hardware != nullptr ? hardware : parent;
}

}  // namespace

std::vector<CNxSerialPortInfo> CNxLinuxPlatform::EnumerateSerialPorts()
{
    std::vector<CNxSerialPortInfo> ports;
    udev* context = udev_new();
    if (context == nullptr) {
        return ports;
    }
    udev_enumerate* enumeration = udev_enumerate_new(context);
    if (enumeration == nullptr) {
        udev_unref(context);
        return ports;
    }
    udev_enumerate_add_match_subsystem(enumeration, "tty");
    udev_enumerate_scan_devices(enumeration);

    udev_list_entry* entry = nullptr;
    udev_list_entry_foreach(entry, udev_enumerate_get_list_entry(enumeration))
    {
        udev_device* device = udev_device_new_from_syspath(context, udev_list_entry_get_name(entry));
        if (device == nullptr) {
            continue;
        }
        // Parents are owned by their child and go with it.
        udev_device* parent = HardwareParent(device);
        const char* node = udev_device_get_devnode(device);
        if (parent != nullptr && node != nullptr && !IsEmptyUartSlot(device)) {
            CNxSerialPortInfo port;
            port.name = TextOrEmpty(udev_device_get_sysname(device));
            port.path = node;
            port.friendlyName = DescribeModel(device, parent) + " (" + port.name + ")";
            port.hardwareId = DescribeHardware(parent);
            ports.push_back(std::move(port));
        }
        udev_device_unref(device);
    }
    udev_enumerate_unref(enumeration);
    udev_unref(context);
    return ports;
}

std::shared_ptr<CNxDeviceChannel> CNxLinuxPlatform::OpenSerialPort(const std::string& path)
{
    const int fd = ::open(path.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) {
        return nullptr;
    }
    termios settings {};
    if (::tcgetattr(fd, &settings) != 0 || ::flock(fd, LOCK_EX | LOCK_NB) != 0) {
        ::close(fd);
        return nullptr;
    }
    // Both below are best effort: privileged openers pass the exclusive mode,
    // and many drivers (pseudo-terminals among them) have no latency setting.
    ::ioctl(fd, TIOCEXCL);
    serial_struct serial {};
    if (::ioctl(fd, TIOCGSERIAL, &serial) == 0) {
        serial.flags |= ASYNC_LOW_LATENCY;
        ::ioctl(fd, TIOCSSERIAL, &serial);
    }
    return CNxLinuxFdChannel::Create(fd, CNxLinuxFdChannel::Mode::Stream);
}

std::shared_ptr<CNxDeviceChannel> CNxLinuxPlatform::OpenDevicePath(const std::string& path)
{
    const int fd = ::open(path.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) {
        return nullptr;
    }
    return CNxLinuxFdChannel::Create(fd, CNxLinuxFdChannel::Mode::Report);
}
