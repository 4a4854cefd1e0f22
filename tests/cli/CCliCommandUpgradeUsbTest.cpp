/*
 * Runs the command line in this process on a simulated USB product and compares its exit status,
 * standard output and standard error with the exact expected text. The test body is written once
 * and runs for each product name listed at the end, which it passes on as --product.
 */
#include "cli/CCliApp.h"

#include <gtest/gtest.h>

#include <sstream>

#include "tests/support/TempDir.h"

namespace {

struct CliRun {
    int status;
    std::string out;
    std::string err;
};

CliRun RunCli(std::vector<std::string> arguments)
{
    arguments.insert(arguments.begin(), "trelliq-cli");
    std::vector<const char*> argv;
    // The pointers lead into the strings of arguments, so that vector must not change until Run
    // has returned.
    for (const std::string& argument : arguments) {
        argv.push_back(argument.c_str());
    }
    std::ostringstream out;
    std::ostringstream err;
    CCliApp app(out, err, false);
    const int status = app.Run(static_cast<int>(argv.size()), argv.data());
    return {status, out.str(), err.str()};
}

class CliCommandUpgradeUsbTest : public ::testing::TestWithParam<const char*> {};

}  // namespace

// The simulated virtual-COM product keeps its real pauses: a run takes a few seconds.
TEST_P(CliCommandUpgradeUsbTest, CommandsTheSimulatedProductIntoItsBootLoaderAndWritesTheImage)
{
    TempDir dir;
    const std::string image = dir.WriteFile("image.bin", PatternImage(1000));
    const CliRun run = RunCli({"--simulate", "command-upgrade", "--product", GetParam(), "--link", "usb", image});
    EXPECT_EQ(run.status, CCliApp::kExitSuccess) << run.err;
    EXPECT_EQ(run.out,
              "烧录固件: image.bin\n升级中, 请勿拔掉电源线 ...\nprogress 25%\nprogress 50%\nprogress 75%\n"
              "progress 100%\n烧录中 ...\nFLASH校验中 ...\nprogress 0%\n升级成功.\n");
    // The image is written padded: its 1000 bytes take up 1024, and the message gives both
    // numbers.
    EXPECT_EQ(run.err, "trelliq-cli: simulated " + std::string(GetParam()) +
                           " product: its application flash holds the image (1024 bytes written for 1000)\n");
}

INSTANTIATE_TEST_SUITE_P(Products, CliCommandUpgradeUsbTest, ::testing::Values("1900", "1910", "8100"),
                         [](const ::testing::TestParamInfo<const char*>& info) {
                             // Without this the tests would be numbered 0, 1, 2; with it "1900"
                             // becomes Product1900.
                             return std::string("Product") + info.param;
                         });
