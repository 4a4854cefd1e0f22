#include "cli/CCliApp.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>
#include <sstream>
#include <thread>

#include "sim/CSimSerialBootLoader.h"
#include "tests/cli/CProgramRun.h"
#include "tests/support/TempDir.h"

namespace {

using namespace std::chrono_literals;

// A version text of the full 32 bytes the engine reads: its read ends as soon
// as the text is in, instead of waiting out the read's time-out.
const std::string kFullVersionText = "TRELLIQ-SIM SERIAL BOOT LDR V1.0";
// A job's real pauses add up to about 3 s here; far above that means a hang.
constexpr auto kJobLimit = 60s;
constexpr auto kPollInterval = 10ms;

struct CliRun {
    int status;
    std::string out;
    std::string err;
};

CliRun RunCore(std::vector<std::string> arguments, CCliApp* appOut = nullptr)
{
    arguments.insert(arguments.begin(), "trelliq-cli");
    std::vector<const char*> argv;
    for (const std::string& argument : arguments) {
        argv.push_back(argument.c_str());
    }
    std::ostringstream out;
    std::ostringstream err;
    CCliApp local(out, err, false);
    CCliApp& app = appOut != nullptr ? *appOut : local;
    const int status = app.Run(static_cast<int>(argv.size()), argv.data());
    if (appOut != nullptr) {
        return {status, {}, {}};
    }
    return {status, out.str(), err.str()};
}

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

std::vector<std::string> CliArguments(std::vector<std::string> arguments)
{
    arguments.insert(arguments.begin(), TRELLIQ_CLI_PATH);
    return arguments;
}

// The tool's own program file with an image appended behind its trailer.
std::string ProgramWithAppendedImage(const TempDir& dir, const std::vector<uint8_t>& image, const std::string& name)
{
    std::ifstream program(TRELLIQ_CLI_PATH, std::ios::binary);
    std::vector<uint8_t> bytes((std::istreambuf_iterator<char>(program)), std::istreambuf_iterator<char>());
    bytes.insert(bytes.end(), image.begin(), image.end());
    std::vector<uint8_t> nameField(256, 0);
    std::copy(name.begin(), name.end(), nameField.begin());
    bytes.insert(bytes.end(), nameField.begin(), nameField.end());
    bytes.insert(bytes.end(), {0x11, 0x22, 0x33, 0x44});
    const uint32_t length = static_cast<uint32_t>(image.size());
    bytes.insert(bytes.end(), {static_cast<uint8_t>(length >> 24), static_cast<uint8_t>(length >> 16),
                               static_cast<uint8_t>(length >> 8), static_cast<uint8_t>(length)});
    const std::string path = dir.WriteFile("trelliq-cli-with-image", bytes);
    chmod(path.c_str(), 0755);
    return path;
}

}  // namespace

TEST(CliAppTest, UsageErrorsStartNothingAndExitTwo)
{
    TempDir dir;
    const std::string image = dir.WriteFile("app.bin", PatternImage(300));
    const std::vector<std::vector<std::string>> cases = {
        {},
        {"upgrade", "--link", "serial", "--firmware", "app", image},
        {"upgrade", "--link", "serial", "--port", "/dev/null", "--firmware", "bios", image},
        {"upgrade", "--link", "serial", "--port", "/dev/null", "--firmware", "app"},
        {"upgrade", "--link", "serial", "--port", "/dev/null"},
        {"upgrade", "--port", "/dev/null", "--firmware", "app", image},
        {"upgrade", "--link", "parallel", "--port", "/dev/null", "--firmware", "app", image},
        {"upgrade", "--link", "serial", "--port", "/dev/null", "--rate", "0", "--firmware", "app", image},
        {"--handshake-words", "01020304", "upgrade", "--link", "serial", "--port", "/dev/null", "--firmware", "app",
         image},
        {"upgrade", "--link", "serial", "--port", "/dev/null", "--firmware", "app", image, "--boot-entry-words",
         "01020304,05060708,0910111G"},
        {"list", "--handshake-words", ""},
        {"frobnicate"},
    };
    for (const std::vector<std::string>& arguments : cases) {
        std::string shown;
        for (const std::string& argument : arguments) {
            shown += " '" + argument + "'";
        }
        const CliRun run = RunCore(arguments);
        EXPECT_EQ(run.status, CCliApp::kExitNotStarted) << shown;
        EXPECT_EQ(run.out, "") << shown;
        EXPECT_NE(run.err, "") << shown;
    }
}

TEST(CliAppTest, CommonOptionsAreTakenBeforeAndAfterTheCommand)
{
    std::ostringstream out;
    std::ostringstream err;
    CCliApp app(out, err, false);
    const char* before[] = {"trelliq-cli", "--handshake-words",  "0102A0B0,0304C0D0,0506E0F0", "--json",
                            "list",        "--boot-entry-words", "11223344,55667788,99AABBCC"};
    ASSERT_EQ(app.Run(std::size(before), before), CCliApp::kExitSuccess) << err.str();
    EXPECT_EQ(app.HandshakeWords().ToString(), "0102A0B0,0304C0D0,0506E0F0");
    EXPECT_EQ(app.BootEntryWords().ToString(), "11223344,55667788,99AABBCC");
    for (const nlohmann::json& port : JsonLines(out.str())) {
        EXPECT_TRUE(port.contains("path") && port.contains("friendlyName") && port.contains("hardwareId")) << port;
    }

    // A run without the options falls back to the build's words.
    const char* plain[] = {"trelliq-cli", "list"};
    ASSERT_EQ(app.Run(std::size(plain), plain), CCliApp::kExitSuccess);
    EXPECT_EQ(app.HandshakeWords(), CNxProductWords::DefaultHandshake());
    EXPECT_EQ(app.BootEntryWords(), CNxProductWords::DefaultBootEntry());
}

TEST(CliAppTest, ImageOrPortThatCannotBeOpenedExitsTwoWithTheReason)
{
    TempDir dir;
    const std::string image = dir.WriteFile("app.bin", PatternImage(300));
    const std::string missing = (dir.Path() / "missing.bin").string();
    const std::string noPort = (dir.Path() / "ttyNone").string();
    struct Case {
        std::vector<std::string> arguments;
        std::string out;
    };
    const Case cases[] = {
        {{"upgrade", "--link", "serial", "--port", noPort, "--firmware", "app", missing}, "错误: 无法打开App文件 ! \n"},
        {{"upgrade", "--link", "serial", "--port", noPort, "--firmware", "loader", missing},
         "错误: 无法打开Loader文件 ! \n"},
        {{"upgrade", "--link", "serial", "--port", noPort, "--firmware", "app", image}, "错误: 无法打开设备端口 !\n"},
        // The test program carries no appended image.
        {{"upgrade", "--link", "serial", "--port", noPort, "--firmware", "app", ""}, "错误: 无法打开App文件 ! \n"},
        {{"--json", "upgrade", "--link", "serial", "--port", noPort, "--firmware", "app", image},
         "{\"code\":\"open-port\",\"event\":\"message\",\"text\":\"错误: 无法打开设备端口 !\\r\\n\"}\n"
         "{\"code\":\"port-not-found\",\"event\":\"error\",\"text\":\"there is no serial port " +
             noPort + " (No such file or directory); see trelliq-cli list\"}\n"},
    };
    for (const Case& entry : cases) {
        const CliRun run = RunCore(entry.arguments);
        EXPECT_EQ(run.status, CCliApp::kExitNotStarted) << entry.out;
        EXPECT_EQ(run.out, entry.out);
    }
}

TEST(CliAppTest, SuccessfulJobPrintsItsEventsAsJsonAndExitsZero)
{
    CSimSerialBootLoader product({.versionText = kFullVersionText});
    TempDir dir;
    const std::vector<uint8_t> image = PatternImage(3000);
    const std::string imagePath = dir.WriteFile("app.bin", image);

    CProgramRun run(CliArguments(
        {"upgrade", "--link", "serial", "--port", product.PortPath(), "--firmware", "app", imagePath, "--json"}));
    ASSERT_TRUE(run.Start());
    ASSERT_TRUE(run.Finish(kJobLimit));
    EXPECT_EQ(run.ExitStatus(), CCliApp::kExitSuccess) << run.Err();
    EXPECT_EQ(run.Err(), "");

    std::vector<nlohmann::json> messages;
    std::vector<nlohmann::json> codes;
    std::vector<int> progress;
    std::vector<nlohmann::json> events = JsonLines(run.Out());
    ASSERT_FALSE(events.empty());
    EXPECT_EQ(events.back()["event"], "result");
    EXPECT_EQ(events.back()["result"], 1);
    EXPECT_FALSE(events.back().contains("error"));
    for (size_t i = 0; i + 1 < events.size(); ++i) {
        if (events[i]["event"] == "message") {
            messages.push_back(events[i]["text"]);
            codes.push_back(events[i]["code"]);
        } else {
            ASSERT_EQ(events[i]["event"], "progress") << events[i];
            progress.push_back(events[i]["percent"]);
        }
    }
    EXPECT_EQ(messages,
              (std::vector<nlohmann::json>{"版本信息: " + kFullVersionText + "\r\n", "升级中, 请勿拔掉电源线 ...\r\n",
                                           "FLASH校验中 ...\r\n", "升级成功.\r\n"}));
    EXPECT_EQ(codes, (std::vector<nlohmann::json>{"version-info", "upgrading", "flash-verifying", "upgrade-ok"}));
    // 12 blocks: a report after each, then the reset to 0 at the end.
    ASSERT_EQ(progress.size(), 13u);
    EXPECT_EQ(progress[11], 100);
    EXPECT_EQ(progress[12], 0);
    EXPECT_TRUE(std::is_sorted(progress.begin(), progress.end() - 1));
    EXPECT_EQ(product.ApplicationFlash(), CSimSerialBootLoader::ExpectedFlash(image));
}

TEST(CliAppTest, EmptyImagePathWritesTheImageAppendedToTheProgram)
{
    CSimSerialBootLoader product({.versionText = kFullVersionText});
    TempDir dir;
    const std::vector<uint8_t> image = PatternImage(1000, 7);
    const std::string program = ProgramWithAppendedImage(dir, image, "V1.2");

    CProgramRun run({program, "upgrade", "--link", "serial", "--port", product.PortPath(), "--firmware", "app", ""});
    ASSERT_TRUE(run.Start());
    ASSERT_TRUE(run.Finish(kJobLimit));
    EXPECT_EQ(run.ExitStatus(), CCliApp::kExitSuccess) << run.Out() << run.Err();
    // Text on a pipe: the lines with their breaks, progress as lines.
    EXPECT_EQ(run.Out(), "版本信息: " + kFullVersionText +
                             "\n升级中, 请勿拔掉电源线 ...\n"
                             "progress 25%\nprogress 50%\nprogress 75%\nprogress 100%\n"
                             "FLASH校验中 ...\nprogress 0%\n升级成功.\n");
    EXPECT_EQ(product.AnnouncedLength(), 1024u);
    // The last block reads on past the image into its trailer: the name field.
    std::vector<uint8_t> expected = image;
    expected.insert(expected.end(), {'V', '1', '.', '2'});
    expected.resize(1024, 0);
    EXPECT_EQ(product.ApplicationFlash(), expected);
}

TEST(CliAppTest, SimulatedFlashCheckOfTheAppendedImageCountsItsTrailerAsSent)
{
    TempDir dir;
    const std::vector<uint8_t> image = PatternImage(1000, 9);
    const std::string program = ProgramWithAppendedImage(dir, image, "V1.2");
    // A last block past the image holds the trailer's first bytes, as the engine read them.
    const struct {
        const char* link;
        const char* written;
    } cases[] = {
        {"serial", "1024 bytes written for 1000"},
        {"usb-low", "1024 bytes written for 1000"},
        {"usb-high", "1000 bytes written for 1000"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.link);
        CProgramRun run({program, "--simulate", "upgrade", "--link", c.link, "--firmware", "app", ""});
        ASSERT_TRUE(run.Start());
        ASSERT_TRUE(run.Finish(kJobLimit));
        EXPECT_EQ(run.ExitStatus(), CCliApp::kExitSuccess) << run.Out() << run.Err();
        EXPECT_EQ(run.Err(), std::string("trelliq-cli: simulated ") + c.link +
                                 " product: its application flash holds the image (" + c.written + ")\n");
    }
}

TEST(CliAppTest, ProductSilentAtTheProbeFailsTheJobWithExitOne)
{
    CSimBootLoaderOptions options;
    options.faults.silentAt = CSimSerialFaults::Step::Probe;
    CSimSerialBootLoader product(options);
    TempDir dir;
    const std::string imagePath = dir.WriteFile("loader.bin", PatternImage(600));

    std::ostringstream out;
    std::ostringstream err;
    CCliApp app(out, err, false);
    const std::string port = product.PortPath();
    const char* argv[] = {"trelliq-cli", "--json",     "upgrade",    "--link", "serial",
                          "--port",      port.c_str(), "--firmware", "app",    imagePath.c_str()};
    EXPECT_EQ(app.Run(std::size(argv), argv), CCliApp::kExitJobFailed) << err.str();
    const std::vector<nlohmann::json> events = JsonLines(out.str());
    ASSERT_EQ(events.size(), 3u) << out.str();
    EXPECT_EQ(events[0],
              (nlohmann::json{{"event", "message"}, {"text", "错误: 升级失败 !\r\n"}, {"code", "upgrade-failed"}}));
    // The tool's explanation, before the result.
    EXPECT_EQ(events[1]["event"], "error");
    EXPECT_EQ(events[1]["code"], "no-answer");
    EXPECT_EQ(events[2]["event"], "result");
    EXPECT_EQ(events[2]["result"], 0);
    // No step named its own failure: the job's failure is the generic one.
    EXPECT_EQ(events[2]["error"], "upgrade-failed");
    EXPECT_TRUE(product.ApplicationFlash().empty());
}

TEST(CliAppTest, InterruptStopsTheJobCleanlyWithExit130)
{
    CSimSerialBootLoader product({.versionText = kFullVersionText});
    TempDir dir;
    const std::string imagePath = dir.WriteFile("app.bin", PatternImage(3000));

    CProgramRun run(
        CliArguments({"upgrade", "--link", "serial", "--port", product.PortPath(), "--firmware", "app", imagePath}));
    ASSERT_TRUE(run.Start());
    // Once the product has heard the probe the job is under way: the tool waits
    // out its rate-switch pauses, and Ctrl-C must cut them short.
    const auto heardLimit = std::chrono::steady_clock::now() + kJobLimit;
    while (product.HeardBytes().empty() && std::chrono::steady_clock::now() < heardLimit) {
        std::this_thread::sleep_for(kPollInterval);
    }
    ASSERT_FALSE(product.HeardBytes().empty());
    run.Signal(SIGINT);
    ASSERT_TRUE(run.Finish(kJobLimit));
    EXPECT_EQ(run.ExitStatus(), CCliApp::kExitInterrupted);
    EXPECT_EQ(run.Out(), "错误: 升级失败 !\n");
    EXPECT_NE(run.Err().find("interrupted"), std::string::npos) << run.Err();
    EXPECT_EQ(product.JobsCompleted(), 0);
}
