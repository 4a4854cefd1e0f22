#include "links/CNxLinuxNoticeSource.h"

#include <libudev.h>

#include <cstdio>
#include <cstring>
#include <utility>
#include <vector>

#include "links/CNxInterfacePath.h"
#include "links/CNxLinuxPlatform.h"
#include "links/CNxUdevLock.h"
#include "links/CNxLinuxWaitableEvent.h"

namespace {

struct WatchedKind {
    const char* subsystem;
    const char* devtype;  // null: any
};

constexpr WatchedKind kWatchedKinds[] = {
    {"hidraw", nullptr},
    {"usb", "usb_device"},
    {"usb", "usb_interface"},
    {"tty", nullptr},
};

std::string TextOrEmpty(const char* text)
{
    return text != nullptr ? std::string(text) : std::string();
}

// A hidraw node whose sysfs is gone still names its parents in its own path:
// .../1-4.2:1.0/0003:8865:8856.0001/hidraw/hidraw0.
std::string HidPathFromSyspath(const std::string& syspath)
{
    std::vector<std::string> parts;
    size_t start = 0;
    while (start <= syspath.size()) {
        const size_t end = syspath.find('/', start);
        parts.push_back(syspath.substr(start, end == std::string::npos ? std::string::npos : end - start));
        if (end == std::string::npos) {
            break;
        }
        start = end + 1;
    }
    constexpr size_t kInterfaceFromEnd = 4;
    constexpr size_t kHidFromEnd = 3;
    if (parts.size() < kInterfaceFromEnd + 1) {
        return {};
    }
    const std::string& interfaceName = parts[parts.size() - kInterfaceFromEnd];
    const std::string& hidName = parts[parts.size() - kHidFromEnd];
    unsigned bus = 0;
    unsigned vendorId = 0;
    unsigned productId = 0;
    if (interfaceName.find(':') == std::string::npos ||
        std::sscanf(hidName.c_str(), "%x:%x:%x.", &bus, &vendorId, &productId) != 3) {
        return {};
    }
    return CNxInterfacePath::HidPathFor(interfaceName, static_cast<uint16_t>(vendorId),
                                        static_cast<uint16_t>(productId));
}

}  // namespace

std::unique_ptr<CNxLinuxNoticeSource> CNxLinuxNoticeSource::Create(uint16_t customVendorId)
{
    const CNxUdevLock lock;
    udev* context = udev_new();
    if (context == nullptr) {
        return nullptr;
    }
    // Events as udev passes them on once its rules have run, so nodes exist.
    udev_monitor* monitor = udev_monitor_new_from_netlink(context, "udev");
    if (monitor == nullptr) {
        udev_unref(context);
        return nullptr;
    }
    bool filtered = true;
    for (const WatchedKind& kind : kWatchedKinds) {
        filtered = filtered &&
                   udev_monitor_filter_add_match_subsystem_devtype(monitor, kind.subsystem, kind.devtype) >= 0;
    }
    if (!filtered || udev_monitor_enable_receiving(monitor) < 0) {
        udev_monitor_unref(monitor);
        udev_unref(context);
        return nullptr;
    }
    std::unique_ptr<CNxLinuxNoticeSource> source(new CNxLinuxNoticeSource(context, monitor, customVendorId));
    source->RememberPresentDevices();
    return source;
}

CNxLinuxNoticeSource::CNxLinuxNoticeSource(udev* context, udev_monitor* monitor, uint16_t customVendorId)
    : m_pContext(context), m_pMonitor(monitor), m_nCustomVendorId(customVendorId)
{
}

CNxLinuxNoticeSource::~CNxLinuxNoticeSource()
{
    const CNxUdevLock lock;
    udev_monitor_unref(m_pMonitor);
    udev_unref(m_pContext);
}

CNxNoticeSource::WaitResult CNxLinuxNoticeSource::WaitForNotices(Clock::time_point deadline, CNxWaitableEvent& wake)
{
    return WaitOnDescriptor(Fd(), deadline, wake);
}

CNxNoticeSource::WaitResult CNxLinuxNoticeSource::WaitOnDescriptor(int fd, Clock::time_point deadline,
                                                                   CNxWaitableEvent& wake)
{
    switch (CNxLinuxWaitableEvent::WaitForFirst({CNxLinuxWaitableEvent::FdOf(wake), fd}, deadline)) {
    case 0:
        return WaitResult::Woken;
    case 1:
        return WaitResult::Notices;
    case CNxLinuxWaitableEvent::kTimedOut:
        return WaitResult::TimedOut;
    default:
        return WaitResult::Failed;
    }
}

int CNxLinuxNoticeSource::Fd() const
{
    return udev_monitor_get_fd(m_pMonitor);
}

void CNxLinuxNoticeSource::RememberPresentDevices()
{
    udev_enumerate* enumeration = udev_enumerate_new(m_pContext);
    if (enumeration == nullptr) {
        return;
    }
    for (const char* subsystem : {"hidraw", "usb", "tty"}) {
        udev_enumerate_add_match_subsystem(enumeration, subsystem);
    }
    udev_enumerate_scan_devices(enumeration);
    udev_list_entry* entry = nullptr;
    udev_list_entry_foreach(entry, udev_enumerate_get_list_entry(enumeration))
    {
        udev_device* device = udev_device_new_from_syspath(m_pContext, udev_list_entry_get_name(entry));
        if (device == nullptr) {
            continue;
        }
        std::string path = PathOf(device);
        if (!path.empty()) {
            m_pathsBySyspath[TextOrEmpty(udev_device_get_syspath(device))] = std::move(path);
        }
        udev_device_unref(device);
    }
    udev_enumerate_unref(enumeration);
}

std::string CNxLinuxNoticeSource::PathOf(udev_device* device) const
{
    const std::string subsystem = TextOrEmpty(udev_device_get_subsystem(device));
    const std::string devtype = TextOrEmpty(udev_device_get_devtype(device));
    if (subsystem == "hidraw") {
        CNxHidInterfaceInfo interfaceInfo;
        if (CNxLinuxPlatform::DescribeHidInterface(device, interfaceInfo)) {
            return interfaceInfo.path;
        }
        return HidPathFromSyspath(TextOrEmpty(udev_device_get_syspath(device)));
    }
    if (subsystem == "usb" && devtype == "usb_device") {
        return CNxLinuxPlatform::UsbDevicePathOf(device);
    }
    if (subsystem == "usb" && devtype == "usb_interface") {
        return CNxLinuxPlatform::VendorInterfacePathOf(device, m_nCustomVendorId);
    }
    if (subsystem == "tty") {
        udev_device* usbDevice = udev_device_get_parent_with_subsystem_devtype(device, "usb", "usb_device");
        return usbDevice != nullptr ? CNxLinuxPlatform::UsbDevicePathOf(usbDevice) : std::string();
    }
    return {};
}

std::vector<DeviceNotice> CNxLinuxNoticeSource::ReadNotices()
{
    std::vector<DeviceNotice> notices;
    const CNxUdevLock lock;
    // The monitor's socket does not block: this ends when nothing waits.
    while (udev_device* device = udev_monitor_receive_device(m_pMonitor)) {
        const std::string action = TextOrEmpty(udev_device_get_action(device));
        const std::string syspath = TextOrEmpty(udev_device_get_syspath(device));
        if (action == "add") {
            std::string path = PathOf(device);
            if (!path.empty()) {
                m_pathsBySyspath[syspath] = path;
                notices.push_back(DeviceNotice{NOTICE_ARRIVAL, std::move(path)});
            }
        } else if (action == "remove") {
            std::string path;
            const auto remembered = m_pathsBySyspath.find(syspath);
            if (remembered != m_pathsBySyspath.end()) {
                path = std::move(remembered->second);
                m_pathsBySyspath.erase(remembered);
            } else {
                path = PathOf(device);
            }
            if (!path.empty()) {
                notices.push_back(DeviceNotice{NOTICE_REMOVAL, std::move(path)});
            }
        }
        udev_device_unref(device);
    }
    return notices;
}
