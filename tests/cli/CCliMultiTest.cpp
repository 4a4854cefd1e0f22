// trelliq-cli multi: stations filled one after another by the simulated
// bench, as a user runs the built tool, and its refusals in process.

#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <nlohmann/json.hpp>
#include <sstream>
#include <string>
#include <vector>

#include "cli/CCliApp.h"
#include "cli/CCliStationBench.h"
#include "links/CNxInterfacePath.h"
#include "tests/cli/CProgramRun.h"
#include "tests/support/TempDir.h"

namespace {

using namespace std::chrono_literals;

// The simulated jobs' real pauses come to a few seconds together; far above that means a hang.
constexpr auto kRunLimit = 120s;

std::vector<std::string> Lines(const std::string& text)
{
    std::vector<std::string> lines;
    std::istringstream stream(text);
    std::string line;
    while (std::getline(stream, line)) {
        lines.push_back(line);
    }
    return lines;
}

// The lines of each station, without their prefix, keyed by the station's number.
std::map<int, std::vector<std::string>> LinesByStation(const std::string& text)
{
    std::map<int, std::vector<std::string>> stations;
    for (const std::string& line : Lines(text)) {
        const size_t close = line.find("] ");
        if (line.empty() || line.front() != '[' || close == std::string::npos) {
            ADD_FAILURE() << "a line without its station: " << line;
            continue;
        }
        stations[std::stoi(line.substr(1, close - 1))].push_back(line.substr(close + 2));
    }
    return stations;
}

std::string HighSpeedPathAt(int index)
{
    return CNxInterfacePath::VendorInterfacePathFor(CCliStationBench::LocationOf(index) + ":1.0", 0x8865, 0x8857);
}

std::string HidPathAt(int index)
{
    return CNxInterfacePath::HidPathFor(CCliStationBench::LocationOf(index) + ":1.0", 0x8865, 0x8856);
}

}  // namespace

TEST(CliMultiTest, EightSimulatedHighSpeedStationsEachUpgradeTheirOwnProduct)
{
    TempDir dir;
    const std::string image = dir.WriteFile("image.bin", PatternImage(1300));
    CProgramRun run(
        {TRELLIQ_CLI_PATH, "--simulate", "multi", "--stations", "8", "--jobs", "8", "--link", "usb-high", image});
    ASSERT_TRUE(run.Start());
    ASSERT_TRUE(run.Finish(kRunLimit));
    EXPECT_EQ(run.ExitStatus(), CCliApp::kExitSuccess) << run.Err();

    const std::map<int, std::vector<std::string>> stations = LinesByStation(run.Out());
    ASSERT_EQ(stations.size(), 8U) << run.Out();
    for (int station = 1; station <= 8; ++station) {
        SCOPED_TRACE("station " + std::to_string(station));
        // Each station's lines are its own job's, whole and in order, whatever the others said meanwhile.
        EXPECT_EQ(stations.at(station),
                  (std::vector<std::string>{"USB已连接 " + HighSpeedPathAt(station - 1), "progress 0%",
                                            "版本信息: TRELLIQ-SIM HS V1.00", "升级中, 请勿拔掉电源线 ...",
                                            "progress 39%", "progress 78%", "progress 100%", "烧录中 ...",
                                            "FLASH校验中 ...", "progress 0%", "升级成功."}));
    }
    EXPECT_NE(run.Err().find("8 jobs ended, 8 succeeded"), std::string::npos) << run.Err();
    EXPECT_NE(run.Err().find("simulated usb-high products: 8 of 8 hold the image"), std::string::npos) << run.Err();
}

TEST(CliMultiTest, JsonEventsCarryTheStationAndACountWaitsForItsStation)
{
    TempDir dir;
    const std::string image = dir.WriteFile("image.bin", PatternImage(700));
    CProgramRun run({TRELLIQ_CLI_PATH, "--simulate", "--json", "multi", "--stations", "3", "--auto", "3", "--jobs", "3",
                     "--link", "usb-high", image});
    ASSERT_TRUE(run.Start());
    ASSERT_TRUE(run.Finish(kRunLimit));
    EXPECT_EQ(run.ExitStatus(), CCliApp::kExitSuccess) << run.Err();

    int connected = 0;
    std::map<int, int> results;
    for (const std::string& line : Lines(run.Out())) {
        const nlohmann::json event = nlohmann::json::parse(line);
        ASSERT_TRUE(event.contains("station")) << line;
        const int station = event["station"];
        if (event["event"] == "connected") {
            ++connected;
            EXPECT_EQ(station, connected);
            EXPECT_EQ(event["device"], HighSpeedPathAt(station - 1));
        } else {
            // Nothing starts before the third station has its product.
            EXPECT_EQ(connected, 3) << line;
        }
        if (event["event"] == "result") {
            results[station] = event["result"];
        }
    }
    EXPECT_EQ(results, (std::map<int, int>{{1, 1}, {2, 1}, {3, 1}}));
}

TEST(CliMultiTest, LowSpeedProductsKeepTheirStationsThroughTheirRestart)
{
    TempDir dir;
    const std::string image = dir.WriteFile("image.bin", PatternImage(2000));
    CProgramRun run(
        {TRELLIQ_CLI_PATH, "--simulate", "multi", "--stations", "4", "--jobs", "4", "--link", "usb-low", image});
    ASSERT_TRUE(run.Start());
    ASSERT_TRUE(run.Finish(kRunLimit));
    EXPECT_EQ(run.ExitStatus(), CCliApp::kExitSuccess) << run.Err();
    const std::map<int, std::vector<std::string>> stations = LinesByStation(run.Out());
    ASSERT_EQ(stations.size(), 4U) << run.Out();
    for (const auto& [station, lines] : stations) {
        SCOPED_TRACE("station " + std::to_string(station));
        // The product went into its boot loader and came back within its job: the station held it throughout.
        ASSERT_GE(lines.size(), 2U);
        EXPECT_EQ(lines.front(), "USB已连接 " + HidPathAt(station - 1));
        const auto ended = std::find(lines.begin(), lines.end(), "升级成功.");
        ASSERT_NE(ended, lines.end());
        EXPECT_EQ(std::count(lines.begin(), ended, "USB未连接"), 0);
        EXPECT_EQ(
            std::count_if(lines.begin(), ended, [](const std::string& l) { return l.rfind("USB已连接", 0) == 0; }), 1);
    }
    EXPECT_NE(run.Err().find("simulated usb-low products: 4 of 4 hold the image"), std::string::npos) << run.Err();
}

TEST(CliMultiTest, MoreJobsThanStationsEndOnceAsManyProductsWereEachUpgradedOnce)
{
    // The bench replaces each upgraded product, as an operator does; a low-speed product's
    // restart into its new application after its job is neither a new product nor a new job.
    const struct {
        const char* link;
        const char* stations;
        const char* jobs;
        int products;
    } cases[] = {
        {"usb-low", "1", "3", 3},
        {"usb-high", "2", "5", 5},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.link);
        TempDir dir;
        const std::string image = dir.WriteFile("image.bin", PatternImage(900));
        CProgramRun run({TRELLIQ_CLI_PATH, "--simulate", "multi", "--link", c.link, "--stations", c.stations, "--jobs",
                         c.jobs, image});
        ASSERT_TRUE(run.Start());
        ASSERT_TRUE(run.Finish(kRunLimit));
        EXPECT_EQ(run.ExitStatus(), CCliApp::kExitSuccess) << run.Err();
        int connected = 0;
        int upgraded = 0;
        for (const auto& [station, lines] : LinesByStation(run.Out())) {
            connected += static_cast<int>(std::count_if(lines.begin(), lines.end(), [](const std::string& l) {
                return l.rfind("USB已连接", 0) == 0;
            }));
            upgraded += static_cast<int>(std::count(lines.begin(), lines.end(), "升级成功."));
        }
        EXPECT_EQ(connected, c.products) << run.Out();
        EXPECT_EQ(upgraded, c.products) << run.Out();
        const std::string count = std::to_string(c.products);
        EXPECT_NE(run.Err().find(count + " jobs ended, " + count + " succeeded"), std::string::npos) << run.Err();
        EXPECT_NE(run.Err().find("products: " + count + " of " + count +
                                 " hold the image in their application flash, 0 written more than once"),
                  std::string::npos)
            << run.Err();
    }
}

TEST(CliMultiTest, RefusesWhatItCannotRun)
{
    TempDir dir;
    const std::string image = dir.WriteFile("image.bin", PatternImage(100));
    const struct {
        std::vector<std::string> arguments;
        const char* reason;
    } cases[] = {
        {{"multi", "--link", "serial", image}, "--link: serial not in {usb-low,usb-high}"},
        {{"multi", "--link", "usb-high", "--auto", "0", image}, "--auto takes * or a station number from 1 to 4"},
        {{"multi", "--link", "usb-high", "--stations", "8", "--auto", "9", image}, "from 1 to 8, not '9'"},
        {{"multi", "--link", "usb-high", "--auto", "two", image}, "not 'two'"},
        {{"multi", "--link", "usb-high", "--stations", "0", image}, "--stations"},
        {{"multi", "--link", "usb-high", "--jobs", "0", image}, "--jobs"},
        {{"multi", "--link", "usb-high"}, "IMAGE"},
        {{"multi", "--link", "usb-high", (dir.Path() / "missing.bin").string()}, "cannot open the image"},
    };
    for (const auto& c : cases) {
        std::vector<std::string> arguments = c.arguments;
        arguments.insert(arguments.begin(), "trelliq-cli");
        SCOPED_TRACE(c.reason);
        std::vector<const char*> argv;
        for (const std::string& argument : arguments) {
            argv.push_back(argument.c_str());
        }
        std::ostringstream out;
        std::ostringstream err;
        CCliApp app(out, err, false);
        EXPECT_EQ(app.Run(static_cast<int>(argv.size()), argv.data()), CCliApp::kExitNotStarted);
        EXPECT_NE(err.str().find(c.reason), std::string::npos) << err.str();
        EXPECT_EQ(out.str(), "");
    }
}
