#include "sim/CSimVComProduct.h"

#include <gtest/gtest.h>

#include <array>
#include <functional>
#include <thread>

#include "links/CNxComPort.h"
#include "links/CNxHidReports.h"
#include "links/CNxPlatform.h"
#include "links/CNxPortLookup.h"
#include "sim/CSimDeviceBus.h"
#include "sim/CSimHidProduct.h"
#include "tests/support/WaitUntil.h"

using namespace std::chrono_literals;
using Reply = CSimVComProductOptions::Reply;

namespace {

constexpr std::array<uint8_t, 10> kMenuCommand = {0x16, 0x4D, 0x0D, '%', 'N', 'E', 'W', 'F', 'W', '.'};
constexpr std::array<uint8_t, 7> kAcknowledged = {'%', 'N', 'E', 'W', 'F', 'W', 0x06};
constexpr std::array<uint8_t, 7> kRefused = {'%', 'N', 'E', 'W', 'F', 'W', 0x15};
const std::string kLocation = "3-1";

class SimVComProductTest : public ::testing::Test {
protected:
    SimVComProductTest() : bus(std::make_shared<CSimDeviceBus>()) { CNxPlatform::Install(bus); }
    ~SimVComProductTest() override { CNxPlatform::Install(nullptr); }

    // Sends the menu command and reads what comes back within a short while.
    static std::vector<uint8_t> Command(CNxComPort& port)
    {
        EXPECT_EQ(port.Write(kMenuCommand.data(), static_cast<int>(kMenuCommand.size())), 10);
        std::array<uint8_t, 7> answer{};
        const int count = port.Read(answer.data(), static_cast<int>(answer.size()));
        return {answer.begin(), answer.begin() + std::max(count, 0)};
    }

    std::shared_ptr<CSimDeviceBus> bus;
};

}  // namespace

TEST_F(SimVComProductTest, AnswersItsMenuCommandOverAVirtualSerialPortThenComesBackAsItsHidBootLoader)
{
    CSimVComProductOptions options;
    options.menuReplies = {Reply::Wrong, Reply::Silent};
    options.bootDelay = 50ms;
    CSimVComProduct product(bus, kLocation, options);
    ASSERT_TRUE(WaitUntil([&] { return !product.PortPath().empty(); }));

    // The application's port is what the lookup by hardware id finds.
    std::string name;
    ASSERT_EQ(FindComPort(name), 1);
    EXPECT_EQ(name, product.PortPath());
    CNxComPort port;
    port.SetTimeouts({.readPerByte = 10ms, .readConstant = 100ms});
    ASSERT_EQ(port.Open(name, 9600), 1);
    EXPECT_TRUE(bus->EnumerateHidInterfaces().empty());

    EXPECT_EQ(Command(port), std::vector<uint8_t>(kRefused.begin(), kRefused.end()));
    EXPECT_TRUE(Command(port).empty());
    EXPECT_EQ(Command(port), std::vector<uint8_t>(kAcknowledged.begin(), kAcknowledged.end()));
    EXPECT_EQ(product.MenuCommandsHeard(), 3);

    // Once the host is quiet the port goes and the boot loader appears where the product sits.
    ASSERT_TRUE(WaitUntil([&] { return product.InBootLoader(); }));
    // The host's line has hung up.
    uint8_t byte = 0;
    EXPECT_EQ(port.Read(&byte, 1), 0);
    EXPECT_FALSE(port.IsUsable());
    EXPECT_TRUE(bus->EnumerateSerialPorts().empty());
    const std::vector<CNxHidInterfaceInfo> hid = bus->EnumerateHidInterfaces();
    ASSERT_EQ(hid.size(), 1u);
    EXPECT_EQ(hid[0].path, bus->HidPathAt(kLocation));
    EXPECT_EQ(hid[0].vendorId, HID_VENDOR_ID);
    EXPECT_EQ(product.BootLoader()->CurrentMode(), CSimHidProductOptions::Mode::BootLoader);
    EXPECT_EQ(product.BootLoaderStarts(), 1);
}

TEST_F(SimVComProductTest, LeavesTheBusWhenDestroyedWhereverItIs)
{
    for (const bool inBootLoader : {false, true}) {
        SCOPED_TRACE(inBootLoader ? "in its boot loader" : "in its application");
        {
            CSimVComProductOptions options;
            options.bootDelay = 10ms;
            options.restartDelay = 10ms;
            CSimVComProduct product(bus, kLocation, options);
            ASSERT_TRUE(WaitUntil([&] { return !product.PortPath().empty(); }));
            if (inBootLoader) {
                CNxComPort port;
                ASSERT_EQ(port.Open(product.PortPath(), 9600), 1);
                Command(port);
                ASSERT_TRUE(WaitUntil([&] { return product.InBootLoader(); }));
            }
        }
        EXPECT_TRUE(bus->EnumerateSerialPorts().empty());
        EXPECT_TRUE(bus->EnumerateHidInterfaces().empty());
    }
}
