#include "links/CNxLinuxPlatform.h"

#include <dirent.h>
#include <fcntl.h>
#include <libudev.h>
#include <linux/serial.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <optional>

#include "links/CNxHidReports.h"
#include "links/CNxInterfacePath.h"
#include "links/CNxLinkNotes.h"
#include "links/CNxLinuxFdChannel.h"
#include "links/CNxLinuxNoticeSource.h"
#include "links/CNxLinuxPortHolders.h"
#include "links/CNxLinuxUsbChannel.h"
#include "links/CNxUdevLock.h"
#include "links/DeviceNotice.h"

namespace {

// Said once for a USB serial bridge whose driver refuses low-latency mode, after its path.
constexpr const char* kLowLatencyRefusedNote =
    ": this USB serial bridge's driver refuses low-latency mode; its latency timer may hold every answer of the "
    "product up to 16 ms and make a serial job about 1.6 times as long (set the bridge's latency_timer to 1, see "
    "the README)";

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

// The USB port of the device behind a port, the same that the interface paths
// of that device's interfaces carry; empty when the port is not on USB.
std::string UsbPortOf(udev_device* parent)
{
    udev_device* usb = udev_device_get_parent_with_subsystem_devtype(parent, "usb", "usb_device");
    return usb != nullptr ? TextOrEmpty(udev_device_get_sysname(usb)) : std::string();
}

// The USB port of the device a serial port's node (a path such as /dev/ttyUSB0,
// or a link to one) belongs to; empty when it is not on USB.
std::string UsbPortOfSerialNode(const std::string& path)
{
    std::string node = path;
    if (node.rfind("/dev/", 0) != 0) {
        char resolved[PATH_MAX];
        if (::realpath(path.c_str(), resolved) == nullptr) {
            return {};
        }
        node = resolved;
    }
    const std::string name = node.substr(node.rfind('/') + 1);
    const CNxUdevLock lock;
    udev* context = udev_new();
    if (context == nullptr) {
        return {};
    }
    std::string port;
    if (udev_device* device = udev_device_new_from_subsystem_sysname(context, "tty", name.c_str())) {
        port = UsbPortOf(device);
        udev_device_unref(device);
    }
    udev_unref(context);
    return port;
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

// The USB port and strings of a USB device; empty for none.
CNxUsbDeviceInfo DescribeUsbDevice(udev_device* usbDevice)
{
    CNxUsbDeviceInfo usb;
    if (usbDevice == nullptr) {
        return usb;
    }
    usb.port = TextOrEmpty(udev_device_get_sysname(usbDevice));
    usb.serialNumber = TextOrEmpty(udev_device_get_sysattr_value(usbDevice, "serial"));
    usb.manufacturer = TextOrEmpty(udev_device_get_sysattr_value(usbDevice, "manufacturer"));
    usb.product = TextOrEmpty(udev_device_get_sysattr_value(usbDevice, "product"));
    return usb;
}

// The vendor-specific interface class of USB, as sysfs and uevents give it.
constexpr unsigned kVendorSpecificClass = 0xFF;
constexpr const char* kEndpointPrefix = "ep_";
constexpr const char* kBulkEndpointType = "Bulk";

// "0003:00008865:00008856" (bus, vendor, product), the HID core's HID_ID.
bool ParseHidId(const char* text, uint16_t& vendorId, uint16_t& productId)
{
    unsigned bus = 0;
    unsigned vendor = 0;
    unsigned product = 0;
    if (text == nullptr || std::sscanf(text, "%x:%x:%x", &bus, &vendor, &product) != 3) {
        return false;
    }
    vendorId = static_cast<uint16_t>(vendor);
    productId = static_cast<uint16_t>(product);
    return true;
}

// "8865/8856/200" (vendor, product, release), the PRODUCT of a USB uevent.
bool ParseUsbProduct(const char* text, uint16_t& vendorId, uint16_t& productId)
{
    unsigned vendor = 0;
    unsigned product = 0;
    if (text == nullptr || std::sscanf(text, "%x/%x", &vendor, &product) != 2) {
        return false;
    }
    vendorId = static_cast<uint16_t>(vendor);
    productId = static_cast<uint16_t>(product);
    return true;
}

// A USB device's ids from its attributes, else from its event's PRODUCT.
bool ReadUsbIds(udev_device* usbDevice, uint16_t& vendorId, uint16_t& productId)
{
    if (udev_device_get_sysattr_value(usbDevice, "idVendor") != nullptr &&
        udev_device_get_sysattr_value(usbDevice, "idProduct") != nullptr) {
        vendorId = static_cast<uint16_t>(HexAttribute(usbDevice, "idVendor"));
        productId = static_cast<uint16_t>(HexAttribute(usbDevice, "idProduct"));
        return true;
    }
    return ParseUsbProduct(udev_device_get_property_value(usbDevice, "PRODUCT"), vendorId, productId);
}

// The interface class from sysfs, else from the event's INTERFACE ("255/0/0").
bool ReadInterfaceClass(udev_device* usbInterface, unsigned& interfaceClass)
{
    if (const char* text = udev_device_get_sysattr_value(usbInterface, "bInterfaceClass")) {
        interfaceClass = static_cast<unsigned>(std::strtoul(text, nullptr, 16));
        return true;
    }
    const char* property = udev_device_get_property_value(usbInterface, "INTERFACE");
    return property != nullptr && std::sscanf(property, "%u/", &interfaceClass) == 1;
}

bool HasBulkEndpoint(udev_device* usbInterface)
{
    const char* syspath = udev_device_get_syspath(usbInterface);
    DIR* directory = syspath != nullptr ? ::opendir(syspath) : nullptr;
    if (directory == nullptr) {
        return false;
    }
    bool found = false;
    while (const dirent* entry = ::readdir(directory)) {
        if (std::strncmp(entry->d_name, kEndpointPrefix, std::strlen(kEndpointPrefix)) != 0) {
            continue;
        }
        const std::string typeAttribute = std::string(entry->d_name) + "/type";
        const char* type = udev_device_get_sysattr_value(usbInterface, typeAttribute.c_str());
        if (type != nullptr && std::strcmp(type, kBulkEndpointType) == 0) {
            found = true;
            break;
        }
    }
    ::closedir(directory);
    return found;
}

// Calls visit for every present device of subsystem (and of devtype, when
// given), in udev's order; the device goes away when visit returns.
void ForEachDevice(const char* subsystem, const char* devtype, const std::function<void(udev_device*)>& visit)
{
    const CNxUdevLock lock;
    udev* context = udev_new();
    if (context == nullptr) {
        return;
    }
    udev_enumerate* enumeration = udev_enumerate_new(context);
    if (enumeration == nullptr) {
        udev_unref(context);
        return;
    }
    udev_enumerate_add_match_subsystem(enumeration, subsystem);
    if (devtype != nullptr) {
        udev_enumerate_add_match_property(enumeration, "DEVTYPE", devtype);
    }
    udev_enumerate_scan_devices(enumeration);
    udev_list_entry* entry = nullptr;
    udev_list_entry_foreach(entry, udev_enumerate_get_list_entry(enumeration))
    {
        udev_device* device = udev_device_new_from_syspath(context, udev_list_entry_get_name(entry));
        if (device == nullptr) {
            continue;
        }
        visit(device);
        udev_device_unref(device);
    }
    udev_enumerate_unref(enumeration);
    udev_unref(context);
}

}  // namespace

bool CNxLinuxPlatform::DescribeHidInterface(udev_device* hidraw, CNxHidInterfaceInfo& interfaceInfo)
{
    if (hidraw == nullptr) {
        return false;
    }
    // Parents belong to the device they were asked of and go with it.
    udev_device* hid = udev_device_get_parent_with_subsystem_devtype(hidraw, "hid", nullptr);
    udev_device* usbInterface = udev_device_get_parent_with_subsystem_devtype(hidraw, "usb", "usb_interface");
    udev_device* usbDevice = udev_device_get_parent_with_subsystem_devtype(hidraw, "usb", "usb_device");

    CNxHidInterfaceInfo described;
    const bool idsRead = (hid != nullptr && ParseHidId(udev_device_get_property_value(hid, "HID_ID"),
                                                       described.vendorId, described.productId)) ||
                         (usbDevice != nullptr && ReadUsbIds(usbDevice, described.vendorId, described.productId));
    if (!idsRead) {
        return false;
    }
    described.versionNumber = usbDevice != nullptr ? static_cast<uint16_t>(HexAttribute(usbDevice, "bcdDevice")) : 0;
    // The USB interface names the port; a HID device on another bus has only its own name.
    udev_device* locationDevice = usbInterface != nullptr ? usbInterface : (hid != nullptr ? hid : hidraw);
    described.path = CNxInterfacePath::HidPathFor(TextOrEmpty(udev_device_get_sysname(locationDevice)),
                                                  described.vendorId, described.productId);
    described.node = TextOrEmpty(udev_device_get_devnode(hidraw));
    described.usb = DescribeUsbDevice(usbDevice);
    interfaceInfo = std::move(described);
    return true;
}

std::string CNxLinuxPlatform::UsbDevicePathOf(udev_device* usbDevice)
{
    uint16_t vendorId = 0;
    uint16_t productId = 0;
    const char* sysname = usbDevice != nullptr ? udev_device_get_sysname(usbDevice) : nullptr;
    if (sysname == nullptr || !ReadUsbIds(usbDevice, vendorId, productId)) {
        return {};
    }
    return CNxInterfacePath::UsbPathFor(sysname, vendorId, productId);
}

std::string CNxLinuxPlatform::VendorInterfacePathOf(udev_device* usbInterface, uint16_t familyVendorId)
{
    unsigned interfaceClass = 0;
    uint16_t vendorId = 0;
    uint16_t productId = 0;
    const char* sysname = usbInterface != nullptr ? udev_device_get_sysname(usbInterface) : nullptr;
    if (sysname == nullptr || !ReadInterfaceClass(usbInterface, interfaceClass) ||
        interfaceClass != kVendorSpecificClass) {
        return {};
    }
    udev_device* usbDevice = udev_device_get_parent_with_subsystem_devtype(usbInterface, "usb", "usb_device");
    const bool idsRead = usbDevice != nullptr ? ReadUsbIds(usbDevice, vendorId, productId)
                                              : ParseUsbProduct(udev_device_get_property_value(usbInterface, "PRODUCT"),
                                                                vendorId, productId);
    if (!idsRead || vendorId != familyVendorId || !HasBulkEndpoint(usbInterface)) {
        return {};
    }
    return CNxInterfacePath::VendorInterfacePathFor(sysname, vendorId, productId);
}

std::vector<CNxHidInterfaceInfo> CNxLinuxPlatform::EnumerateHidInterfaces()
{
    std::vector<CNxHidInterfaceInfo> interfaces;
    ForEachDevice("hidraw", nullptr, [&interfaces](udev_device* device) {
        CNxHidInterfaceInfo interfaceInfo;
        if (DescribeHidInterface(device, interfaceInfo) && !interfaceInfo.node.empty()) {
            interfaces.push_back(std::move(interfaceInfo));
        }
    });
    return interfaces;
}

std::unique_ptr<CNxNoticeSource> CNxLinuxPlatform::CreateNoticeSource()
{
    // The high-speed interfaces are announced for the vendor the identity setting names.
    return CNxLinuxNoticeSource::Create(GetCustomInterfaceIdentity().vendorId);
}

std::vector<CNxSerialPortInfo> CNxLinuxPlatform::EnumerateSerialPorts()
{
    std::vector<CNxSerialPortInfo> ports;
    ForEachDevice("tty", nullptr, [&ports](udev_device* device) {
        // Parents are owned by their child and go with it.
        udev_device* parent = HardwareParent(device);
        const char* node = udev_device_get_devnode(device);
        if (parent != nullptr && node != nullptr && !IsEmptyUartSlot(device)) {
            CNxSerialPortInfo port;
            port.name = TextOrEmpty(udev_device_get_sysname(device));
            port.path = node;
            port.friendlyName = DescribeModel(device, parent) + " (" + port.name + ")";
            port.hardwareId = DescribeHardware(parent);
            port.usb = DescribeUsbDevice(udev_device_get_parent_with_subsystem_devtype(device, "usb", "usb_device"));
            ports.push_back(std::move(port));
        }
    });
    return ports;
}

std::shared_ptr<CNxDeviceChannel> CNxLinuxPlatform::OpenSerialPort(const std::string& path, CNxFailureReason& failure)
{
    const int fd = ::open(path.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) {
        failure = FailureOpening(path, errno);
        return nullptr;
    }
    termios settings{};
    if (::tcgetattr(fd, &settings) != 0) {
        failure = CNxFailureReason::FromSystemError(path, errno);
        ::close(fd);
        return nullptr;
    }
    if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
        const int error = errno;
        ::close(fd);
        failure = FailureOpening(path, error);
        return nullptr;
    }
    // Both below are best effort: privileged openers pass the exclusive mode,
    // and many drivers (pseudo-terminals among them) have no latency setting.
    ::ioctl(fd, TIOCEXCL);
    serial_struct serial{};
    bool lowLatency = false;
    if (::ioctl(fd, TIOCGSERIAL, &serial) == 0) {
        serial.flags |= ASYNC_LOW_LATENCY;
        lowLatency = ::ioctl(fd, TIOCSSERIAL, &serial) == 0;
    }
    // A bridge on USB without it keeps its latency timer (16 ms on many), which
    // holds back every answer of the product: the job still works, slower.
    if (!lowLatency && !UsbPortOfSerialNode(path).empty()) {
        CNxLinkNotes::Post("low-latency " + path, path + kLowLatencyRefusedNote);
    }
    return CNxLinuxFdChannel::Create(fd, CNxLinuxFdChannel::Mode::Stream);
}

CNxFailureReason CNxLinuxPlatform::FailureOpening(const std::string& path, int error)
{
    CNxFailureReason failure = CNxFailureReason::FromSystemError(path, error);
    if (failure.kind == CNxFailureReason::Kind::PortBusy) {
        failure.holders = CNxLinuxPortHolders::Describe(path);
    }
    return failure;
}

std::shared_ptr<CNxDeviceChannel> CNxLinuxPlatform::OpenDevicePath(const std::string& path, CNxFailureReason& failure)
{
    std::string node = path;
    const std::optional<CNxInterfacePath> interfacePath = CNxInterfacePath::Parse(path);
    if (interfacePath.has_value()) {
        // The high-speed interface is reached through USB transfers, not
        // through a node of its own; a whole device is not opened at all.
        if (interfacePath->GetKind() == CNxInterfacePath::Kind::VendorInterface) {
            return OpenCustomInterface(path, failure);
        }
        if (interfacePath->GetKind() != CNxInterfacePath::Kind::Hid) {
            failure = CNxFailureReason::FromSystemError(path, ENODEV);
            return nullptr;
        }
        node.clear();
        for (const CNxHidInterfaceInfo& interfaceInfo : EnumerateHidInterfaces()) {
            if (SameDevicePath(interfaceInfo.path, path)) {
                node = interfaceInfo.node;
                break;
            }
        }
        if (node.empty()) {
            failure = CNxFailureReason::FromSystemError(path, ENODEV);
            return nullptr;
        }
    }
    const int fd = ::open(node.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) {
        failure = FailureOpening(node, errno);
        return nullptr;
    }
    const bool hid = interfacePath.has_value() || CNxLinuxFdChannel::IsHidDevice(fd);
    return CNxLinuxFdChannel::Create(fd, hid ? CNxLinuxFdChannel::Mode::HidReport : CNxLinuxFdChannel::Mode::Report);
}

namespace {

// One high-speed interface found by udev, with where usbfs has its device.
struct CustomInterfaceFound {
    CNxCustomInterfaceInfo info;
    CNxLinuxUsbChannel::Address address;
};

unsigned DecimalAttribute(udev_device* device, const char* name)
{
    const char* text = udev_device_get_sysattr_value(device, name);
    return text != nullptr ? static_cast<unsigned>(std::strtoul(text, nullptr, 10)) : 0U;
}

// Whether the interface has a bulk endpoint each way: sysfs lists each
// endpoint as ep_XX with its type and direction.
bool HasBulkEndpointEachWay(udev_device* usbInterface)
{
    const char* syspath = udev_device_get_syspath(usbInterface);
    DIR* directory = syspath != nullptr ? ::opendir(syspath) : nullptr;
    if (directory == nullptr) {
        return false;
    }
    bool bulkIn = false;
    bool bulkOut = false;
    while (const dirent* entry = ::readdir(directory)) {
        if (std::strncmp(entry->d_name, kEndpointPrefix, std::strlen(kEndpointPrefix)) != 0) {
            continue;
        }
        const std::string name = entry->d_name;
        const char* type = udev_device_get_sysattr_value(usbInterface, (name + "/type").c_str());
        const char* direction = udev_device_get_sysattr_value(usbInterface, (name + "/direction").c_str());
        if (type == nullptr || direction == nullptr || std::strcmp(type, kBulkEndpointType) != 0) {
            continue;
        }
        bulkIn = bulkIn || std::strcmp(direction, "in") == 0;
        bulkOut = bulkOut || std::strcmp(direction, "out") == 0;
    }
    ::closedir(directory);
    return bulkIn && bulkOut;
}

// The interfaces identity accepts, in udev's order; of each device only its
// first such interface, unless identity names the interface.
std::vector<CustomInterfaceFound> FindCustomInterfaces(const CNxCustomInterfaceIdentity& identity)
{
    std::vector<CustomInterfaceFound> found;
    std::vector<std::string> devicesTaken;
    ForEachDevice("usb", "usb_interface", [&](udev_device* usbInterface) {
        unsigned interfaceClass = 0;
        udev_device* usbDevice = udev_device_get_parent_with_subsystem_devtype(usbInterface, "usb", "usb_device");
        const char* sysname = udev_device_get_sysname(usbInterface);
        uint16_t vendorId = 0;
        uint16_t productId = 0;
        const int interfaceNumber = static_cast<int>(HexAttribute(usbInterface, "bInterfaceNumber"));
        const std::string deviceSyspath = usbDevice != nullptr ? TextOrEmpty(udev_device_get_syspath(usbDevice)) : "";
        const bool accepted =
            usbDevice != nullptr && sysname != nullptr && ReadInterfaceClass(usbInterface, interfaceClass) &&
            interfaceClass == kVendorSpecificClass && ReadUsbIds(usbDevice, vendorId, productId) &&
            identity.MatchesDevice(vendorId, productId) && identity.MatchesInterface(interfaceNumber) &&
            std::find(devicesTaken.begin(), devicesTaken.end(), deviceSyspath) == devicesTaken.end() &&
            HasBulkEndpointEachWay(usbInterface);
        if (accepted) {
            devicesTaken.push_back(deviceSyspath);
            CustomInterfaceFound interfaceFound;
            interfaceFound.info.path = CNxInterfacePath::VendorInterfacePathFor(sysname, vendorId, productId);
            interfaceFound.info.vendorId = vendorId;
            interfaceFound.info.productId = productId;
            interfaceFound.info.interfaceNumber = interfaceNumber;
            interfaceFound.info.usb = DescribeUsbDevice(usbDevice);
            interfaceFound.address.busNumber = static_cast<int>(DecimalAttribute(usbDevice, "busnum"));
            interfaceFound.address.deviceAddress = static_cast<int>(DecimalAttribute(usbDevice, "devnum"));
            interfaceFound.address.interfaceNumber = interfaceNumber;
            found.push_back(std::move(interfaceFound));
        }
    });
    return found;
}

}  // namespace

void CNxLinuxPlatform::SetCustomInterfaceIdentity(const CNxCustomInterfaceIdentity& identity)
{
    std::lock_guard<std::mutex> lock(m_identityMutex);
    m_customIdentity = identity;
}

CNxCustomInterfaceIdentity CNxLinuxPlatform::GetCustomInterfaceIdentity() const
{
    std::lock_guard<std::mutex> lock(m_identityMutex);
    return m_customIdentity;
}

std::vector<CNxCustomInterfaceInfo> CNxLinuxPlatform::EnumerateCustomInterfaces()
{
    std::vector<CNxCustomInterfaceInfo> interfaces;
    for (CustomInterfaceFound& interfaceFound : FindCustomInterfaces(GetCustomInterfaceIdentity())) {
        interfaces.push_back(std::move(interfaceFound.info));
    }
    return interfaces;
}

std::shared_ptr<CNxDeviceChannel> CNxLinuxPlatform::OpenCustomInterface(const std::string& path,
                                                                        CNxFailureReason& failure)
{
    // The path names the port; the device on it now has a bus address of its own.
    for (const CustomInterfaceFound& interfaceFound : FindCustomInterfaces(GetCustomInterfaceIdentity())) {
        if (SameDevicePath(interfaceFound.info.path, path)) {
            int error = 0;
            std::shared_ptr<CNxDeviceChannel> channel = CNxLinuxUsbChannel::Open(interfaceFound.address, &error);
            if (channel == nullptr) {
                failure = FailureOpening(path, error);
            }
            return channel;
        }
    }
    failure = CNxFailureReason::FromSystemError(path, ENODEV);
    return nullptr;
}
