#pragma once

#include <cstdint>
#include <string>

// Arrival or removal of one device interface.
constexpr int32_t NOTICE_ARRIVAL = 9;
constexpr int32_t NOTICE_REMOVAL = 8;

// Interface classes, as they stand between the last braces of an interface path.
constexpr const char* HID_CLASS_GUID = "4d1e55b2-f16f-11cf-88cb-001111000030";
constexpr const char* CUSTOM_CLASS_GUID = "e8807c8a-349b-46a9-85e9-57fbe4f9b9e7";
constexpr const char* USB_CLASS_GUID = "a5dcbf10-6530-11d2-901f-00c04fb951ed";

struct DeviceNotice {
    int32_t code = 0;
    // The interface path as the platform layer gives it; it opens the device and
    // stays the same when the device restarts in another mode on the same port.
    std::string devicePath;
};

// The class of an interface path: what lies between its last '{' and last '}', in lower case.
std::string InterfaceClassOf(const std::string& devicePath);
// Whether two interface paths name the same interface (letter case ignored).
bool SameDevicePath(const std::string& first, const std::string& second);
