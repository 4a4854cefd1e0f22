#include "cli/CCliDeviceChoice.h"

#include <algorithm>

#include "links/CNxHidReports.h"
#include "links/CNxInterfacePath.h"
#include "links/CNxPlatform.h"
#include "links/DeviceNotice.h"

namespace {

// The USB port of an interface path: the location up to the interface's own
// part ("1-4.2:1.0" sits on port "1-4.2").
std::string UsbPortOf(const std::string& path)
{
    const std::optional<CNxInterfacePath> parsed = CNxInterfacePath::Parse(path);
    if (!parsed) {
        return {};
    }
    const std::string& location = parsed->GetLocation();
    return location.substr(0, location.find(':'));
}

std::string Describe(const CCliDeviceChoice::Present& device)
{
    std::string line = device.path;
    if (!device.node.empty()) {
        line += "  " + device.node;
    }
    if (!device.usbPort.empty()) {
        line += "  (USB port " + device.usbPort + ")";
    }
    return line;
}

std::vector<std::string> Describe(const std::vector<CCliDeviceChoice::Present>& devices)
{
    std::vector<std::string> lines;
    for (const CCliDeviceChoice::Present& device : devices) {
        lines.push_back(Describe(device));
    }
    return lines;
}

}  // namespace

std::vector<CCliDeviceChoice::Present> CCliDeviceChoice::PresentFor(const std::string& link)
{
    std::vector<Present> present;
    if (link == "usb-low") {
        for (const CNxHidInterfaceInfo& hid : CNxPlatform::Current().EnumerateHidInterfaces()) {
            const bool product = hid.vendorId == HID_VENDOR_ID && hid.productId == HID_PRODUCT_ID &&
                                 hid.versionNumber == HID_VERSION_NUMBER;
            present.push_back({hid.path, hid.node, hid.usb.port.empty() ? UsbPortOf(hid.path) : hid.usb.port, product});
        }
    } else if (link == "usb-high") {
        // The identity setting has already chosen which interfaces are the product's.
        for (const CNxCustomInterfaceInfo& highSpeed : CNxPlatform::Current().EnumerateCustomInterfaces()) {
            present.push_back({highSpeed.path, "",
                               highSpeed.usb.port.empty() ? UsbPortOf(highSpeed.path) : highSpeed.usb.port, true});
        }
    }
    return present;
}

CCliDeviceChoice::Choice CCliDeviceChoice::Choose(const std::string& link, const std::string& device,
                                                  const std::vector<Present>& present)
{
    std::vector<Present> matching;
    if (device.empty()) {
        std::copy_if(present.begin(), present.end(), std::back_inserter(matching),
                     [](const Present& candidate) { return candidate.product; });
        if (matching.size() > 1) {
            return {"", CCliError("ambiguous-device",
                                  std::to_string(matching.size()) + " products found for --link " + link +
                                      ", specify --device with one of these (path, node or USB port):",
                                  Describe(matching))};
        }
        return {"", std::nullopt};
    }
    for (const Present& candidate : present) {
        if (SameDevicePath(candidate.path, device) || (!candidate.node.empty() && candidate.node == device)) {
            return {candidate.path, std::nullopt};
        }
    }
    // A port may carry several interfaces: the product's own come first.
    for (const Present& candidate : present) {
        if (!candidate.usbPort.empty() && candidate.usbPort == device) {
            matching.push_back(candidate);
        }
    }
    const auto products = std::count_if(matching.begin(), matching.end(), [](const Present& m) { return m.product; });
    if (products == 1) {
        return {std::find_if(matching.begin(), matching.end(), [](const Present& m) { return m.product; })->path,
                std::nullopt};
    }
    if (matching.size() == 1) {
        return {matching.front().path, std::nullopt};
    }
    if (matching.size() > 1) {
        return {"", CCliError("ambiguous-device",
                              "USB port " + device + " has " + std::to_string(matching.size()) +
                                  " interfaces for --link " + link + ", specify --device with the path of one:",
                              Describe(matching))};
    }
    return {"", CCliError("device-not-found",
                          "no " + link + " device is " + device +
                              " (an interface path, node path or USB port as trelliq-cli list prints them); "
                              "see trelliq-cli list")};
}
