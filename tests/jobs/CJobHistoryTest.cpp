#include "jobs/CJobHistory.h"

#include <gtest/gtest.h>

#include <sqlite3.h>

#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "jobs/CJobRecorder.h"
#include "tests/support/TempDir.h"

namespace {

CJobRecord Job(const std::string& start, const std::string& state, int station = 0)
{
    CJobRecord record;
    record.startTime = start;
    record.state = state;
    record.station = station;
    record.link = "usb-high";
    record.interfacePath = "usbif:1-4." + std::to_string(station) +
                           ":1.0#VID_8865&PID_8857#{e8807c8a-349b-46a9-85e9-57fbe4f9b9e7}";
    record.usbPort = "1-4." + std::to_string(station);
    record.messages = {"升级中, 请勿拔掉电源线 ...\r\n", "升级成功.\r\n"};
    if (state != CJobRecord::kStateRunning) {
        record.endTime = start;
        record.error = state == CJobRecord::kStateFailed ? "timeout" : "";
    }
    return record;
}

std::string FileText(const std::string& path)
{
    std::ifstream file(path);
    std::stringstream text;
    text << file.rdbuf();
    return text.str();
}

}  // namespace

TEST(JobHistoryTest, DatabaseOfTheFirstSchemaIsMigratedAndKeepsItsJobs)
{
    TempDir dir;
    const std::string path = (dir.Path() / "history.db").string();
    {
        sqlite3* db = nullptr;
        ASSERT_EQ(sqlite3_open(path.c_str(), &db), SQLITE_OK);
        char* error = nullptr;
        const int rc = sqlite3_exec(db, FileText(TRELLIQ_HISTORY_V1_SQL).c_str(), nullptr, nullptr, &error);
        EXPECT_EQ(rc, SQLITE_OK) << (error != nullptr ? error : "");
        sqlite3_free(error);
        sqlite3_close(db);
    }

    CJobHistory history;
    ASSERT_TRUE(history.Open(path)) << history.Error();
    EXPECT_EQ(history.SchemaVersion(), CJobHistory::kSchemaVersion);
    const std::vector<CJobRecord> old = history.Find({});
    ASSERT_EQ(old.size(), 2u);
    EXPECT_EQ(old[0].state, "failed");
    EXPECT_EQ(old[0].error, "timeout");
    EXPECT_EQ(old[0].station, 2);
    EXPECT_EQ(old[0].messages, (std::vector<std::string>{"错误: 等待超时 !\r\n", "错误: 升级失败 !\r\n"}));
    EXPECT_EQ(old[1].productVersion, "TQ1900 V2.1");
    EXPECT_EQ(old[1].serialNumber, "");

    // The new column takes what the new schema writes.
    CJobRecord added = Job("2026-06-02T09:00:00.000Z", "ok");
    added.serialNumber = "SN-0042";
    ASSERT_NE(history.Insert(added), 0) << history.Error();
    EXPECT_EQ(history.Find({.limit = 1}).at(0).serialNumber, "SN-0042");
    history.Close();

    // Opening it again migrates nothing more.
    ASSERT_TRUE(history.Open(path)) << history.Error();
    EXPECT_EQ(history.Find({}).size(), 3u);
}

TEST(JobHistoryTest, DatabaseOfANewerSchemaIsLeftAlone)
{
    TempDir dir;
    const std::string path = (dir.Path() / "history.db").string();
    sqlite3* db = nullptr;
    ASSERT_EQ(sqlite3_open(path.c_str(), &db), SQLITE_OK);
    sqlite3_exec(db, "PRAGMA user_version = 99", nullptr, nullptr, nullptr);
    sqlite3_close(db);

    CJobHistory history;
    EXPECT_FALSE(history.Open(path));
    EXPECT_NE(history.Error().find("newer"), std::string::npos) << history.Error();
}

TEST(JobHistoryTest, FindGivesNewestFirstAndFiltersByTimeStateAndCount)
{
    TempDir dir;
    CJobHistory history;
    ASSERT_TRUE(history.Open((dir.Path() / "sub" / "history.db").string())) << history.Error();
    ASSERT_NE(history.Insert(Job("2026-12-30T23:59:59.999Z", "ok", 1)), 0);
    ASSERT_NE(history.Insert(Job("2026-12-31T08:00:00.000Z", "failed", 2)), 0);
    ASSERT_NE(history.Insert(Job("2026-12-31T09:30:00.000Z", "ok", 3)), 0);
    ASSERT_NE(history.Insert(Job("2026-12-31T10:00:00.000Z", "running", 4)), 0);

    struct Case {
        CJobHistory::Query query;
        std::vector<int> stations;
    };
    const Case cases[] = {
        {{}, {4, 3, 2, 1}},
        {{.since = "2026-12-31"}, {4, 3, 2}},
        {{.since = "2026-12-31T09"}, {4, 3}},
        {{.state = "ok"}, {3, 1}},
        {{.state = "failed"}, {2}},
        {{.limit = 2}, {4, 3}},
        {{.since = "2026-12-31", .state = "ok", .limit = 5}, {3}},
        {{.since = "2027-01-01"}, {}},
    };
    for (const Case& entry : cases) {
        std::vector<int> stations;
        for (const CJobRecord& record : history.Find(entry.query)) {
            stations.push_back(record.station);
        }
        EXPECT_EQ(stations, entry.stations)
            << entry.query.since << " " << entry.query.state << " " << entry.query.limit;
    }
}

TEST(JobHistoryTest, SinceTakesDatesAndTimesAndRefusesAnythingElse)
{
    struct Case {
        const char* text;
        const char* normalised;
    };
    const Case cases[] = {
        {"2026-12-31", "2026-12-31"},
        {"2026-12-31T10", "2026-12-31T10"},
        {"2026-12-31 10:15", "2026-12-31T10:15"},
        {"2026-12-31T10:15:30Z", "2026-12-31T10:15:30"},
        {"2026-12-31T10:15:30.250", "2026-12-31T10:15:30.250"},
        {"yesterday", ""},
        {"2026-12-3", ""},
        {"2026-12-31' OR 1=1 --", ""},
        {"", ""},
    };
    for (const Case& entry : cases) {
        EXPECT_EQ(CJobHistory::NormalisedTime(entry.text), entry.normalised) << entry.text;
    }
}

TEST(JobHistoryTest, TextsAreStoredAsTheyCameNotReadAsSql)
{
    TempDir dir;
    CJobHistory history;
    ASSERT_TRUE(history.Open((dir.Path() / "history.db").string())) << history.Error();
    CJobRecord record = Job("2026-12-31T10:00:00.000Z", "ok");
    record.imagePath = "/tmp/a'); DROP TABLE jobs; --.bin";
    record.productVersion = "V1 \"quoted\", with comma";
    ASSERT_NE(history.Insert(record), 0) << history.Error();
    const std::vector<CJobRecord> found = history.Find({});
    ASSERT_EQ(found.size(), 1u);
    EXPECT_EQ(found[0].imagePath, record.imagePath);
    EXPECT_EQ(found[0].productVersion, record.productVersion);
}

TEST(JobHistoryTest, ManyRecordersWritingAtOnceLoseNoRecord)
{
    // As 16 stations of one program and a second program would: one recorder
    // (one connection) each, every job begun and completed.
    constexpr int kWriters = 17;
    constexpr int kJobsEach = 10;
    TempDir dir;
    const std::string path = (dir.Path() / "history.db").string();
    std::vector<std::thread> writers;
    std::vector<std::string> troubles(kWriters);
    for (int writer = 0; writer < kWriters; ++writer) {
        writers.emplace_back([&, writer] {
            CJobRecorder recorder(path, nullptr);
            for (int job = 0; job < kJobsEach; ++job) {
                CJobRecord record = Job(CJobRecord::NowUtc(), "running", writer + 1);
                const uint64_t token = recorder.Begin(record);
                record.state = "ok";
                record.endTime = CJobRecord::NowUtc();
                recorder.Complete(token, record);
            }
            recorder.Flush();
            troubles[static_cast<size_t>(writer)] = recorder.Trouble();
        });
    }
    for (std::thread& writer : writers) {
        writer.join();
    }
    for (const std::string& trouble : troubles) {
        EXPECT_EQ(trouble, "");
    }
    CJobHistory history;
    ASSERT_TRUE(history.Open(path)) << history.Error();
    const std::vector<CJobRecord> records = history.Find({});
    EXPECT_EQ(records.size(), static_cast<size_t>(kWriters * kJobsEach));
    for (const CJobRecord& record : records) {
        EXPECT_EQ(record.state, "ok") << record.id;
    }
}

TEST(JobHistoryTest, UnusableDatabaseIsToldOnceAndLosesOnlyItsRecords)
{
    TempDir dir;
    // A directory cannot be made under a plain file.
    const std::string blocker = dir.WriteFile("not-a-directory", std::vector<uint8_t>{1});
    int told = 0;
    std::string reason;
    {
        CJobRecorder recorder(blocker + "/history.db", [&](const std::string& text) {
            ++told;
            reason = text;
        });
        for (int job = 0; job < 3; ++job) {
            const uint64_t token = recorder.Begin(Job(CJobRecord::NowUtc(), "running"));
            recorder.Complete(token, Job(CJobRecord::NowUtc(), "ok"));
        }
        recorder.Flush();
        EXPECT_EQ(recorder.Trouble(), reason);
    }
    EXPECT_EQ(told, 1);
    EXPECT_NE(reason.find("not-a-directory"), std::string::npos) << reason;
}
