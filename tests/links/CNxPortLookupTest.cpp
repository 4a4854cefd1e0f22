/*
 * Checks which serial port name and which high-speed interface path the lookup functions pick from
 * a given device list. The lookup tests install a platform object holding a fixed list, call the
 * lookup, then compare both the returned count and the output string. The installed platform is
 * shared by the whole process, so the fixture puts the system one back after each test. The last
 * test installs nothing and checks the real Linux enumeration against the form the lookup relies
 * on.
 */
#include "links/CNxPortLookup.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "links/CNxInterfacePath.h"
#include "links/CNxLinuxPlatform.h"
#include "links/CNxPlatform.h"

namespace {

// Stands in for the machine's port list only: finding a port needs hardware
// this machine does not have. It opens nothing.
class ListedPortsPlatform : public CNxPlatform {
public:
    explicit ListedPortsPlatform(std::vector<CNxSerialPortInfo> ports) : m_ports(std::move(ports)) {}
    std::vector<CNxSerialPortInfo> EnumerateSerialPorts() override { return m_ports; }
    std::shared_ptr<CNxDeviceChannel> OpenSerialPort(const std::string&, CNxFailureReason&) override { return nullptr; }
    std::shared_ptr<CNxDeviceChannel> OpenDevicePath(const std::string&, CNxFailureReason&) override { return nullptr; }

private:
    std::vector<CNxSerialPortInfo> m_ports;
};

CNxSerialPortInfo Port(const std::string& friendlyName, const std::string& hardwareId)
{
    // The first two fields stay empty, so an expected name such as ttyACM0 can only have come from
    // the parentheses in the friendly name.
    return {"", "", friendlyName, hardwareId};
}

class CNxPortLookupTest : public ::testing::Test {
protected:
    // Runs after a failed assertion too, so a fixed list never leaks into the next test.
    void TearDown() override { CNxPlatform::Install(nullptr); }
};

struct LookupCase {
    const char* name;
    std::vector<CNxSerialPortInfo> ports;
    int found;
    std::string portName;  // what portName holds afterwards; it starts as "unchanged"
};

}  // namespace

TEST_F(CNxPortLookupTest, FindsThePortWhoseHardwareIdNamesTheProduct)
{
    // A match alone does not decide the name. In the printer case the LPT1 entry carries the
    // matching id, yet the result is ttyS0, the candidate left by the non-matching port before it.
    // With no match at all the candidates are dropped and the caller's string stays as it was.
    const std::vector<LookupCase> cases = {
        {"the second of two ports",
         {Port("Communications Port (ttyS0)", "PNP\\00:01"), Port("USB Serial (ttyACM0)", "USB\\VID_0483&PID_27DD")},
         1,
         "ttyACM0"},
        {"lower-case id",
         {Port("cdc_acm (ttyACM3)", "USB\\VID_0483&PID_27dd"), Port("other (ttyACM4)", "USB\\VID_0483&PID_27DD")},
         1,
         "ttyACM3"},
        {"no product present",
         {Port("Communications Port (ttyS0)", "PNP\\00:01"), Port("USB Serial (ttyUSB0)", "USB\\VID_0403&PID_6001")},
         0,
         "unchanged"},
        {"nothing listed", {}, 0, "unchanged"},
        {"a printer port keeps the candidate before it",
         {Port("Communications Port (ttyS0)", "PNP\\00:01"), Port("Printer Port (LPT1)", "USB\\VID_0483&PID_27DD")},
         1,
         "ttyS0"},
        {"the last parentheses count", {Port("Bridge (rev 2) (ttyUSB1)", "USB\\VID_0483&PID_27DD")}, 1, "ttyUSB1"},
        {"a name without parentheses gives an empty candidate", {Port("Bridge", "USB\\VID_0483&PID_27DD")}, 1, ""},
    };
    for (const LookupCase& lookupCase : cases) {
        SCOPED_TRACE(lookupCase.name);
        CNxPlatform::Install(std::make_shared<ListedPortsPlatform>(lookupCase.ports));
        // The marker tells an untouched string from one that was emptied: "Bridge" without
        // parentheses counts as found and must leave "".
        std::string portName = "unchanged";
        EXPECT_EQ(FindComPort(portName), lookupCase.found);
        EXPECT_EQ(portName, lookupCase.portName);
    }
}

// Lists high-speed interfaces only.
class ListedInterfacesPlatform : public ListedPortsPlatform {
public:
    // The base class gets an empty list, so no serial port is present beside the interfaces.
    explicit ListedInterfacesPlatform(std::vector<std::string> paths) : ListedPortsPlatform({})
    {
        for (const std::string& path : paths) {
            CNxCustomInterfaceInfo info;
            info.path = path;
            m_interfaces.push_back(info);
        }
    }
    std::vector<CNxCustomInterfaceInfo> EnumerateCustomInterfaces() override { return m_interfaces; }

private:
    std::vector<CNxCustomInterfaceInfo> m_interfaces;
};

TEST_F(CNxPortLookupTest, HighSpeedInterfaceOnAUsbPortIsThatPortsOrNone)
{
    // Both paths share the same ids and differ only in the USB port, so nothing but the port can
    // tell them apart.
    const std::string first = CNxInterfacePath::VendorInterfacePathFor("1-4.3:1.0", 0x8865, 0x8857);
    const std::string second = CNxInterfacePath::VendorInterfacePathFor("1-4.2:1.0", 0x8865, 0x8857);
    const struct {
        const char* name;
        std::vector<std::string> present;
        std::string usbPort;
        int found;
        std::string path;
    } cases[] = {
        {"the port's own, not the first listed", {first, second}, "1-4.2", 1, second},
        {"nothing on the port", {first, second}, "1-4.9", 0, "unchanged"},
        {"no port known, one present", {second}, "", 1, second},
        {"no port known, two present: neither", {first, second}, "", 0, "unchanged"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        CNxPlatform::Install(std::make_shared<ListedInterfacesPlatform>(c.present));
        std::string path = "unchanged";
        // An empty USB port accepts a sole interface, but with two present the result is 0 and the
        // path is not written, rather than a guess.
        EXPECT_EQ(FindCustomDevicePathAt(c.usbPort, path), c.found);
        EXPECT_EQ(path, c.path);
    }
}

TEST_F(CNxPortLookupTest, InstallingNothingRestoresTheSystemPlatform)
{
    // Holding a reference here keeps the object alive after it is uninstalled, so its address
    // stays valid for the comparison.
    auto listed = std::make_shared<ListedPortsPlatform>(std::vector<CNxSerialPortInfo>{});
    CNxPlatform::Install(listed);
    EXPECT_EQ(&CNxPlatform::Current(), listed.get());
    CNxPlatform::Install(nullptr);
    EXPECT_NE(dynamic_cast<CNxLinuxPlatform*>(&CNxPlatform::Current()), nullptr);
}

TEST(CNxLinuxPlatformTest, EnumeratesTheMachinesSerialPorts)
{
    // Whatever this machine has (often nothing): each entry must be usable by the lookup and by Open.
    CNxLinuxPlatform platform;
    // With no ports the loop body never runs and the test passes.
    for (const CNxSerialPortInfo& port : platform.EnumerateSerialPorts()) {
        SCOPED_TRACE(port.friendlyName);
        EXPECT_FALSE(port.name.empty());
        // Searching backwards from position 0 can match only at the start, so this is a prefix
        // test.
        EXPECT_EQ(port.path.rfind("/dev/", 0), 0U);
        const std::string suffix = "(" + port.name + ")";
        // Must stop the test here: with a shorter name the unsigned subtraction below would wrap
        // and substr would throw.
        ASSERT_GE(port.friendlyName.size(), suffix.size());
        EXPECT_EQ(port.friendlyName.substr(port.friendlyName.size() - suffix.size()), suffix);
        EXPECT_FALSE(port.hardwareId.empty());
    }
}
