// trelliq-cli version --link usb-low through the real Linux layer: hidraw and
// the udev monitor, with the simulated product behind an emulated device. The
// Loader version asks the product to restart into its boot loader, which the
// emulation plays as an unplug and a re-plug under a new hidraw number.

#include <gtest/gtest.h>

#include <memory>
#include <nlohmann/json.hpp>
#include <sstream>
#include <string>
#include <vector>

#include "CUmockdevProductLink.h"
#include "CUmockdevTestbed.h"
#include "cli/CCliApp.h"
#include "links/CNxDeviceManager.h"
#include "sim/CSimHidProduct.h"

using namespace std::chrono_literals;

namespace {

CSimHidProductOptions FastProduct()
{
    CSimHidProductOptions options;
    options.reportInterval = std::chrono::microseconds::zero();
    options.leaveDelay = 1ms;
    options.restartDelay = 50ms;
    return options;
}

int RunCli(const std::vector<std::string>& arguments, std::string& out, std::string& err)
{
    std::vector<const char*> argv = {"trelliq-cli"};
    for (const std::string& argument : arguments) {
        argv.push_back(argument.c_str());
    }
    std::ostringstream outStream;
    std::ostringstream errStream;
    CCliApp app(outStream, errStream, false);
    const int status = app.Run(static_cast<int>(argv.size()), argv.data());
    out = outStream.str();
    err = errStream.str();
    return status;
}

}  // namespace

TEST(CliVersionLinuxTest, VersionsOverHidrawFollowTheRestartIntoTheBootLoader)
{
    // Made before the notice source, so that the udev monitor sees the emulation.
    CUmockdevTestbed testbed;
    ASSERT_TRUE(testbed.IsReady());
    GetDeviceManager().Reset();
    const std::shared_ptr<CUmockdevHidDevice> device = testbed.AddHidDevice(CUmockdevHidSpec{});
    ASSERT_NE(device, nullptr);
    const std::string firstNode = device->Node();
    const auto product = std::make_shared<CSimHidProduct>(FastProduct());
    {
        CUmockdevProductLink link(testbed, device, product);
        std::string out;
        std::string err;
        // The product chosen by its node, as list shows it.
        EXPECT_EQ(RunCli({"version", "--link", "usb-low", "--device", firstNode, "--firmware", "loader"}, out, err),
                  CCliApp::kExitSuccess)
            << err;
        EXPECT_EQ(out, "TRELLIQ-SIM BIOS V1.00\n");
        EXPECT_EQ(product->CurrentMode(), CSimHidProductOptions::Mode::Application);

        EXPECT_EQ(RunCli({"--json", "version", "--link", "usb-low", "--firmware", "app"}, out, err),
                  CCliApp::kExitSuccess)
            << out << err;
        EXPECT_EQ(nlohmann::json::parse(out)["text"], "TRELLIQ-SIM LOADER V1.00");
        // The boot loader answered on the node of its new plug.
        EXPECT_NE(device->Node(), firstNode);
        EXPECT_EQ(product->CurrentMode(), CSimHidProductOptions::Mode::BootLoader);
    }
    GetDeviceManager().Reset();
}

TEST(CliVersionLinuxTest, AProductThatStaysSilentGivesNoVersion)
{
    CUmockdevTestbed testbed;
    ASSERT_TRUE(testbed.IsReady());
    GetDeviceManager().Reset();
    const std::shared_ptr<CUmockdevHidDevice> device = testbed.AddHidDevice(CUmockdevHidSpec{});
    ASSERT_NE(device, nullptr);
    CSimHidProductOptions options = FastProduct();
    options.faults.silentAt = CSimHidFaults::Step::Version;
    const auto product = std::make_shared<CSimHidProduct>(options);
    {
        CUmockdevProductLink link(testbed, device, product);
        std::string out;
        std::string err;
        EXPECT_EQ(RunCli({"version", "--link", "usb-low", "--firmware", "loader"}, out, err), CCliApp::kExitJobFailed);
        EXPECT_EQ(out, "");
        EXPECT_NE(err.find("(获取BIOS版本失败！！)"), std::string::npos) << err;
    }
    GetDeviceManager().Reset();
}
