#include "jobs/CJobTracker.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "engine/CNxUpgradeMessages.h"
#include "jobs/CJobHistory.h"
#include "jobs/CJobRecorder.h"
#include "tests/support/TempDir.h"

namespace {

// A front end's sink that looks at the record when the result reaches it.
class ResultSink : public CNxUpgradeCallback {
public:
    explicit ResultSink(const CJobTracker*& tracker) : m_tracker(tracker) {}
    void OnUpgradeMessage(std::string text) override { lines.push_back(text); }
    void OnUpgradeResult(int result) override
    {
        results.push_back(result);
        atResult = m_tracker->Record();
    }
    std::vector<std::string> lines;
    std::vector<int> results;
    CJobRecord atResult;

private:
    const CJobTracker*& m_tracker;
};

}  // namespace

TEST(JobTrackerTest, RecordHoldsTheImageTheVersionTheLinesAndTheFailureBeforeTheSinkHearsTheResult)
{
    TempDir dir;
    const std::string image = dir.WriteFile("app.bin", std::vector<uint8_t>{'a', 'b', 'c'});
    const std::string path = (dir.Path() / "history.db").string();
    const CJobTracker* seen = nullptr;
    ResultSink sink(seen);
    {
        CJobRecorder recorder(path, nullptr);
        CJobTracker tracker(&recorder, &sink);
        seen = &tracker;
        CJobRecord record;
        record.link = "usb-low";
        record.interfacePath = "hid:1-4.2:1.0#VID_8865&PID_8856#{4d1e55b2-f16f-11cf-88cb-001111000030}";
        record.jobKind = "app";
        record.imagePath = image;
        tracker.Begin(record);
        recorder.Flush();
        {
            CJobHistory history;
            ASSERT_TRUE(history.Open(path)) << history.Error();
            const std::vector<CJobRecord> running = history.Find({});
            ASSERT_EQ(running.size(), 1u);
            EXPECT_EQ(running[0].state, "running");
            EXPECT_EQ(running[0].endTime, "");
        }
        tracker.OnUpgradeMessage(CNxUpgradeMessages::MsgVersionInfo().append("TRELLIQ-SIM LOADER V1.00\r\n"));
        tracker.OnUpgradeMessage(CNxUpgradeMessages::ErrTransfer());
        tracker.OnUpgradeMessage(CNxUpgradeMessages::ErrUpgradeFailed());
        tracker.OnUpgradeResult(0);
    }
    EXPECT_EQ(sink.lines.size(), 3u);
    EXPECT_EQ(sink.results, std::vector<int>{0});
    const CJobRecord& record = sink.atResult;
    EXPECT_EQ(record.state, "failed");
    EXPECT_EQ(record.error, "transfer");
    EXPECT_EQ(record.productVersion, "TRELLIQ-SIM LOADER V1.00");
    EXPECT_EQ(record.usbPort, "1-4.2");
    EXPECT_EQ(record.imageName, "app.bin");
    EXPECT_EQ(record.imageSize, 3);
    EXPECT_EQ(record.imageSha256, "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
    EXPECT_EQ(record.messages, sink.lines);
    EXPECT_FALSE(record.host.empty());
    EXPECT_EQ(record.startTime.size(), std::string("2026-12-31T10:41:00.123Z").size()) << record.startTime;
    EXPECT_GE(record.endTime, record.startTime);

    CJobHistory history;
    ASSERT_TRUE(history.Open(path)) << history.Error();
    const std::vector<CJobRecord> stored = history.Find({});
    ASSERT_EQ(stored.size(), 1u);
    EXPECT_EQ(stored[0].state, "failed");
    EXPECT_EQ(stored[0].error, "transfer");
    EXPECT_EQ(stored[0].messages, sink.lines);
}

TEST(JobTrackerTest, RefusedStartEndsAsFailedWithTheReasonItReported)
{
    CJobTracker tracker(nullptr, nullptr);
    CJobRecord record;
    record.imagePath = "/nonexistent/app.bin";
    tracker.Begin(record);
    tracker.OnUpgradeMessage(CNxUpgradeMessages::ErrOpenAppFile());
    tracker.Refused();
    EXPECT_EQ(tracker.Record().state, "failed");
    EXPECT_EQ(tracker.Record().error, "open-app-file");
    EXPECT_EQ(tracker.Record().imageSha256, "");
}
