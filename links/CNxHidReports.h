#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <string>

#include "links/CNxDevicePort.h"
#include "links/CNxPlatform.h"

// The product's low-speed interface: a HID device with these three ids, spoken
// to in 34-byte output reports and 33-byte input reports whose byte 0 is the
// report ID 0x00.
constexpr uint16_t HID_VENDOR_ID = 0x8865;
constexpr uint16_t HID_PRODUCT_ID = 0x8856;
constexpr uint16_t HID_VERSION_NUMBER = 0x0200;

constexpr int kHidOutputReportSize = 34;
constexpr int kHidInputReportSize = 33;
constexpr int kHidPayloadSize = 32;
constexpr uint8_t kHidReportId = 0x00;
constexpr uint8_t kHidLengthCommand = 0x36;  // '6'
constexpr uint8_t kHidDataCommand = 0x35;    // '5'

// The attributes of one HID interface.
struct CNxHidAttributes {
    uint16_t vendorId = 0;
    uint16_t productId = 0;
    uint16_t versionNumber = 0;
};

// The first present interface with the product's three ids, in the platform's order.
bool FindHidDevice(std::string& path);
// The path and ids of one enumerated interface; false when it has no path.
bool ReadHidAttributes(const CNxHidInterfaceInfo& interfaceInfo, std::string& path, CNxHidAttributes& attributes);
// The present interface with the product's three ids on the USB port usbPort
// (see CNxInterfacePath). With usbPort empty (not known), the one such
// interface, and none when there are more.
bool FindHidDeviceAt(const std::string& usbPort, std::string& path);
// The interface path of the present HID interface whose node is path
// (/dev/hidraw3): a device that restarts comes back on another node but under
// the same interface path. Any other path (an interface path among them) as it is.
std::string HidInterfacePathOf(const std::string& path);
// The port open on the device: at once when already open (the path is then not
// compared); an empty path searches by identity; a given path is opened as it is.
bool OpenHidDevice(CNxDevicePort& port, const std::string& path);

bool SendHidCommand(CNxDevicePort& port, uint8_t command);
bool SendHidLength(CNxDevicePort& port, uint32_t value);
bool SendHidData(CNxDevicePort& port, const uint8_t* payload);

// A valid input report within 100 ms.
bool PollHidReply(CNxDevicePort& port, uint8_t* report);
// A valid input report within wait; code is its byte 1, 0 when nothing arrived.
bool ReadHidReply(CNxDevicePort& port, uint8_t& code, std::chrono::milliseconds wait);

// Waits for the first valid input report and returns its reply code, the whole
// report in report (at least 33 bytes). While the port is closed (a device in
// restart) it pauses between attempts. Returns -1 when limit passes first, or
// when stop is set.
int WaitHidReply(CNxDevicePort& port, uint8_t* report, std::chrono::milliseconds limit,
                 const std::atomic<bool>* stop = nullptr);

// Whether a transfer of count bytes into report is a valid input report.
bool IsValidHidReply(const uint8_t* report, int count);
