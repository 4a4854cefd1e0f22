// trelliq-cli version, and upgrade --force-high-speed: the built program
// against a simulated serial product on a pseudo-terminal and against the
// simulated bench, and the usage it refuses.

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "cli/CCliApp.h"
#include "sim/CSimSerialBootLoader.h"
#include "tests/cli/CProgramRun.h"
#include "tests/support/TempDir.h"

namespace {

using namespace std::chrono_literals;

// The product's own 2 s answer wait and 1.1 s line silence add up to a few seconds; far above that means a hang.
constexpr auto kRunLimit = 60s;

struct Result {
    int status = -1;
    std::string out;
    std::string err;
};

Result RunProgram(std::vector<std::string> arguments)
{
    arguments.insert(arguments.begin(), TRELLIQ_CLI_PATH);
    CProgramRun run(std::move(arguments));
    Result result;
    if (!run.Start() || !run.Finish(kRunLimit)) {
        return result;
    }
    return {run.ExitStatus(), run.Out(), run.Err()};
}

}  // namespace

TEST(CliVersionTest, SerialVersionOfAProductOnAPseudoTerminal)
{
    struct Case {
        const char* name;
        const char* firmware;
        const char* productText;
        bool silent;
        int status;
        std::string out;
        std::string errContains;
    };
    const Case cases[] = {
        {"loader asks the bios", "loader", "TRELLIQ-SIM BIOS V1.00", false, CCliApp::kExitSuccess,
         "TRELLIQ-SIM BIOS V1.00\n", ""},
        // The boot loader answers '2', then its version line behind an '8'.
        {"app asks the loader", "app", "TRELLIQ-SIM LOADER V2.10", false, CCliApp::kExitSuccess,
         "TRELLIQ-SIM LOADER V2.10\n", ""},
        {"unexpected line", "loader", "HELLO", false, CCliApp::kExitJobFailed, "", "(串口获取版本失败！！)"},
        {"silent, loader", "loader", "", true, CCliApp::kExitJobFailed, "", "(获取BIOS版本失败！！)"},
        {"silent, app", "app", "", true, CCliApp::kExitJobFailed, "", "(获取Loader版本失败！！)"},
    };
    for (const Case& row : cases) {
        SCOPED_TRACE(row.name);
        CSimBootLoaderOptions options;
        options.versionText = row.productText;
        if (row.silent) {
            options.faults.silentAt = std::string(row.firmware) == "app" ? CSimSerialFaults::Step::Probe
                                                                         : CSimSerialFaults::Step::Version;
        }
        CSimSerialBootLoader product(options);
        const Result result =
            RunProgram({"version", "--link", "serial", "--port", product.PortPath(), "--firmware", row.firmware});
        EXPECT_EQ(result.status, row.status) << result.err;
        EXPECT_EQ(result.out, row.out);
        if (row.errContains.empty()) {
            EXPECT_EQ(result.err, "");
        } else {
            EXPECT_NE(result.err.find(row.errContains), std::string::npos) << result.err;
        }
    }
}

TEST(CliVersionTest, JsonTellsTheVersionOrTheErrorAsEvents)
{
    CSimSerialBootLoader product({.versionText = "TRELLIQ-SIM BIOS V1.00"});
    const Result read =
        RunProgram({"--json", "version", "--link", "serial", "--port", product.PortPath(), "--firmware", "loader"});
    EXPECT_EQ(read.status, CCliApp::kExitSuccess) << read.out << read.err;
    const nlohmann::json event = nlohmann::json::parse(read.out);
    EXPECT_EQ(event, (nlohmann::json{{"event", "version"},
                                     {"link", "serial"},
                                     {"firmware", "loader"},
                                     {"text", "TRELLIQ-SIM BIOS V1.00"}}));

    const Result absent = RunProgram(
        {"--json", "version", "--link", "serial", "--port", "/dev/trelliq-no-such-port", "--firmware", "loader"});
    EXPECT_EQ(absent.status, CCliApp::kExitNotStarted);
    const nlohmann::json error = nlohmann::json::parse(absent.out);
    EXPECT_EQ(error["event"], "error");
    EXPECT_NE(error["text"].get<std::string>().find("/dev/trelliq-no-such-port"), std::string::npos) << error.dump();
}

TEST(CliVersionTest, SimulatedBenchAnswersOverEachLink)
{
    struct Case {
        std::vector<std::string> arguments;
        std::string out;
    };
    const Case cases[] = {
        {{"--simulate", "version", "--link", "usb-low", "--firmware", "loader"}, "TRELLIQ-SIM BIOS V1.00\n"},
        // The product restarts into its boot loader, which tells its version.
        {{"--simulate", "version", "--link", "usb-low", "--firmware", "app"}, "TRELLIQ-SIM LOADER V1.00\n"},
        {{"--simulate", "version", "--link", "serial", "--firmware", "app"}, "TRELLIQ-SIM SERIAL BOOT LDR V1.0\n"},
    };
    for (const Case& row : cases) {
        SCOPED_TRACE(row.arguments[2] + " " + row.arguments[5]);
        const Result result = RunProgram(row.arguments);
        EXPECT_EQ(result.status, CCliApp::kExitSuccess) << result.err;
        EXPECT_EQ(result.out, row.out);
    }
}

TEST(CliVersionTest, RefusesWhatItCannotAsk)
{
    struct Case {
        std::vector<std::string> arguments;
        std::string errContains;
    };
    const Case cases[] = {
        {{"version", "--link", "usb-high", "--firmware", "app"}, "--link"},
        {{"version", "--link", "serial", "--firmware", "app"}, "--link serial needs --port PORT"},
        {{"version", "--link", "serial", "--port", "ttyS0", "--firmware", "bios"}, "--firmware"},
        {{"version", "--link", "usb-low", "--port", "ttyS0", "--firmware", "app"}, "--port is for --link serial"},
        {{"upgrade", "--link", "usb-low", "--force-high-speed", "--firmware", "app", "x.bin"},
         "--force-high-speed switches the product to --link usb-high"},
        {{"upgrade", "--link", "usb-high", "--force-high-speed", "--firmware", "loader", "x.bin"},
         "--force-high-speed upgrades the application only"},
    };
    for (const Case& row : cases) {
        SCOPED_TRACE(row.errContains);
        const Result result = RunProgram(row.arguments);
        EXPECT_EQ(result.status, CCliApp::kExitNotStarted);
        EXPECT_EQ(result.out, "");
        EXPECT_NE(result.err.find(row.errContains), std::string::npos) << result.err;
    }
}

TEST(CliVersionTest, ForcedSwitchUpgradesTheSwitchedProductOnTheSimulatedBench)
{
    TempDir dir;
    const std::string image = dir.WriteFile("app.bin", PatternImage(1300));
    const Result result = RunProgram({"--simulate", "--no-history", "upgrade", "--link", "usb-high",
                                      "--force-high-speed", "--firmware", "app", image});
    EXPECT_EQ(result.status, CCliApp::kExitSuccess) << result.err;
    // The switch's lines, then the high-speed job of the product that came back.
    EXPECT_EQ(result.out,
              "版本信息: TRELLIQ-SIM BIOS V1.00\n准备进入高速升级 ...\n"
              "progress 0%\n版本信息: TRELLIQ-SIM HS V1.00\n升级中, 请勿拔掉电源线 ...\n"
              "progress 39%\nprogress 78%\nprogress 100%\n"
              "烧录中 ...\nFLASH校验中 ...\nprogress 0%\n升级成功.\n");
    EXPECT_EQ(result.err,
              "trelliq-cli: simulated usb-high product: its application flash holds the image (1300 bytes written "
              "for 1300)\n");
}

TEST(CliVersionTest, ForcedSwitchWithoutALowSpeedProductWritesNothing)
{
    // Not simulated: the machine has no product with the low-speed ids.
    TempDir dir;
    const std::string image = dir.WriteFile("app.bin", PatternImage(300));
    const Result result =
        RunProgram({"--no-history", "upgrade", "--link", "usb-high", "--force-high-speed", "--firmware", "app", image});
    EXPECT_EQ(result.status, CCliApp::kExitNotStarted);
    EXPECT_EQ(result.out, "");
    EXPECT_NE(result.err.find("VID_8865&PID_8856"), std::string::npos) << result.err;
}
