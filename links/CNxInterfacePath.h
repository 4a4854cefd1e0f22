#pragma once

#include <cstdint>
#include <optional>
#include <string>

// The identity of one device interface, as notices carry it and as the
// platform layer opens it:
//
//   hid:1-4.2:1.0#VID_8865&PID_8856#{4d1e55b2-f16f-11cf-88cb-001111000030}
//   usb:1-4.2#VID_8865&PID_8856#{a5dcbf10-6530-11d2-901f-00c04fb951ed}
//   usbif:1-4.2:1.0#VID_8865&PID_8857#{e8807c8a-349b-46a9-85e9-57fbe4f9b9e7}
//
// The location is the USB port the device sits on (the interface's or the
// device's name on the bus), so a device that restarts in another mode on the
// same port comes back under the same path, whatever node number the system
// gives it then. Ids are upper-case hex, the class GUID is lower case and
// stands between the last braces, where the notice receivers look for it.
class CNxInterfacePath {
public:
    enum class Kind {
        Hid,              // a HID interface (hidraw)
        UsbDevice,        // a whole USB device
        VendorInterface,  // the product's own high-speed interface
    };

    CNxInterfacePath() = default;
    CNxInterfacePath(Kind kind, std::string location, uint16_t vendorId, uint16_t productId);

    // Reads a path of the form above (letter case ignored, as in comparisons);
    // nothing for any other text, a plain /dev path among them.
    static std::optional<CNxInterfacePath> Parse(const std::string& text);

    static std::string HidPathFor(const std::string& location, uint16_t vendorId, uint16_t productId);
    static std::string UsbPathFor(const std::string& location, uint16_t vendorId, uint16_t productId);
    static std::string VendorInterfacePathFor(const std::string& location, uint16_t vendorId, uint16_t productId);

    // The class GUID of each kind, lower case, without braces.
    static const char* ClassGuidOf(Kind kind);

    std::string ToString() const;

    Kind GetKind() const { return m_kind; }
    const std::string& GetLocation() const { return m_strLocation; }
    uint16_t GetVendorId() const { return m_nVendorId; }
    uint16_t GetProductId() const { return m_nProductId; }
    std::string GetClassGuid() const { return ClassGuidOf(m_kind); }
    // The USB port the device sits on ("1-4.2"), the same for every interface of
    // the device and for whatever the device restarts as there; empty when the
    // location names no USB port (a HID device on another bus).
    std::string GetUsbPort() const;

    // The USB port of an interface path; empty for any other text.
    static std::string UsbPortOf(const std::string& path);

private:
    Kind m_kind = Kind::Hid;
    std::string m_strLocation;
    uint16_t m_nVendorId = 0;
    uint16_t m_nProductId = 0;
};
