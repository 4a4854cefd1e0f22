// The udev rule as `cmake --install` and the package install it: it names the
// products by the ids the code looks them up with, and on an emulated machine
// (umockdev) it gives the seat's user exactly the nodes the code opens.

#include <gtest/gtest.h>
#include <libudev.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <memory>
#include <optional>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "CUdevRules.h"
#include "CUmockdevTestbed.h"
#include "links/CNxCustomInterfaceIdentity.h"
#include "links/CNxHidReports.h"
#include "links/CNxPlatform.h"
#include "links/CNxPortLookup.h"
#include "tests/cli/CProgramRun.h"
#include "tests/support/TempDir.h"

using namespace std::chrono_literals;

namespace {

constexpr auto kInstallLimit = 60s;  // generous: only a hang exceeds it

std::string Hex4(uint16_t value)
{
    char text[8];
    std::snprintf(text, sizeof text, "%04x", value);
    return text;
}

struct UdevDeviceDeleter {
    void operator()(udev_device* device) const { udev_device_unref(device); }
};
using UdevDevice = std::unique_ptr<udev_device, UdevDeviceDeleter>;
struct UdevDeleter {
    void operator()(udev* context) const { udev_unref(context); }
};

class CUdevRuleTest : public ::testing::Test {
protected:
    // The rule is installed once for the test program, before any emulation
    // exists: the install runs on the machine's real file system.
    static void SetUpTestSuite()
    {
        s_prefix = std::make_unique<TempDir>();
        CProgramRun install({TRELLIQ_CMAKE_COMMAND, "--install", TRELLIQ_BUILD_DIR, "--component", "udev-rule",
                             "--prefix", s_prefix->Path().string()});
        s_installLog = "cmake --install did not start";
        if (!install.Start()) {
            return;
        }
        const bool inTime = install.Finish(kInstallLimit);
        s_installLog = install.Out() + install.Err();
        const std::filesystem::path rule = s_prefix->Path() / TRELLIQ_UDEV_RULES_DIR / "60-trelliq.rules";
        std::ifstream file(rule);
        if (!inTime || install.ExitStatus() != 0 || !file) {
            s_installLog += "\nno " + rule.string();
            return;
        }
        std::ostringstream text;
        text << file.rdbuf();
        s_rules = CUdevRules::Parse(text.str(), s_parseError);
    }
    static void TearDownTestSuite()
    {
        s_rules.reset();
        s_prefix.reset();
    }

    void SetUp() override
    {
        ASSERT_TRUE(s_rules.has_value()) << s_installLog << s_parseError;
        ASSERT_TRUE(m_testbed.IsReady());
    }

    // The one rule for a subsystem.
    static const CUdevRules::Rule& RuleFor(const std::string& subsystem)
    {
        const CUdevRules::Rule* found = nullptr;
        for (const CUdevRules::Rule& rule : s_rules->Rules()) {
            if (rule.Value("SUBSYSTEM", "==") == subsystem) {
                EXPECT_EQ(found, nullptr) << "a second rule for " << subsystem << " at line " << rule.lineNumber;
                found = &rule;
            }
        }
        static const CUdevRules::Rule none;
        EXPECT_NE(found, nullptr) << "no rule for " << subsystem;
        return found != nullptr ? *found : none;
    }

    // The emulated device of subsystem whose node is devnode.
    UdevDevice DeviceWithNode(const std::string& subsystem, const std::string& devnode)
    {
        udev_enumerate* enumerate = udev_enumerate_new(m_udev.get());
        udev_enumerate_add_match_subsystem(enumerate, subsystem.c_str());
        udev_enumerate_scan_devices(enumerate);
        UdevDevice found;
        udev_list_entry* entry = nullptr;
        udev_list_entry_foreach(entry, udev_enumerate_get_list_entry(enumerate))
        {
            UdevDevice device(udev_device_new_from_syspath(m_udev.get(), udev_list_entry_get_name(entry)));
            const char* node = device ? udev_device_get_devnode(device.get()) : nullptr;
            if (node != nullptr && devnode == node) {
                found = std::move(device);
                break;
            }
        }
        udev_enumerate_unref(enumerate);
        return found;
    }

    // The USB device (the node under /dev/bus/usb) above a device.
    static UdevDevice UsbDeviceAbove(udev_device* device)
    {
        udev_device* parent =
            device != nullptr ? udev_device_get_parent_with_subsystem_devtype(device, "usb", "usb_device") : nullptr;
        return UdevDevice(parent != nullptr ? udev_device_ref(parent) : nullptr);
    }

    // The hidraw node of the HID interface the code's lookup takes, or empty.
    static std::string NodeOfFoundHidDevice()
    {
        std::string path;
        if (!FindHidDevice(path)) {
            return {};
        }
        for (const CNxHidInterfaceInfo& interfaceInfo : CNxPlatform::Current().EnumerateHidInterfaces()) {
            if (interfaceInfo.path == path) {
                return interfaceInfo.node;
            }
        }
        return {};
    }

    static inline std::unique_ptr<TempDir> s_prefix;
    static inline std::optional<CUdevRules> s_rules;
    static inline std::string s_installLog;
    static inline std::string s_parseError;

    CUmockdevTestbed m_testbed;  // before the udev context, which it redirects
    std::unique_ptr<udev, UdevDeleter> m_udev{udev_new()};
};

}  // namespace

TEST_F(CUdevRuleTest, NamesTheIdsTheCodeLooksUpAndGrantsToTheSeatAndToPlugdev)
{
    struct Expected {
        const char* subsystem;
        const char* key;
        std::string value;
    };
    const std::vector<Expected> expected = {
        {"hidraw", "ATTRS{idVendor}", Hex4(HID_VENDOR_ID)},
        {"hidraw", "ATTRS{idProduct}", Hex4(HID_PRODUCT_ID)},
        {"usb", "ATTR{idVendor}", Hex4(CNxCustomInterfaceIdentity::kDefaultVendorId)},
        {"usb", "ENV{DEVTYPE}", "usb_device"},
        {"tty", "ATTRS{idVendor}", Hex4(CNxCustomInterfaceIdentity::kDefaultVendorId)},
    };
    for (const Expected& row : expected) {
        SCOPED_TRACE(std::string(row.subsystem) + " " + row.key);
        EXPECT_EQ(RuleFor(row.subsystem).Value(row.key, "=="), row.value);
    }
    // sysfs shows ids in lower case: an upper-case id would never match.
    EXPECT_TRUE(
        std::regex_match(RuleFor("tty").Value("ATTRS{idProduct}", "==").value_or(""), std::regex("[0-9a-f]{4}")));

    // Access goes to the user of the local session and to the group plugdev
    // (for line PCs without a seat), readable and writable by them alone; no
    // rule hands the node to an owner.
    for (const CUdevRules::Rule& rule : s_rules->Rules()) {
        SCOPED_TRACE("line " + std::to_string(rule.lineNumber));
        EXPECT_EQ(rule.Value("TAG", "+="), "uaccess");
        EXPECT_EQ(rule.Value("GROUP", "="), "plugdev");
        EXPECT_EQ(rule.Value("MODE", "="), "0660");
        for (const CUdevRules::Key& key : rule.keys) {
            EXPECT_NE(key.name, "OWNER");
        }
    }
}

TEST_F(CUdevRuleTest, GivesTheSeatTheNodesTheCodeOpensAndNoOthers)
{
    // The product as the code knows it, on its HID interface and, after the
    // switch to high speed, under another product id of the vendor.
    CUmockdevHidSpec product;
    product.location = "1-4";
    product.vendorId = HID_VENDOR_ID;
    product.productId = HID_PRODUCT_ID;
    product.bcdDevice = HID_VERSION_NUMBER;
    ASSERT_NE(m_testbed.AddHidDevice(product), nullptr);
    const uint16_t highSpeedProductId = HID_PRODUCT_ID + 1;
    ASSERT_TRUE(
        CNxCustomInterfaceIdentity{}.MatchesDevice(CNxCustomInterfaceIdentity::kDefaultVendorId, highSpeedProductId));
    CUmockdevHidSpec highSpeed;
    highSpeed.location = "1-5";
    highSpeed.vendorId = CNxCustomInterfaceIdentity::kDefaultVendorId;
    highSpeed.productId = highSpeedProductId;
    const auto highSpeedDevice = m_testbed.AddHidDevice(highSpeed);
    ASSERT_NE(highSpeedDevice, nullptr);

    // The virtual serial port under the product id the rule names; another
    // maker's USB serial bridge, a port on the board, another maker's HID device.
    const std::optional<std::string> serialProductId = RuleFor("tty").Value("ATTRS{idProduct}", "==");
    ASSERT_TRUE(serialProductId.has_value());
    CUmockdevSerialSpec virtualPort;
    virtualPort.name = "ttyACM0";
    virtualPort.location = "1-6";
    virtualPort.vendorId = CNxCustomInterfaceIdentity::kDefaultVendorId;
    virtualPort.productId = static_cast<uint16_t>(std::stoul(*serialProductId, nullptr, 16));
    CUmockdevSerialSpec otherMakersPort = virtualPort;
    otherMakersPort.name = "ttyACM1";
    otherMakersPort.location = "1-3";
    otherMakersPort.vendorId = 0x0483;
    CUmockdevSerialSpec bridge;
    bridge.name = "ttyUSB0";
    bridge.location = "1-2";
    bridge.vendorId = 0x0403;
    bridge.productId = 0x6001;
    CUmockdevSerialSpec board;
    board.name = "ttyS0";
    board.onUsb = false;
    for (const CUmockdevSerialSpec& port : {board, bridge, virtualPort}) {
        ASSERT_FALSE(m_testbed.AddSerialPort(port).empty()) << port.name;
    }
    CUmockdevHidSpec otherHid;
    otherHid.location = "1-7";
    otherHid.vendorId = 0x046d;
    otherHid.productId = 0xc52b;
    const auto otherHidDevice = m_testbed.AddHidDevice(otherHid);
    ASSERT_NE(otherHidDevice, nullptr);

    // What the code opens.
    const std::string productNode = NodeOfFoundHidDevice();
    ASSERT_FALSE(productNode.empty()) << "the HID lookup did not take the product";
    std::string portName;
    ASSERT_EQ(FindComPort(portName), 1);
    EXPECT_EQ(portName, "ttyACM0");
    // Plugged in after the lookup, which takes the product id of any maker.
    ASSERT_FALSE(m_testbed.AddSerialPort(otherMakersPort).empty());

    const UdevDevice productHidraw = DeviceWithNode("hidraw", productNode);
    const UdevDevice virtualTty = DeviceWithNode("tty", "/dev/" + portName);
    ASSERT_TRUE(productHidraw && virtualTty);
    const UdevDevice highSpeedHidraw = DeviceWithNode("hidraw", highSpeedDevice->Node());
    const UdevDevice otherHidraw = DeviceWithNode("hidraw", otherHidDevice->Node());
    const UdevDevice bridgeTty = DeviceWithNode("tty", "/dev/ttyUSB0");
    const UdevDevice boardTty = DeviceWithNode("tty", "/dev/ttyS0");
    const UdevDevice otherMakersTty = DeviceWithNode("tty", "/dev/ttyACM1");
    ASSERT_TRUE(highSpeedHidraw && otherHidraw && bridgeTty && boardTty && otherMakersTty);

    struct Grant {
        const char* what;
        udev_device* device;
        bool given;
    };
    const UdevDevice productUsb = UsbDeviceAbove(productHidraw.get());
    const UdevDevice highSpeedUsb = UsbDeviceAbove(highSpeedHidraw.get());
    const UdevDevice otherUsb = UsbDeviceAbove(otherHidraw.get());
    const UdevDevice bridgeUsb = UsbDeviceAbove(bridgeTty.get());
    const std::vector<Grant> grants = {
        {"the product's HID interface", productHidraw.get(), true},
        {"the product's USB device", productUsb.get(), true},
        {"the product's USB device at high speed", highSpeedUsb.get(), true},
        {"the product's virtual serial port", virtualTty.get(), true},
        {"the vendor's other HID interface", highSpeedHidraw.get(), false},
        {"another maker's HID interface", otherHidraw.get(), false},
        {"another maker's USB device", otherUsb.get(), false},
        {"another maker's serial bridge", bridgeTty.get(), false},
        {"its USB device", bridgeUsb.get(), false},
        {"a serial port on the board", boardTty.get(), false},
        {"another maker's port with the same product id", otherMakersTty.get(), false},
    };
    for (const Grant& grant : grants) {
        SCOPED_TRACE(grant.what);
        ASSERT_NE(grant.device, nullptr);
        EXPECT_EQ(s_rules->GivesToSeat(grant.device), grant.given);
    }
}
