/*
 * Finds the product's HID interface among those the platform enumerates, opens a port on it and
 * exchanges fixed-size reports over that port. The lookups compare the three ids and yield a path
 * to open. The send functions fill a zeroed report and hand it to SendReport, while the reply
 * functions share ReadValidReport, which accepts full-size reports only. Nothing is remembered
 * here between calls: the port holds the open channel and the last open failure.
 */
#include "links/CNxHidReports.h"

#include <algorithm>
#include <array>
#include <cstdio>
#include <cstring>
#include <thread>

#include "links/CNxInterfacePath.h"

namespace {

using Clock = std::chrono::steady_clock;

// The wait of PollHidReply: a reply that is not there by then is not coming yet.
constexpr std::chrono::milliseconds kHidPollWait{100};
// While the port is closed (the device restarting) WaitHidReply looks again after this.
constexpr std::chrono::milliseconds kHidClosedPortPause{10};
// WaitHidReply reads in slices this long, so that its limit and stop are seen.
constexpr std::chrono::milliseconds kHidWaitReadSlice{100};

// Puts the report ID into byte 0, which is why the senders fill from byte 1 on. A short write
// counts as a failure, as does the 0 of a closed port.
bool SendReport(CNxDevicePort& port, std::array<uint8_t, kHidOutputReportSize>& report)
{
    report[0] = kHidReportId;
    return port.Write(report.data(), kHidOutputReportSize) == kHidOutputReportSize;
}

bool ReadValidReport(CNxDevicePort& port, uint8_t* report, std::chrono::milliseconds wait)
{
    int received = 0;
    // The port takes an int: a negative wait becomes 0, and one above INT32_MAX ms (about 24.8
    // days) is capped instead of wrapping round.
    const int waitMs = static_cast<int>(std::clamp<int64_t>(wait.count(), 0, INT32_MAX));
    return port.ReadTimeout(report, kHidInputReportSize, &received, waitMs) == 1 && IsValidHidReply(report, received);
}

bool IsProductIdentity(const CNxHidAttributes& attributes)
{
    return attributes.vendorId == HID_VENDOR_ID && attributes.productId == HID_PRODUCT_ID &&
           attributes.versionNumber == HID_VERSION_NUMBER;
}

}  // namespace

bool ReadHidAttributes(const CNxHidInterfaceInfo& interfaceInfo, std::string& path, CNxHidAttributes& attributes)
{
    if (interfaceInfo.path.empty()) {
        return false;
    }
    path = interfaceInfo.path;
    attributes.vendorId = interfaceInfo.vendorId;
    attributes.productId = interfaceInfo.productId;
    attributes.versionNumber = interfaceInfo.versionNumber;
    return true;
}

// After a false return path may still hold an interface that did not match, so it counts only with
// true.
bool FindHidDevice(std::string& path)
{
    for (const CNxHidInterfaceInfo& interfaceInfo : CNxPlatform::Current().EnumerateHidInterfaces()) {
        path.clear();
        CNxHidAttributes attributes;
        if (ReadHidAttributes(interfaceInfo, path, attributes) && IsProductIdentity(attributes)) {
            return true;
        }
    }
    return false;
}

// With usbPort given, the first match returns at once and found stays 0, so leaving the loop means
// no match and clears path. With usbPort empty the count runs on past the first match: two
// products give found == 2, and the result is false rather than a device picked by chance.
bool FindHidDeviceAt(const std::string& usbPort, std::string& path)
{
    int found = 0;
    for (const CNxHidInterfaceInfo& interfaceInfo : CNxPlatform::Current().EnumerateHidInterfaces()) {
        std::string candidate;
        CNxHidAttributes attributes;
        if (!ReadHidAttributes(interfaceInfo, candidate, attributes) || !IsProductIdentity(attributes)) {
            continue;
        }
        // UsbPortOf gives an empty string for a location off the USB bus; without the first test
        // such a candidate would equal an unknown port.
        if (!usbPort.empty() && CNxInterfacePath::UsbPortOf(candidate) == usbPort) {
            path = candidate;
            return true;
        }
        if (usbPort.empty() && ++found == 1) {
            path = candidate;
        }
    }
    if (found != 1) {
        path.clear();
    }
    return found == 1;
}

std::string HidInterfacePathOf(const std::string& path)
{
    if (path.empty()) {
        return path;
    }
    for (const CNxHidInterfaceInfo& interfaceInfo : CNxPlatform::Current().EnumerateHidInterfaces()) {
        if (!interfaceInfo.node.empty() && interfaceInfo.node == path) {
            return interfaceInfo.path;
        }
    }
    return path;
}

bool OpenHidDevice(CNxDevicePort& port, const std::string& path)
{
    if (port.IsOpen()) {
        return true;
    }
    std::string devicePath = path;
    if (devicePath.empty() && !FindHidDevice(devicePath)) {
        // "VID_8865&PID_8856&REV_0200" takes 26 characters and the terminator.
        char ids[32];
        std::snprintf(ids, sizeof ids, "VID_%04X&PID_%04X&REV_%04X", HID_VENDOR_ID, HID_PRODUCT_ID, HID_VERSION_NUMBER);
        port.SetOpenFailure(CNxFailureReason::Make(CNxFailureReason::Kind::NoDevice, ids));
        return false;
    }
    return port.OpenPath(devicePath) == 1;
}

bool SendHidCommand(CNxDevicePort& port, uint8_t command)
{
    std::array<uint8_t, kHidOutputReportSize> report{};
    report[1] = command;
    return SendReport(port, report);
}

bool SendHidLength(CNxDevicePort& port, uint32_t value)
{
    std::array<uint8_t, kHidOutputReportSize> report{};
    report[1] = kHidLengthCommand;
    for (int index = 0; index < 4; ++index) {
        // Least significant byte first: 0x00012345 goes out as 45 23 01 00 in bytes 2 to 5.
        report[2 + index] = static_cast<uint8_t>(value >> (8 * index));
    }
    return SendReport(port, report);
}

// payload must hold a full 32 bytes, which fill the report to its end; a shorter last block has to
// be padded by the caller.
bool SendHidData(CNxDevicePort& port, const uint8_t* payload)
{
    std::array<uint8_t, kHidOutputReportSize> report{};
    report[1] = kHidDataCommand;
    std::memcpy(report.data() + 2, payload, kHidPayloadSize);
    return SendReport(port, report);
}

bool PollHidReply(CNxDevicePort& port, uint8_t* report)
{
    return ReadValidReport(port, report, kHidPollWait);
}

bool ReadHidReply(CNxDevicePort& port, uint8_t& code, std::chrono::milliseconds wait)
{
    std::array<uint8_t, kHidInputReportSize> report{};
    const bool valid = ReadValidReport(port, report.data(), wait);
    // Set even when the result is false: a short or wrong report may leave its own byte here, so
    // only true vouches for code.
    code = report[1];
    return valid;
}

int WaitHidReply(CNxDevicePort& port, uint8_t* report, std::chrono::milliseconds limit, const std::atomic<bool>* stop)
{
    // The limit is compared with what the clock has left, because start + limit could overflow for
    // a value such as milliseconds::max().
    const Clock::time_point start = Clock::now();
    // A limit too long for the clock waits as long as the clock goes.
    const Clock::time_point deadline =
        limit >= std::chrono::duration_cast<std::chrono::milliseconds>(Clock::time_point::max() - start)
            ? Clock::time_point::max()
            : start + limit;
    for (;;) {
        if (stop != nullptr && stop->load()) {
            return -1;
        }
        const Clock::time_point now = Clock::now();
        // A zero or negative limit ends here before any read.
        if (now >= deadline) {
            return -1;
        }
        const auto remaining = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - now);
        // IsUsable also turns false when the device has gone while the port still counts as open.
        // Nothing in this loop reopens the port: that is up to another thread, and until then only
        // limit or stop ends the wait.
        if (!port.IsUsable()) {
            std::this_thread::sleep_for(std::min(kHidClosedPortPause, remaining));
            continue;
        }
        // An invalid report is dropped and the wait goes on under the same deadline.
        if (ReadValidReport(port, report, std::min(kHidWaitReadSlice, remaining))) {
            return report[1];
        }
    }
}

bool IsValidHidReply(const uint8_t* report, int count)
{
    // The count and null tests come first, so report[0] is read only from a complete report.
    return count == kHidInputReportSize && report != nullptr && report[0] == kHidReportId;
}
