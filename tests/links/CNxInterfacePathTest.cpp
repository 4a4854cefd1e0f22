#include "links/CNxInterfacePath.h"

#include <gtest/gtest.h>

#include <cctype>
#include <string>

#include "links/DeviceNotice.h"

namespace {

using Kind = CNxInterfacePath::Kind;

std::string LowerCase(std::string text)
{
    for (char& character : text) {
        character = static_cast<char>(std::tolower(static_cast<unsigned char>(character)));
    }
    return text;
}

}  // namespace

TEST(CNxInterfacePathTest, PathsNameTheUsbPortTheIdsAndTheClass)
{
    struct Case {
        Kind kind;
        const char* location;
        uint16_t vendorId;
        uint16_t productId;
        const char* text;
        const char* classGuid;
    };
    const Case cases[] = {
        {Kind::Hid, "1-4.2:1.0", 0x8865, 0x8856,
         "hid:1-4.2:1.0#VID_8865&PID_8856#{4d1e55b2-f16f-11cf-88cb-001111000030}", HID_CLASS_GUID},
        {Kind::UsbDevice, "1-4.2", 0x8865, 0x8856, "usb:1-4.2#VID_8865&PID_8856#{a5dcbf10-6530-11d2-901f-00c04fb951ed}",
         USB_CLASS_GUID},
        {Kind::VendorInterface, "3-10.1.4:1.2", 0x0abc, 0x00ef,
         "usbif:3-10.1.4:1.2#VID_0ABC&PID_00EF#{e8807c8a-349b-46a9-85e9-57fbe4f9b9e7}", CUSTOM_CLASS_GUID},
    };
    for (const Case& testCase : cases) {
        SCOPED_TRACE(testCase.text);
        const CNxInterfacePath path(testCase.kind, testCase.location, testCase.vendorId, testCase.productId);
        EXPECT_EQ(path.ToString(), testCase.text);
        EXPECT_EQ(InterfaceClassOf(path.ToString()), testCase.classGuid);

        // Read back, also in another letter case, as paths are compared.
        for (const std::string& text : {std::string(testCase.text), LowerCase(testCase.text)}) {
            const std::optional<CNxInterfacePath> parsed = CNxInterfacePath::Parse(text);
            ASSERT_TRUE(parsed.has_value()) << text;
            EXPECT_EQ(parsed->GetKind(), testCase.kind);
            EXPECT_EQ(parsed->GetVendorId(), testCase.vendorId);
            EXPECT_EQ(parsed->GetProductId(), testCase.productId);
            EXPECT_EQ(parsed->GetClassGuid(), testCase.classGuid);
            EXPECT_TRUE(SameDevicePath(parsed->ToString(), text));
        }
        EXPECT_EQ(CNxInterfacePath::Parse(testCase.text)->GetLocation(), testCase.location);
    }
    // A device notice may give the class in capitals, as Windows paths come in either case.
    EXPECT_EQ(InterfaceClassOf(R"(\\?\HID#VID_8865&PID_8856#7&1A2B3C4D&0&0000#{4D1E55B2-F16F-11CF-88CB-001111000030})"),
              HID_CLASS_GUID);
    EXPECT_EQ(CNxInterfacePath::HidPathFor("1-4.2:1.0", 0x8865, 0x8856), cases[0].text);
    EXPECT_EQ(CNxInterfacePath::UsbPathFor("1-4.2", 0x8865, 0x8856), cases[1].text);
    EXPECT_EQ(CNxInterfacePath::VendorInterfacePathFor("3-10.1.4:1.2", 0x0abc, 0x00ef), cases[2].text);
}

TEST(CNxInterfacePathTest, OtherTextsAreNoInterfacePaths)
{
    const char* texts[] = {
        "/dev/hidraw0",
        "",
        "hid:1-4:1.0#VID_8865&PID_8856#{a5dcbf10-6530-11d2-901f-00c04fb951ed}",  // another kind's class
        "hid:#VID_8865&PID_8856#{4d1e55b2-f16f-11cf-88cb-001111000030}",         // no location
        "hid:1-4:1.0#VID_886&PID_8856#{4d1e55b2-f16f-11cf-88cb-001111000030}",   // short id
        "hid:1-4:1.0#VID_88G5&PID_8856#{4d1e55b2-f16f-11cf-88cb-001111000030}",  // not hex
        "hid:1-4:1.0#VID_8865-PID_8856#{4d1e55b2-f16f-11cf-88cb-001111000030}",
        "hid:1-4:1.0#VID_8865&PID_8856",
        "hid:1-4:1.0#VID_8865&PID_8856#4d1e55b2-f16f-11cf-88cb-001111000030",
        "bt:1-4:1.0#VID_8865&PID_8856#{4d1e55b2-f16f-11cf-88cb-001111000030}",
    };
    for (const char* text : texts) {
        EXPECT_FALSE(CNxInterfacePath::Parse(text).has_value()) << text;
    }
}

TEST(CNxInterfacePathTest, ARestartOnTheSamePortGivesTheSamePath)
{
    // The node number is no part of the path; the port and the ids are.
    const std::string before = CNxInterfacePath::HidPathFor("1-4.2:1.0", 0x8865, 0x8856);
    EXPECT_EQ(CNxInterfacePath::HidPathFor("1-4.2:1.0", 0x8865, 0x8856), before);
    EXPECT_FALSE(SameDevicePath(CNxInterfacePath::HidPathFor("1-4.3:1.0", 0x8865, 0x8856), before));
    EXPECT_NE(before.find("VID_8865&PID_8856"), std::string::npos);
}

TEST(CNxInterfacePathTest, EveryInterfaceOfADeviceNamesTheSameUsbPort)
{
    const struct {
        std::string path;
        std::string usbPort;
    } cases[] = {
        {CNxInterfacePath::HidPathFor("1-4.2:1.0", 0x8865, 0x8856), "1-4.2"},
        {CNxInterfacePath::UsbPathFor("1-4.2", 0x8865, 0x27dd), "1-4.2"},
        {CNxInterfacePath::VendorInterfacePathFor("3-10.1.4:1.2", 0x8865, 0x8857), "3-10.1.4"},
        {CNxInterfacePath::HidPathFor("1-4:1.0", 0x8865, 0x8856), "1-4"},
        // A HID device on another bus has only its own name, which names no USB port.
        {CNxInterfacePath::HidPathFor("0005:8865:8856.0001", 0x8865, 0x8856), ""},
        {CNxInterfacePath::HidPathFor("usb1", 0x8865, 0x8856), ""},
        {"/dev/hidraw3", ""},
        {"", ""},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(CNxInterfacePath::UsbPortOf(c.path), c.usbPort) << c.path;
    }
}
