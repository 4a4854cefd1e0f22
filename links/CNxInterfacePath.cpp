/*
 * Converts between interface paths and their text form, and extracts the USB port from them.
 * kKindNames ties each kind to its prefix and class GUID and serves both directions: ToString
 * writes from it, Parse searches it. UsbPortOf chains Parse and GetUsbPort for callers that hold
 * only text. Text that does not fit the form yields nullopt or an empty string, and no device is
 * touched.
 */
#include "links/CNxInterfacePath.h"

#include <strings.h>

#include <algorithm>
#include <array>
#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <utility>

#include "links/DeviceNotice.h"

namespace {

struct KindName {
    CNxInterfacePath::Kind kind;
    const char* prefix;
    const char* classGuid;
};

constexpr std::array<KindName, 3> kKindNames = {{
    {CNxInterfacePath::Kind::Hid, "hid", HID_CLASS_GUID},
    {CNxInterfacePath::Kind::UsbDevice, "usb", USB_CLASS_GUID},
    {CNxInterfacePath::Kind::VendorInterface, "usbif", CUSTOM_CLASS_GUID},
}};

const KindName& NameOf(CNxInterfacePath::Kind kind)
{
    for (const KindName& name : kKindNames) {
        if (name.kind == kind) {
            return name;
        }
    }
    // A kind without a row in the table would be written as "hid", so a new Kind needs its row
    // there.
    return kKindNames[0];
}

bool EqualsIgnoringCase(const std::string& first, const char* second)
{
    return strcasecmp(first.c_str(), second) == 0;
}

// Four hex digits after prefix ("VID_" or "PID_") at offset; the value in value.
bool ReadIdField(const std::string& text, size_t offset, const char* prefix, uint16_t& value)
{
    constexpr size_t kPrefixLength = 4;
    constexpr size_t kDigits = 4;
    // The length test comes first, so that the comparison and the substr below stay inside text.
    if (text.size() < offset + kPrefixLength + kDigits ||
        strncasecmp(text.c_str() + offset, prefix, kPrefixLength) != 0) {
        return false;
    }
    const std::string digits = text.substr(offset + kPrefixLength, kDigits);
    // strtoul alone would also take a sign, leading spaces or fewer digits, such as "+12G", hence
    // the check of each character.
    for (const char digit : digits) {
        if (!std::isxdigit(static_cast<unsigned char>(digit))) {
            return false;
        }
    }
    const unsigned long result = std::strtoul(digits.c_str(), nullptr, 16);
    value = static_cast<uint16_t>(result);
    return true;
}

bool AllDigits(const std::string& text)
{
    // all_of is true for empty text, so emptiness is refused separately; this is what rejects "1-"
    // and "1-4..2".
    return !text.empty() && std::all_of(text.begin(), text.end(), [](char character) {
        return std::isdigit(static_cast<unsigned char>(character));
    });
}

// A USB device's name on the bus: the bus number, '-', and the hub ports
// down to the device, separated by '.' ("1-4.2").
bool IsUsbDeviceName(const std::string& name)
{
    const size_t dash = name.find('-');
    if (dash == std::string::npos || !AllDigits(name.substr(0, dash))) {
        return false;
    }
    // For "1-4.2" the bus "1" has passed by now; the loop checks "4", then "2", and finds no
    // further dot. A name ending in a dot leaves an empty last part and fails.
    size_t start = dash + 1;
    for (;;) {
        const size_t dot = name.find('.', start);
        if (!AllDigits(name.substr(start, dot == std::string::npos ? std::string::npos : dot - start))) {
            return false;
        }
        if (dot == std::string::npos) {
            return true;
        }
        start = dot + 1;
    }
}

// An interface's suffix after the device name: the configuration and the interface number ("1.0").
bool IsInterfaceSuffix(const std::string& suffix)
{
    // Only the first dot splits, so "1.0.1" fails on its second part, "0.1".
    const size_t dot = suffix.find('.');
    return dot != std::string::npos && AllDigits(suffix.substr(0, dot)) && AllDigits(suffix.substr(dot + 1));
}

}  // namespace

CNxInterfacePath::CNxInterfacePath(Kind kind, std::string location, uint16_t vendorId, uint16_t productId)
    : m_kind(kind), m_strLocation(std::move(location)), m_nVendorId(vendorId), m_nProductId(productId)
{
}

const char* CNxInterfacePath::ClassGuidOf(Kind kind)
{
    return NameOf(kind).classGuid;
}

std::string CNxInterfacePath::ToString() const
{
    char ids[32];
    std::snprintf(ids, sizeof(ids), "#VID_%04X&PID_%04X#", static_cast<unsigned>(m_nVendorId),
                  static_cast<unsigned>(m_nProductId));
    const KindName& name = NameOf(m_kind);
    return std::string(name.prefix) + ":" + m_strLocation + ids + "{" + name.classGuid + "}";
}

std::optional<CNxInterfacePath> CNxInterfacePath::Parse(const std::string& text)
{
    // The first ':' ends the prefix, so in "hid:1-4.2:1.0#..." the second one stays in the
    // location. The first '#' ends the location and the last one starts the class part.
    const size_t kindEnd = text.find(':');
    const size_t locationEnd = text.find('#');
    const size_t classStart = text.rfind('#');
    // Refuses a ':' that stands only behind the first '#', and text with a single '#', where both
    // searches find the same place.
    if (kindEnd == std::string::npos || locationEnd == std::string::npos || kindEnd > locationEnd ||
        classStart == locationEnd) {
        return std::nullopt;
    }
    const std::string prefix = text.substr(0, kindEnd);
    const KindName* kindName = nullptr;
    for (const KindName& name : kKindNames) {
        if (EqualsIgnoringCase(prefix, name.prefix)) {
            kindName = &name;
        }
    }
    if (kindName == nullptr) {
        return std::nullopt;
    }
    std::string location = text.substr(kindEnd + 1, locationEnd - kindEnd - 1);
    if (location.empty()) {
        return std::nullopt;
    }

    // "VID_xxxx&PID_xxxx" between the two '#'.
    constexpr size_t kIdsLength = 17;
    constexpr size_t kProductFieldOffset = 9;
    uint16_t vendorId = 0;
    uint16_t productId = 0;
    // In "hid:1-4.2:1.0#VID_8865&PID_8856#" the '#' stand at 13 and 31, so 31 - 13 - 1 = 17.
    // "VID_" is then read at 14, '&' expected at 22 and "PID_" read at 23. The exact length is
    // tested first, which keeps these fixed offsets within the ids.
    if (classStart - locationEnd - 1 != kIdsLength || !ReadIdField(text, locationEnd + 1, "VID_", vendorId) ||
        text[locationEnd + 1 + kProductFieldOffset - 1] != '&' ||
        !ReadIdField(text, locationEnd + 1 + kProductFieldOffset, "PID_", productId)) {
        return std::nullopt;
    }

    const std::string classPart = text.substr(classStart + 1);
    // The size test guards front and back against empty text. The GUID must belong to the prefix
    // found above: "hid" with the GUID of a whole USB device is refused.
    if (classPart.size() < 2 || classPart.front() != '{' || classPart.back() != '}' ||
        !EqualsIgnoringCase(classPart.substr(1, classPart.size() - 2), kindName->classGuid)) {
        return std::nullopt;
    }
    return CNxInterfacePath(kindName->kind, std::move(location), vendorId, productId);
}

// Here and in the two builders below, location is taken unchecked; an empty one, or one containing
// '#', gives text that Parse refuses.
std::string CNxInterfacePath::HidPathFor(const std::string& location, uint16_t vendorId, uint16_t productId)
{
    return CNxInterfacePath(Kind::Hid, location, vendorId, productId).ToString();
}

std::string CNxInterfacePath::UsbPathFor(const std::string& location, uint16_t vendorId, uint16_t productId)
{
    return CNxInterfacePath(Kind::UsbDevice, location, vendorId, productId).ToString();
}

std::string CNxInterfacePath::VendorInterfacePathFor(const std::string& location, uint16_t vendorId, uint16_t productId)
{
    return CNxInterfacePath(Kind::VendorInterface, location, vendorId, productId).ToString();
}

std::string CNxInterfacePath::GetUsbPort() const
{
    // "1-4.2:1.0" splits into device "1-4.2" and suffix "1.0". A whole device has no ':', so colon
    // is npos and substr takes the full location.
    const size_t colon = m_strLocation.find(':');
    const std::string device = m_strLocation.substr(0, colon);
    if (!IsUsbDeviceName(device) ||
        (colon != std::string::npos && !IsInterfaceSuffix(m_strLocation.substr(colon + 1)))) {
        return {};
    }
    return device;
}

std::string CNxInterfacePath::UsbPortOf(const std::string& path)
{
    const std::optional<CNxInterfacePath> parsed = Parse(path);
    return parsed.has_value() ? parsed->GetUsbPort() : std::string();
}
