// The job history as a user meets it: jobs of the built tool leave records
// that `trelliq-cli history` reads back, whatever else writes at the same time
// and however the tool ends.

#include <gtest/gtest.h>

#include <openssl/evp.h>
#include <signal.h>

#include <chrono>
#include <filesystem>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

#include "cli/CCliApp.h"
#include "jobs/CJobHistory.h"
#include "tests/cli/CProgramRun.h"
#include "tests/support/TempDir.h"

namespace {

using namespace std::chrono_literals;

// The simulated jobs' real pauses come to a few seconds (the serial one about 13 s); far above that means a hang.
constexpr auto kRunLimit = 120s;
// The pause between two looks at a history that another process is writing.
constexpr auto kPollPause = 50ms;

// Computes the digest from the bytes the test itself wrote, so that a record's imageSha256 is
// compared with a value that does not come from the tool. The 32 bytes of SHA-256 become 64
// lower-case digits.
std::string Sha256Hex(const std::vector<uint8_t>& bytes)
{
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int length = 0;
    EVP_Digest(bytes.data(), bytes.size(), digest, &length, EVP_sha256(), nullptr);
    std::string hex;
    // Two digits and the terminating zero that snprintf adds.
    char pair[3];
    for (unsigned int i = 0; i < length; ++i) {
        std::snprintf(pair, sizeof pair, "%02x", digest[i]);
        hex += pair;
    }
    return hex;
}

// The line feeds are dropped. One at the end of the text adds no empty last entry, so back() on
// the result is the last line printed.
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

// Asks the built tool for the history and parses one record from each line of its answer. Going
// through the tool and not through CJobHistory tests the reading side as well. The checks are
// EXPECT because the function returns a value.
std::vector<nlohmann::json> HistoryJson(const std::string& history, const std::vector<std::string>& options)
{
    std::vector<std::string> arguments = {TRELLIQ_CLI_PATH, "--history", history, "history", "--json"};
    arguments.insert(arguments.end(), options.begin(), options.end());
    CProgramRun run(arguments);
    EXPECT_TRUE(run.Start());
    EXPECT_TRUE(run.Finish(kRunLimit));
    EXPECT_EQ(run.ExitStatus(), CCliApp::kExitSuccess) << run.Err();
    std::vector<nlohmann::json> records;
    for (const std::string& line : Lines(run.Out())) {
        records.push_back(nlohmann::json::parse(line));
    }
    return records;
}

// Counts the places without overlap, going on after the end of each find. The part must not be
// empty, or the search would stay where it is.
size_t Count(const std::string& text, const std::string& part)
{
    size_t count = 0;
    for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + part.size())) {
        ++count;
    }
    return count;
}

}  // namespace

TEST(CliHistoryTest, EightStationsLeaveEightSuccessfulRecordsOfTheirOwnPortsAndTheImage)
{
    TempDir dir;
    const std::vector<uint8_t> bytes = PatternImage(1300);
    const std::string image = dir.WriteFile("image.bin", bytes);
    const std::string history = (dir.Path() / "history.db").string();
    // As many jobs at once as stations, so that all eight may write to the one history together.
    CProgramRun run({TRELLIQ_CLI_PATH, "--history", history, "--simulate", "multi", "--link", "usb-high", "--stations",
                     "8", "--jobs", "8", image});
    ASSERT_TRUE(run.Start());
    ASSERT_TRUE(run.Finish(kRunLimit));
    ASSERT_EQ(run.ExitStatus(), CCliApp::kExitSuccess) << run.Err();

    const std::vector<nlohmann::json> records = HistoryJson(history, {"--limit", "8"});
    ASSERT_EQ(records.size(), 8u);
    // Sets drop what is repeated, so eight entries at the end mean eight different ports.
    std::set<std::string> ports;
    std::set<int> stations;
    for (const nlohmann::json& record : records) {
        SCOPED_TRACE(record.dump());
        EXPECT_EQ(record["state"], "ok");
        EXPECT_EQ(record["result"], 1);
        // A successful record leaves the field out altogether and does not carry an empty one.
        EXPECT_FALSE(record.contains("error"));
        EXPECT_EQ(record["imageSha256"], Sha256Hex(bytes));
        EXPECT_EQ(record["imageSize"], 1300);
        EXPECT_EQ(record["imageName"], "image.bin");
        EXPECT_EQ(record["link"], "usb-high");
        EXPECT_EQ(record["jobKind"], "app");
        EXPECT_EQ(record["productVersion"], "TRELLIQ-SIM HS V1.00");
        // The record keeps the message with its carriage return, while the tool's standard output
        // shows the same line with a bare line feed.
        EXPECT_EQ(record["messages"].back(), "升级成功.\r\n");
        // The times are compared as text, so they must be written in a form that sorts in the
        // order of time.
        EXPECT_GE(record["end"].get<std::string>(), record["start"].get<std::string>());
        ports.insert(record["usbPort"].get<std::string>());
        // The simulated products carry a serial number of their port's.
        EXPECT_EQ(record["serialNumber"], "SIM-" + record["usbPort"].get<std::string>());
        stations.insert(record["station"].get<int>());
    }
    EXPECT_EQ(ports.size(), 8u);
    // The stations are numbered from 1, and each number appears.
    EXPECT_EQ(stations, (std::set<int>{1, 2, 3, 4, 5, 6, 7, 8}));
    // Newest first.
    for (size_t i = 1; i < records.size(); ++i) {
        // Equal start times are allowed, since jobs that run side by side may begin at the same
        // moment.
        EXPECT_GE(records[i - 1]["start"].get<std::string>(), records[i]["start"].get<std::string>());
    }
}

TEST(CliHistoryTest, SixteenStationsAndASecondProgramWritingAtOnceLoseNoRecord)
{
    TempDir dir;
    const std::vector<uint8_t> bytes = PatternImage(900);
    const std::string image = dir.WriteFile("image.bin", bytes);
    const std::string history = (dir.Path() / "history.db").string();
    CProgramRun stations({TRELLIQ_CLI_PATH, "--history", history, "--simulate", "multi", "--link", "usb-high",
                          "--stations", "16", "--jobs", "16", image});
    // The second program gets the same history file, so two processes and not just the threads of
    // one compete for it.
    CProgramRun second({TRELLIQ_CLI_PATH, "--history", history, "--simulate", "--json", "upgrade", "--link", "usb-high",
                        "--firmware", "app", image});
    ASSERT_TRUE(stations.Start());
    // Both are started before either is waited for; otherwise the writing would not overlap.
    ASSERT_TRUE(second.Start());
    ASSERT_TRUE(second.Finish(kRunLimit));
    ASSERT_TRUE(stations.Finish(kRunLimit));
    EXPECT_EQ(stations.ExitStatus(), CCliApp::kExitSuccess) << stations.Err();
    EXPECT_EQ(second.ExitStatus(), CCliApp::kExitSuccess) << second.Err();
    // Trouble with the history is told on standard error, so the word must not appear there even
    // though the job itself succeeded.
    EXPECT_EQ(stations.Err().find("history"), std::string::npos) << stations.Err();
    EXPECT_EQ(second.Err().find("history"), std::string::npos) << second.Err();

    const std::vector<nlohmann::json> records = HistoryJson(history, {});
    // 16 stations and the single upgrade make 17.
    ASSERT_EQ(records.size(), 17u);
    int withStation = 0;
    for (const nlohmann::json& record : records) {
        EXPECT_EQ(record["state"], "ok") << record.dump();
        // A single upgrade has no station, so its record lacks the field and the sum stops at 16.
        withStation += record.contains("station") ? 1 : 0;
    }
    EXPECT_EQ(withStation, 16);
    // The second program's result event carries its record's fields.
    const nlohmann::json result = nlohmann::json::parse(Lines(second.Out()).back());
    EXPECT_EQ(result["event"], "result");
    EXPECT_EQ(result["state"], "ok");
    EXPECT_EQ(result["imageSha256"], Sha256Hex(bytes));
    EXPECT_EQ(result["link"], "usb-high");
}

TEST(CliHistoryTest, ProgramKilledMidJobLeavesARunningRecord)
{
    TempDir dir;
    const std::string image = dir.WriteFile("app.bin", PatternImage(3000));
    const std::string history = (dir.Path() / "history.db").string();
    // The serial job's own pauses keep it running for seconds.
    CProgramRun run({TRELLIQ_CLI_PATH, "--history", history, "--simulate", "upgrade", "--link", "serial", "--firmware",
                     "app", image});
    ASSERT_TRUE(run.Start());
    std::vector<CJobRecord> records;
    const auto deadline = std::chrono::steady_clock::now() + kRunLimit;
    // Waits until the record can be read from outside, which shows that it is stored while the job
    // is still going on. A history that does not exist yet or cannot be opened yet just means
    // another look.
    while (records.empty() && std::chrono::steady_clock::now() < deadline) {
        std::this_thread::sleep_for(kPollPause);
        // With an error code exists reports trouble through it and does not throw.
        std::error_code ignored;
        if (std::filesystem::exists(history, ignored)) {
            // A new reader each time, gone again before the next pause, so the test does not keep
            // the history open while the tool writes.
            CJobHistory reader;
            if (reader.Open(history)) {
                records = reader.Find({});
            }
        }
    }
    ASSERT_EQ(records.size(), 1u);
    // SIGKILL cannot be caught, so the tool gets no chance to finish its record.
    run.Signal(SIGKILL);
    ASSERT_TRUE(run.Finish(kRunLimit));

    const std::vector<nlohmann::json> after = HistoryJson(history, {});
    ASSERT_EQ(after.size(), 1u);
    // The state stored at the start of the job is what remains, and the fields known at its end
    // are missing, not empty.
    EXPECT_EQ(after[0]["state"], "running");
    EXPECT_FALSE(after[0].contains("end"));
    EXPECT_FALSE(after[0].contains("result"));
    EXPECT_EQ(after[0]["link"], "serial");
    EXPECT_EQ(after[0]["imageName"], "app.bin");
}

TEST(CliHistoryTest, UnwritableHistoryIsToldOnceAndTheJobGoesOn)
{
    TempDir dir;
    const std::vector<uint8_t> bytes = PatternImage(900);
    const std::string image = dir.WriteFile("image.bin", bytes);
    // No directory can be made under a plain file.
    const std::string blocker = dir.WriteFile("plain-file", bytes);
    CProgramRun run({TRELLIQ_CLI_PATH, "--history", blocker + "/history.db", "--simulate", "--json", "upgrade",
                     "--link", "usb-high", "--firmware", "app", image});
    ASSERT_TRUE(run.Start());
    ASSERT_TRUE(run.Finish(kRunLimit));
    EXPECT_EQ(run.ExitStatus(), CCliApp::kExitSuccess) << run.Err();
    // A job's record is written at its start and again at its end, yet the user is told a single
    // time.
    EXPECT_EQ(Count(run.Err(), "the job history is not kept"), 1u) << run.Err();
    // The job's own result still arrives as the last event, as if the history had been kept.
    EXPECT_EQ(nlohmann::json::parse(Lines(run.Out()).back())["result"], 1);
}

TEST(CliHistoryTest, FailedJobIsRecordedWithItsCodeAndTheFiltersAndFormatsShowIt)
{
    TempDir dir;
    // The comma and the quotes in the name are there for the CSV check further down.
    const std::string image = dir.WriteFile("image, \"quoted\".bin", PatternImage(900));
    const std::string history = (dir.Path() / "history.db").string();
    const std::string missing = (dir.Path() / "missing.bin").string();
    const std::vector<std::vector<std::string>> jobs = {
        {"--simulate", "upgrade", "--link", "usb-high", "--firmware", "app", image},
        {"--simulate", "upgrade", "--link", "usb-high", "--firmware", "app", missing},
    };
    // The exit status is not checked in this loop, because the second job is meant to fail.
    for (const std::vector<std::string>& job : jobs) {
        std::vector<std::string> arguments = {TRELLIQ_CLI_PATH, "--history", history};
        arguments.insert(arguments.end(), job.begin(), job.end());
        CProgramRun run(arguments);
        ASSERT_TRUE(run.Start());
        ASSERT_TRUE(run.Finish(kRunLimit));
    }

    const std::vector<nlohmann::json> failed = HistoryJson(history, {"--result", "failed"});
    ASSERT_EQ(failed.size(), 1u);
    // The record has its own code for the failure, which is not the image-unreadable of the JSON
    // error event.
    EXPECT_EQ(failed[0]["error"], "open-app-file");
    EXPECT_EQ(failed[0]["messages"], nlohmann::json::array({"错误: 无法打开App文件 ! \r\n"}));
    EXPECT_EQ(HistoryJson(history, {"--result", "ok"}).size(), 1u);
    // A date before both jobs keeps the two records, and one far in the future keeps none.
    EXPECT_EQ(HistoryJson(history, {"--since", "2000-01-01"}).size(), 2u);
    EXPECT_EQ(HistoryJson(history, {"--since", "2999-01-01"}).size(), 0u);

    CProgramRun csv({TRELLIQ_CLI_PATH, "--history", history, "history", "--csv", "--result", "ok"});
    ASSERT_TRUE(csv.Start());
    ASSERT_TRUE(csv.Finish(kRunLimit));
    ASSERT_EQ(csv.ExitStatus(), CCliApp::kExitSuccess) << csv.Err();
    // A search backwards that may start at 0 alone, so this holds only if the output begins with
    // the header.
    EXPECT_EQ(csv.Out().rfind("id,start,end,durationMs,host,", 0), 0u) << csv.Out();
    // The name with a comma and quotes is one quoted field; the lines of the job one quoted cell.
    EXPECT_NE(csv.Out().find(",\"image, \"\"quoted\"\".bin\","), std::string::npos) << csv.Out();
    // The line feed between the messages stays inside the quoted cell, so one record can cover
    // several lines of the file.
    EXPECT_NE(csv.Out().find("\"版本信息: TRELLIQ-SIM HS V1.00\n升级中"), std::string::npos) << csv.Out();
}

TEST(CliHistoryTest, RefusesWhatIsNotAFilterAndKeepsNothingWithNoHistory)
{
    TempDir dir;
    const std::string history = (dir.Path() / "history.db").string();
    // A result that is no known state, a date that is not one, a limit of zero, and two output
    // formats at once.
    const std::vector<std::vector<std::string>> refused = {
        {"history", "--result", "maybe"},
        {"history", "--since", "last week"},
        {"history", "--limit", "0"},
        {"--json", "history", "--csv"},
    };
    for (const std::vector<std::string>& options : refused) {
        std::vector<std::string> arguments = {TRELLIQ_CLI_PATH, "--history", history};
        arguments.insert(arguments.end(), options.begin(), options.end());
        CProgramRun run(arguments);
        ASSERT_TRUE(run.Start());
        ASSERT_TRUE(run.Finish(kRunLimit));
        // The last word of the options tells in a failure which case it was.
        EXPECT_EQ(run.ExitStatus(), CCliApp::kExitNotStarted) << options.back();
    }

    const std::string image = dir.WriteFile("image.bin", PatternImage(900));
    // --no-history wins over the --history path on the same line.
    CProgramRun run({TRELLIQ_CLI_PATH, "--history", history, "--no-history", "--simulate", "upgrade", "--link",
                     "usb-high", "--firmware", "app", image});
    ASSERT_TRUE(run.Start());
    ASSERT_TRUE(run.Finish(kRunLimit));
    EXPECT_EQ(run.ExitStatus(), CCliApp::kExitSuccess) << run.Err();
    // The refused runs above were given the same path, so this also shows that none of them
    // created the file.
    EXPECT_FALSE(std::filesystem::exists(history));
}

TEST(CliHistoryTest, ForcedSwitchLeavesOneRecordOfTheHighSpeedJobOnTheSwitchedProductsPort)
{
    TempDir dir;
    const std::string image = dir.WriteFile("app.bin", PatternImage(1300));
    const std::string history = (dir.Path() / "history.db").string();
    CProgramRun run({TRELLIQ_CLI_PATH, "--history", history, "--simulate", "upgrade", "--link", "usb-high",
                     "--force-high-speed", "--firmware", "app", image});
    ASSERT_TRUE(run.Start());
    ASSERT_TRUE(run.Finish(kRunLimit));
    ASSERT_EQ(run.ExitStatus(), CCliApp::kExitSuccess) << run.Err();

    const std::vector<nlohmann::json> records = HistoryJson(history, {});
    // Switching the product and upgrading it count as one job and leave one record.
    ASSERT_EQ(records.size(), 1u);
    const nlohmann::json& record = records[0];
    EXPECT_EQ(record["state"], "ok");
    EXPECT_EQ(record["link"], "usb-high");
    EXPECT_EQ(record["jobKind"], "app");
    // The port the low-speed product sat on, not that of the other high-speed product on the bench.
    EXPECT_EQ(record["usbPort"], "1-4.2");
    // The product comes back under a different interface after the switch, so the test asks just
    // that a path was recorded.
    EXPECT_NE(record["interfacePath"], "");
    EXPECT_EQ(record["productVersion"], "TRELLIQ-SIM HS V1.00");
}
