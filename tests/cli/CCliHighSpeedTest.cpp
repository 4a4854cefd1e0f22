// trelliq-cli on the high-speed link: against the simulated bench, and on a
// machine without the product.

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <sstream>
#include <string>
#include <vector>

#include "cli/CCliApp.h"
#include "links/CNxInterfacePath.h"
#include "tests/cli/CProgramRun.h"
#include "tests/support/TempDir.h"

namespace {

using namespace std::chrono_literals;

// A simulated job's real pauses come to well under a second; far above that means a hang.
constexpr auto kJobLimit = 60s;

// The path is built by the same function the links use, from interface 1-4.3:1.0 and the two ids,
// so the list test follows any change in its form.
const std::string kHighSpeedPath = CNxInterfacePath::VendorInterfacePathFor("1-4.3:1.0", 0x8865, 0x8857);

}  // namespace

TEST(CliHighSpeedTest, SimulatedUpgradeWritesTheImageIntoTheHighSpeedProduct)
{
    TempDir dir;
    const std::string image = dir.WriteFile("image.bin", PatternImage(1300));
    // Each round starts a new process, so the loader run does not meet what the app run left in
    // the simulated product.
    for (const char* firmware : {"app", "loader"}) {
        SCOPED_TRACE(firmware);
        CProgramRun run(
            {TRELLIQ_CLI_PATH, "--simulate", "upgrade", "--link", "usb-high", "--firmware", firmware, image});
        ASSERT_TRUE(run.Start());
        ASSERT_TRUE(run.Finish(kJobLimit));
        EXPECT_EQ(run.ExitStatus(), CCliApp::kExitSuccess) << run.Err();
        // The percentages fit steps of 512 bytes, rounded down: 512 of 1300 is 39%, 1024 of 1300
        // is 78%, and the last 276 bytes complete 100%.
        EXPECT_EQ(run.Out(),
                  "progress 0%\n版本信息: TRELLIQ-SIM HS V1.00\n升级中, 请勿拔掉电源线 ...\n"
                  "progress 39%\nprogress 78%\nprogress 100%\n"
                  "烧录中 ...\nFLASH校验中 ...\nprogress 0%\n升级成功.\n");
        // The kind of firmware decides which flash must hold the image, so an app written over the
        // boot loader would show up here.
        const std::string region = std::string(firmware) == "app" ? "application" : "boot-loader";
        EXPECT_EQ(run.Err(), "trelliq-cli: simulated usb-high product: its " + region +
                                 " flash holds the image (1300 bytes written for 1300)\n");
    }
}

TEST(CliHighSpeedTest, SimulatedListShowsTheHighSpeedInterface)
{
    std::ostringstream out;
    std::ostringstream err;
    CCliApp app(out, err, false);
    const char* const textArguments[] = {"trelliq-cli", "--simulate", "list"};
    ASSERT_EQ(app.Run(3, textArguments), CCliApp::kExitSuccess) << err.str();
    // A line of the list is the path, the link and the hardware id, parted by tabs.
    EXPECT_NE(out.str().find(kHighSpeedPath + "\tusb-high\tUSB\\VID_8865&PID_8857&MI_00\n"), std::string::npos)
        << out.str();

    // A stream of its own keeps the text list out of the lines parsed below.
    std::ostringstream jsonOut;
    CCliApp jsonApp(jsonOut, err, false);
    const char* const jsonArguments[] = {"trelliq-cli", "--simulate", "--json", "list"};
    ASSERT_EQ(jsonApp.Run(4, jsonArguments), CCliApp::kExitSuccess) << err.str();
    std::istringstream lines(jsonOut.str());
    std::string line;
    std::string last;
    while (std::getline(lines, line)) {
        last = line;
    }
    // Relies on the high-speed interface being the last one listed.
    const nlohmann::json entry = nlohmann::json::parse(last);
    EXPECT_EQ(entry["path"], kHighSpeedPath);
    // The ids are numbers in JSON, not the hexadecimal text of the path.
    EXPECT_EQ(entry["vendorId"], 0x8865);
    EXPECT_EQ(entry["productId"], 0x8857);
    EXPECT_EQ(entry["interfaceNumber"], 0);
}

TEST(CliHighSpeedTest, AbsentInterfaceStartsNoJob)
{
    TempDir dir;
    const std::string image = dir.WriteFile("image.bin", PatternImage(300));
    // The ids are right but nothing sits at 9-9, so the place alone makes the path unknown.
    const std::string absent = CNxInterfacePath::VendorInterfacePathFor("9-9:1.0", 0x8865, 0x8857);
    std::ostringstream out;
    std::ostringstream err;
    CCliApp app(out, err, false);
    const char* const arguments[] = {"trelliq-cli", "--simulate",   "upgrade",    "--link", "usb-high",
                                     "--device",    absent.c_str(), "--firmware", "app",    image.c_str()};
    EXPECT_EQ(app.Run(10, arguments), CCliApp::kExitNotStarted);
    // Nothing on standard output shows that no job was begun on the product that is present.
    EXPECT_EQ(out.str(), "");
    EXPECT_NE(err.str().find("no usb-high device is " + absent), std::string::npos) << err.str();
}

TEST(CliHighSpeedTest, HighSpeedIdThatDoesNotParseIsAUsageError)
{
    // In turn: no text, a single number, a third part that is not a number, and four parts.
    for (const char* text : {"", "88650", "8865:8857:x", "8865:8857:1:0"}) {
        SCOPED_TRACE(text);
        std::ostringstream out;
        std::ostringstream err;
        CCliApp app(out, err, false);
        const char* const arguments[] = {"trelliq-cli", "--high-speed-id", text, "list"};
        EXPECT_EQ(app.Run(4, arguments), CCliApp::kExitNotStarted);
        // The message has to name the option, which shows that its value was refused and that it
        // was not list that failed.
        EXPECT_NE(err.str().find("--high-speed-id"), std::string::npos) << err.str();
    }
}
