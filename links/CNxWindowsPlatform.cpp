#include "links/CNxWindowsPlatform.h"

#include <windows.h>
// After windows.h: the set-up and HID headers need its types.
#include <devguid.h>
#include <setupapi.h>
// mingw-w64's HID headers declare C functions without C linkage of their own.
extern "C" {
#include <hidsdi.h>
#include <hidpi.h>
}

#include <algorithm>
#include <cerrno>
#include <set>

#include "links/CNxWindowsHandleChannel.h"
#include "links/CNxWindowsNoticeSource.h"
#include "links/CNxWindowsText.h"

namespace {

constexpr const char* kDevicePrefix = "\\\\.\\";

// A device registry property as text (the first string of a list); empty
// when the device does not have it.
std::string DeviceProperty(HDEVINFO devices, SP_DEVINFO_DATA& device, DWORD property)
{
    std::vector<wchar_t> buffer(256);
    for (;;) {
        DWORD type = 0;
        DWORD needed = 0;
        if (::SetupDiGetDeviceRegistryPropertyW(devices, &device, property, &type,
                                                reinterpret_cast<BYTE*>(buffer.data()),
                                                static_cast<DWORD>(buffer.size() * sizeof(wchar_t)), &needed)) {
            buffer.back() = L'\0';
            return CNxWindowsText::Utf8(buffer.data());
        }
        if (::GetLastError() != ERROR_INSUFFICIENT_BUFFER || needed <= buffer.size() * sizeof(wchar_t)) {
            return {};
        }
        buffer.resize(needed / sizeof(wchar_t) + 2);
    }
}

// The "PortName" value of a port's device key: COM7.
std::string PortNameValue(HDEVINFO devices, SP_DEVINFO_DATA& device)
{
    const HKEY key = ::SetupDiOpenDevRegKey(devices, &device, DICS_FLAG_GLOBAL, 0, DIREG_DEV, KEY_READ);
    if (key == INVALID_HANDLE_VALUE) {
        return {};
    }
    wchar_t name[64] = {};
    DWORD size = sizeof(name) - sizeof(wchar_t);
    DWORD type = 0;
    const LONG read = ::RegQueryValueExW(key, L"PortName", nullptr, &type, reinterpret_cast<BYTE*>(name), &size);
    ::RegCloseKey(key);
    return read == ERROR_SUCCESS && type == REG_SZ ? CNxWindowsText::Utf8(name) : std::string();
}

bool IsPrinterPort(const std::string& name)
{
    return CNxWindowsText::Upper(name).rfind("LPT", 0) == 0;
}

// Ports listed under HARDWARE\DEVICEMAP\SERIALCOMM: the device's name and the port's.
std::vector<std::pair<std::string, std::string>> SerialCommPorts()
{
    std::vector<std::pair<std::string, std::string>> ports;
    HKEY key = nullptr;
    if (::RegOpenKeyExW(HKEY_LOCAL_MACHINE, L"HARDWARE\\DEVICEMAP\\SERIALCOMM", 0, KEY_READ, &key) != ERROR_SUCCESS) {
        return ports;
    }
    for (DWORD index = 0;; ++index) {
        wchar_t device[256] = {};
        wchar_t port[64] = {};
        DWORD deviceLength = 255;
        DWORD portSize = sizeof(port) - sizeof(wchar_t);
        DWORD type = 0;
        const LONG read = ::RegEnumValueW(key, index, device, &deviceLength, nullptr, &type,
                                          reinterpret_cast<BYTE*>(port), &portSize);
        if (read == ERROR_NO_MORE_ITEMS) {
            break;
        }
        if (read == ERROR_SUCCESS && type == REG_SZ) {
            ports.emplace_back(CNxWindowsText::Utf8(device), CNxWindowsText::Utf8(port));
        }
    }
    ::RegCloseKey(key);
    return ports;
}

// The Windows error of a failed open as the errno the seam's reasons speak.
int ErrnoOf(unsigned long error)
{
    switch (error) {
    case ERROR_FILE_NOT_FOUND:
    case ERROR_PATH_NOT_FOUND:
    case ERROR_INVALID_NAME:
    case ERROR_DEV_NOT_EXIST:
        return ENOENT;
    // A serial port another program holds is refused with access denied.
    case ERROR_ACCESS_DENIED:
    case ERROR_SHARING_VIOLATION:
    case ERROR_BUSY:
        return EBUSY;
    default:
        return EIO;
    }
}

bool IsHidPath(const std::string& path)
{
    return CNxWindowsText::Upper(path).find("\\HID#") != std::string::npos;
}

}  // namespace

std::string CNxWindowsPlatform::PortNameOfFriendlyName(const std::string& friendlyName)
{
    const size_t open = friendlyName.rfind('(');
    const size_t close = friendlyName.rfind(')');
    if (open == std::string::npos || close == std::string::npos || close < open) {
        return {};
    }
    return friendlyName.substr(open + 1, close - open - 1);
}

CNxFailureReason CNxWindowsPlatform::FailureOpening(const std::string& path, unsigned long error)
{
    return CNxFailureReason::FromSystemError(path, ErrnoOf(error));
}

std::vector<CNxSerialPortInfo> CNxWindowsPlatform::EnumerateSerialPorts()
{
    std::vector<CNxSerialPortInfo> ports;
    std::set<std::string> named;
    const HDEVINFO devices = ::SetupDiGetClassDevsW(&GUID_DEVCLASS_PORTS, nullptr, nullptr, DIGCF_PRESENT);
    if (devices != INVALID_HANDLE_VALUE) {
        SP_DEVINFO_DATA device{};
        device.cbSize = sizeof(device);
        for (DWORD index = 0; ::SetupDiEnumDeviceInfo(devices, index, &device); ++index) {
            CNxSerialPortInfo port;
            port.friendlyName = DeviceProperty(devices, device, SPDRP_FRIENDLYNAME);
            port.hardwareId = DeviceProperty(devices, device, SPDRP_HARDWAREID);
            port.name = PortNameValue(devices, device);
            if (port.name.empty()) {
                port.name = PortNameOfFriendlyName(port.friendlyName);
            }
            if (port.name.empty() || IsPrinterPort(port.name)) {
                continue;
            }
            port.path = kDevicePrefix + port.name;
            named.insert(CNxWindowsText::Upper(port.name));
            ports.push_back(std::move(port));
        }
        ::SetupDiDestroyDeviceInfoList(devices);
    }
    for (const auto& [device, name] : SerialCommPorts()) {
        if (name.empty() || IsPrinterPort(name) || !named.insert(CNxWindowsText::Upper(name)).second) {
            continue;
        }
        // No setup entry: the device's name stands in for the description and the bus.
        ports.push_back({name, kDevicePrefix + name, device + " (" + name + ")", device, {}});
    }
    return ports;
}

std::shared_ptr<CNxDeviceChannel> CNxWindowsPlatform::OpenSerialPort(const std::string& path, CNxFailureReason& failure)
{
    const HANDLE handle = ::CreateFileW(CNxWindowsText::Wide(path).c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr,
                                        OPEN_EXISTING, FILE_FLAG_OVERLAPPED, nullptr);
    if (handle == INVALID_HANDLE_VALUE) {
        failure = FailureOpening(path, ::GetLastError());
        return nullptr;
    }
    // A handle that knows no line settings is no serial port.
    DCB settings{};
    settings.DCBlength = sizeof(settings);
    if (!::GetCommState(handle, &settings)) {
        ::CloseHandle(handle);
        failure = CNxFailureReason::FromSystemError(path, ENOTTY);
        return nullptr;
    }
    std::shared_ptr<CNxDeviceChannel> channel =
        CNxWindowsHandleChannel::Create(handle, CNxWindowsHandleChannel::Mode::Stream);
    if (!channel) {
        failure = CNxFailureReason::FromSystemError(path, ENOMEM);
    }
    return channel;
}

std::shared_ptr<CNxDeviceChannel> CNxWindowsPlatform::OpenDevicePath(const std::string& path, CNxFailureReason& failure)
{
    const HANDLE handle = ::CreateFileW(CNxWindowsText::Wide(path).c_str(), GENERIC_READ | GENERIC_WRITE,
                                        FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING,
                                        FILE_FLAG_OVERLAPPED, nullptr);
    if (handle == INVALID_HANDLE_VALUE) {
        failure = FailureOpening(path, ::GetLastError());
        return nullptr;
    }
    if (!IsHidPath(path)) {
        std::shared_ptr<CNxDeviceChannel> channel =
            CNxWindowsHandleChannel::Create(handle, CNxWindowsHandleChannel::Mode::Stream);
        if (!channel) {
            failure = CNxFailureReason::FromSystemError(path, ENOMEM);
        }
        return channel;
    }
    PHIDP_PREPARSED_DATA preparsed = nullptr;
    HIDP_CAPS caps{};
    const bool known = ::HidD_GetPreparsedData(handle, &preparsed) && preparsed != nullptr;
    const bool capsRead = known && ::HidP_GetCaps(preparsed, &caps) == HIDP_STATUS_SUCCESS;
    if (known) {
        ::HidD_FreePreparsedData(preparsed);
    }
    if (!capsRead) {
        ::CloseHandle(handle);
        failure = CNxFailureReason::FromSystemError(path, EIO);
        return nullptr;
    }
    std::shared_ptr<CNxDeviceChannel> channel = CNxWindowsHandleChannel::Create(
        handle, CNxWindowsHandleChannel::Mode::Report, caps.InputReportByteLength, caps.OutputReportByteLength);
    if (!channel) {
        failure = CNxFailureReason::FromSystemError(path, ENOMEM);
    }
    return channel;
}

std::vector<CNxHidInterfaceInfo> CNxWindowsPlatform::EnumerateHidInterfaces()
{
    std::vector<CNxHidInterfaceInfo> interfaces;
    GUID hidClass{};
    ::HidD_GetHidGuid(&hidClass);
    const HDEVINFO devices = ::SetupDiGetClassDevsW(&hidClass, nullptr, nullptr, DIGCF_PRESENT | DIGCF_DEVICEINTERFACE);
    if (devices == INVALID_HANDLE_VALUE) {
        return interfaces;
    }
    SP_DEVICE_INTERFACE_DATA entry{};
    entry.cbSize = sizeof(entry);
    for (DWORD index = 0; ::SetupDiEnumDeviceInterfaces(devices, nullptr, &hidClass, index, &entry); ++index) {
        DWORD needed = 0;
        ::SetupDiGetDeviceInterfaceDetailW(devices, &entry, nullptr, 0, &needed, nullptr);
        if (needed < sizeof(SP_DEVICE_INTERFACE_DETAIL_DATA_W)) {
            continue;
        }
        std::vector<uint8_t> storage(needed);
        auto* detail = reinterpret_cast<SP_DEVICE_INTERFACE_DETAIL_DATA_W*>(storage.data());
        detail->cbSize = sizeof(SP_DEVICE_INTERFACE_DETAIL_DATA_W);
        if (!::SetupDiGetDeviceInterfaceDetailW(devices, &entry, detail, needed, nullptr, nullptr)) {
            continue;
        }
        // No access rights: the attributes can be read while another program holds the interface.
        const HANDLE handle = ::CreateFileW(detail->DevicePath, 0, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                                            OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
        if (handle == INVALID_HANDLE_VALUE) {
            continue;
        }
        HIDD_ATTRIBUTES attributes{};
        attributes.Size = sizeof(attributes);
        const bool read = ::HidD_GetAttributes(handle, &attributes);
        ::CloseHandle(handle);
        if (!read) {
            continue;
        }
        CNxHidInterfaceInfo info;
        info.path = CNxWindowsText::Utf8(detail->DevicePath);
        info.node = info.path;
        info.vendorId = attributes.VendorID;
        info.productId = attributes.ProductID;
        info.versionNumber = attributes.VersionNumber;
        interfaces.push_back(std::move(info));
    }
    ::SetupDiDestroyDeviceInfoList(devices);
    return interfaces;
}

std::unique_ptr<CNxNoticeSource> CNxWindowsPlatform::CreateNoticeSource()
{
    return CNxWindowsNoticeSource::Make();
}
