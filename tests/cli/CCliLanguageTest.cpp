// The language of the status lines and the log file of a run, as a user meets
// them in the built tool.

#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "cli/CCliApp.h"
#include "jobs/CLanguageChoice.h"
#include "tests/cli/CProgramRun.h"
#include "tests/support/TempDir.h"

namespace {

using namespace std::chrono_literals;

constexpr auto kRunLimit = 120s;

// Runs the tool with LANGUAGE and LANG set as given (null: unset) and gives its standard output.
std::string RunWith(const std::vector<std::string>& options, const char* language, const char* lang)
{
    const auto set = [](const char* name, const char* value) {
        if (value != nullptr) {
            setenv(name, value, 1);
        } else {
            unsetenv(name);
        }
    };
    const char* oldLanguage = std::getenv("LANGUAGE");
    const char* oldLang = std::getenv("LANG");
    const std::optional<std::string> keptLanguage = oldLanguage ? std::optional<std::string>(oldLanguage)
                                                                : std::nullopt;
    const std::optional<std::string> keptLang = oldLang ? std::optional<std::string>(oldLang) : std::nullopt;
    set("LANGUAGE", language);
    set("LANG", lang);
    std::vector<std::string> arguments = {TRELLIQ_CLI_PATH, "--no-history"};
    arguments.insert(arguments.end(), options.begin(), options.end());
    CProgramRun run(arguments);
    const bool started = run.Start();
    set("LANGUAGE", keptLanguage ? keptLanguage->c_str() : nullptr);
    set("LANG", keptLang ? keptLang->c_str() : nullptr);
    EXPECT_TRUE(started);
    EXPECT_TRUE(run.Finish(kRunLimit));
    EXPECT_EQ(run.ExitStatus(), CCliApp::kExitSuccess) << run.Err();
    return run.Out();
}

const std::string kChineseJob =
    "progress 0%\n版本信息: TRELLIQ-SIM HS V1.00\n升级中, 请勿拔掉电源线 ...\nprogress 56%\nprogress 100%\n"
    "烧录中 ...\nFLASH校验中 ...\nprogress 0%\n升级成功.\n";
const std::string kEnglishJob =
    "progress 0%\nVersion information: TRELLIQ-SIM HS V1.00\nUpgrading, do not unplug the power cable ...\n"
    "progress 56%\nprogress 100%\nBurning ...\nVerifying flash ...\nprogress 0%\nUpgrade succeeded.\n";

}  // namespace

TEST(CliLanguageTest, OneJobInChineseByDefaultAndInEnglishWhenAskedFor)
{
    TempDir dir;
    const std::string image = dir.WriteFile("image.bin", PatternImage(900));
    const std::vector<std::string> job = {"--simulate", "upgrade", "--link", "usb-high", "--firmware", "app", image};
    std::vector<std::string> english = job;
    english.insert(english.begin(), {"--lang", "en"});
    std::vector<std::string> chinese = job;
    chinese.insert(chinese.begin(), {"--lang", "zh"});

    struct Case {
        std::vector<std::string> options;
        const char* language;
        const char* lang;
        const std::string& out;
    };
    const Case cases[] = {
        {job, nullptr, "C", kChineseJob},           {job, nullptr, "POSIX", kChineseJob},
        {job, nullptr, "zh_CN.UTF-8", kChineseJob}, {job, nullptr, "en_US.UTF-8", kEnglishJob},
        {job, "en_GB:en", "C", kEnglishJob},        {job, "zh_CN", "en_US.UTF-8", kChineseJob},
        {english, nullptr, "C", kEnglishJob},       {chinese, nullptr, "en_US.UTF-8", kChineseJob},
    };
    for (const Case& entry : cases) {
        SCOPED_TRACE(std::string(entry.language ? entry.language : "-") + " " + entry.lang + " " +
                     entry.options.front());
        EXPECT_EQ(RunWith(entry.options, entry.language, entry.lang), entry.out);
    }
}

TEST(CliLanguageTest, JsonKeepsTheCodesInEitherLanguage)
{
    TempDir dir;
    const std::string image = dir.WriteFile("image.bin", PatternImage(900));
    const std::string out =
        RunWith({"--lang", "en", "--json", "--simulate", "upgrade", "--link", "usb-high", "--firmware", "app", image},
                nullptr, "C");
    std::istringstream lines(out);
    std::string line;
    std::vector<std::pair<std::string, std::string>> messages;
    while (std::getline(lines, line)) {
        const nlohmann::json event = nlohmann::json::parse(line);
        if (event["event"] == "message") {
            messages.emplace_back(event["code"], event["text"]);
        }
    }
    ASSERT_FALSE(messages.empty());
    EXPECT_EQ(messages.back(), (std::pair<std::string, std::string>{"upgrade-ok", "Upgrade succeeded.\r\n"}));
}

TEST(CliLanguageTest, LogFileGetsEveryEventWithItsTimeAndRunsAppendToIt)
{
    TempDir dir;
    const std::string image = dir.WriteFile("image.bin", PatternImage(900));
    const std::string log = (dir.Path() / "events.jsonl").string();
    for (int run = 0; run < 2; ++run) {
        // Text on the terminal; the log file has the events all the same.
        const std::string out =
            RunWith({"--log-file", log, "--simulate", "upgrade", "--link", "usb-high", "--firmware", "app", image},
                    nullptr, "C");
        EXPECT_EQ(out, kChineseJob);
    }
    std::ifstream file(log);
    std::string line;
    std::vector<nlohmann::json> events;
    while (std::getline(file, line)) {
        events.push_back(nlohmann::json::parse(line));
    }
    ASSERT_EQ(events.size(), 2 * 10u);
    int results = 0;
    for (const nlohmann::json& event : events) {
        EXPECT_EQ(event["time"].get<std::string>().size(), std::string("2026-12-31T10:41:00.123Z").size());
        if (event["event"] == "result") {
            ++results;
            EXPECT_EQ(event["state"], "ok");
            EXPECT_EQ(event["result"], 1);
        }
    }
    EXPECT_EQ(results, 2);

    // A job that cannot start leaves its status line and its error in the log too.
    const std::string failedLog = (dir.Path() / "failed.jsonl").string();
    CProgramRun failed({TRELLIQ_CLI_PATH, "--no-history", "--log-file", failedLog, "--simulate", "upgrade", "--link",
                        "usb-high", "--firmware", "app", (dir.Path() / "missing.bin").string()});
    ASSERT_TRUE(failed.Start());
    ASSERT_TRUE(failed.Finish(kRunLimit));
    EXPECT_EQ(failed.ExitStatus(), CCliApp::kExitNotStarted);
    std::ifstream failedFile(failedLog);
    std::vector<std::string> failedEvents;
    while (std::getline(failedFile, line)) {
        failedEvents.push_back(nlohmann::json::parse(line)["event"]);
    }
    EXPECT_EQ(failedEvents, (std::vector<std::string>{"message", "error"}));

    CProgramRun refused({TRELLIQ_CLI_PATH, "--log-file", (dir.Path() / "no" / "such" / "dir.log").string(),
                         "--simulate", "upgrade", "--link", "usb-high", "--firmware", "app", image});
    ASSERT_TRUE(refused.Start());
    ASSERT_TRUE(refused.Finish(kRunLimit));
    EXPECT_EQ(refused.ExitStatus(), CCliApp::kExitNotStarted);
}

TEST(CliLanguageTest, EnvironmentChoosesEnglishOnlyWhenItBeginsWithEn)
{
    using L = CLanguageChoice::Language;
    EXPECT_EQ(CLanguageChoice::Choose("", nullptr, nullptr), L::Chinese);
    EXPECT_EQ(CLanguageChoice::Choose("", "", "C.UTF-8"), L::Chinese);
    EXPECT_EQ(CLanguageChoice::Choose("", "", "en"), L::English);
    EXPECT_EQ(CLanguageChoice::Choose("", "de_DE", "en_US"), L::Chinese);
    EXPECT_EQ(CLanguageChoice::Choose("zh", "en", "en"), L::Chinese);
}
