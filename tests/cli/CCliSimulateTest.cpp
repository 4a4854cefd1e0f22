#include "cli/CCliApp.h"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <sstream>

#include "links/CNxInterfacePath.h"
#include "links/CNxPlatform.h"
#include "tests/cli/CProgramRun.h"
#include "tests/support/TempDir.h"

namespace {

using namespace std::chrono_literals;

// A simulated job's real pauses come to a few seconds at most; far above that means a hang.
constexpr auto kJobLimit = 60s;

const std::string kHidPath = CNxInterfacePath::HidPathFor("1-4.2:1.0", 0x8865, 0x8856);

std::vector<nlohmann::json> JsonLines(const std::string& text)
{
    std::vector<nlohmann::json> lines;
    std::istringstream stream(text);
    std::string line;
    while (std::getline(stream, line)) {
        lines.push_back(nlohmann::json::parse(line));
    }
    return lines;
}

struct CliRun {
    int status;
    std::string out;
    std::string err;
};

CliRun RunCore(std::vector<std::string> arguments)
{
    arguments.insert(arguments.begin(), "trelliq-cli");
    std::vector<const char*> argv;
    for (const std::string& argument : arguments) {
        argv.push_back(argument.c_str());
    }
    std::ostringstream out;
    std::ostringstream err;
    CCliApp app(out, err, false);
    const int status = app.Run(static_cast<int>(argv.size()), argv.data());
    return {status, out.str(), err.str()};
}

}  // namespace

TEST(CliSimulateTest, UsbLowUpgradeRestartsTheSimulatedProductAndReportsItsFlash)
{
    TempDir dir;
    const std::string image = dir.WriteFile("image.bin", PatternImage(1000));
    const struct {
        const char* firmware;
        std::string out;
        std::string verdict;
    } cases[] = {
        {"app",
         "版本信息: TRELLIQ-SIM LOADER V1.00\n升级中, 请勿拔掉电源线 ...\n"
         "progress 25%\nprogress 50%\nprogress 75%\nprogress 100%\n"
         "烧录中 ...\nFLASH校验中 ...\nprogress 0%\n升级成功.\n",
         "trelliq-cli: simulated usb-low product: its application flash holds the image (1024 bytes written for "
         "1000)\n"},
        {"loader",
         "版本信息: TRELLIQ-SIM BIOS V1.00\n升级中, 请勿拔掉电源线 ...\n"
         "progress 25%\nprogress 50%\nprogress 75%\nprogress 100%\nprogress 0%\n升级成功.\n",
         "trelliq-cli: simulated usb-low product: its boot-loader flash holds the image (1024 bytes written for "
         "1000)\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.firmware);
        CProgramRun run(
            {TRELLIQ_CLI_PATH, "--simulate", "upgrade", "--link", "usb-low", "--firmware", c.firmware, image});
        ASSERT_TRUE(run.Start());
        ASSERT_TRUE(run.Finish(kJobLimit));
        EXPECT_EQ(run.ExitStatus(), CCliApp::kExitSuccess) << run.Err();
        EXPECT_EQ(run.Out(), c.out);
        EXPECT_EQ(run.Err(), c.verdict);
    }
}

TEST(CliSimulateTest, ReaderThatGoesAwayLeavesTheJobToRunToItsEnd)
{
    TempDir dir;
    const std::string image = dir.WriteFile("image.bin", PatternImage(16000));
    CProgramRun run(
        {TRELLIQ_CLI_PATH, "--simulate", "--json", "upgrade", "--link", "usb-low", "--firmware", "app", image});
    ASSERT_TRUE(run.Start());
    ASSERT_TRUE(run.CloseOutAfterLines(3, kJobLimit));
    ASSERT_TRUE(run.Finish(kJobLimit));
    // Not ended by SIGPIPE: the job ran on, the product holds the image, the status is the job's.
    EXPECT_EQ(run.ExitStatus(), CCliApp::kExitSuccess) << run.Err();
    EXPECT_EQ(run.Err(),
              "trelliq-cli: simulated usb-low product: its application flash holds the image (16128 bytes written for "
              "16000)\n");
}

TEST(CliSimulateTest, SimulatedSerialUpgradeNeedsNoPortAndKeepsJsonOnStdout)
{
    TempDir dir;
    const std::string image = dir.WriteFile("image.bin", PatternImage(300));
    const CliRun run = RunCore({"upgrade", "--link", "serial", "--firmware", "app", image, "--json", "--simulate"});
    ASSERT_EQ(run.status, CCliApp::kExitSuccess) << run.err;
    const std::vector<nlohmann::json> events = JsonLines(run.out);
    ASSERT_FALSE(events.empty());
    EXPECT_EQ(events.back()["event"], "result");
    EXPECT_EQ(events.back()["result"], 1);
    EXPECT_EQ(run.err,
              "trelliq-cli: simulated serial product: its application flash holds the image (512 bytes written for "
              "300)\n");
    // The machine's own devices are back in force.
    for (const CNxSerialPortInfo& port : CNxPlatform::Current().EnumerateSerialPorts()) {
        EXPECT_NE(port.name, "ttySIM0");
    }
}

TEST(CliSimulateTest, SimulatedListShowsTheHidProductAndTheSerialProduct)
{
    const CliRun text = RunCore({"--simulate", "list"});
    ASSERT_EQ(text.status, CCliApp::kExitSuccess) << text.err;
    EXPECT_NE(text.out.find("\tSimulated serial product (ttySIM0)\t"), std::string::npos) << text.out;
    EXPECT_NE(text.out.find(kHidPath + "\t"), std::string::npos) << text.out;
    EXPECT_NE(text.out.find("\tHID\\VID_8865&PID_8856&REV_0200\n"), std::string::npos) << text.out;

    const CliRun json = RunCore({"list", "--json", "--simulate"});
    ASSERT_EQ(json.status, CCliApp::kExitSuccess) << json.err;
    const std::vector<nlohmann::json> entries = JsonLines(json.out);
    ASSERT_EQ(entries.size(), 3u);  // the high-speed product comes last
    EXPECT_EQ(entries[0]["name"], "ttySIM0");
    EXPECT_EQ(entries[1]["path"], kHidPath);
    EXPECT_EQ(entries[1]["vendorId"], 0x8865);
    EXPECT_EQ(entries[1]["productId"], 0x8856);
    EXPECT_EQ(entries[1]["versionNumber"], 0x0200);
}

TEST(CliSimulateTest, UsbLowJobOnTheNodeThatListPrintsFollowsTheProductThroughItsRestart)
{
    // The node as list prints it beside the interface path, in a run of its own as a user would have it.
    CProgramRun list({TRELLIQ_CLI_PATH, "--simulate", "--json", "list"});
    ASSERT_TRUE(list.Start());
    ASSERT_TRUE(list.Finish(kJobLimit));
    ASSERT_EQ(list.ExitStatus(), CCliApp::kExitSuccess) << list.Err();
    const std::vector<nlohmann::json> entries = JsonLines(list.Out());
    ASSERT_GE(entries.size(), 2u);
    ASSERT_EQ(entries[1]["path"], kHidPath);
    const std::string node = entries[1]["node"];

    TempDir dir;
    const std::string image = dir.WriteFile("image.bin", PatternImage(1000));
    CProgramRun run(
        {TRELLIQ_CLI_PATH, "--simulate", "upgrade", "--link", "usb-low", "--device", node, "--firmware", "app", image});
    ASSERT_TRUE(run.Start());
    ASSERT_TRUE(run.Finish(kJobLimit));
    EXPECT_EQ(run.ExitStatus(), CCliApp::kExitSuccess) << run.Out() << run.Err();
    EXPECT_EQ(run.Err(),
              "trelliq-cli: simulated usb-low product: its application flash holds the image (1024 bytes written for "
              "1000)\n");
}

TEST(CliSimulateTest, UsbLowDeviceThatOpensNothingStartsNoJob)
{
    TempDir dir;
    const std::string image = dir.WriteFile("image.bin", PatternImage(300));
    const std::string absent = CNxInterfacePath::HidPathFor("9-9:1.0", 0x8865, 0x8856);
    const CliRun run =
        RunCore({"--simulate", "upgrade", "--link", "usb-low", "--device", absent, "--firmware", "app", image});
    EXPECT_EQ(run.status, CCliApp::kExitNotStarted);
    // Refused before any start: nothing on the bench answers to it.
    EXPECT_EQ(run.out, "");
    EXPECT_NE(run.err.find("no usb-low device is " + absent), std::string::npos) << run.err;
}
