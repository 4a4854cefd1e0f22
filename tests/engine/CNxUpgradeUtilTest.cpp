#include "engine/CNxUpgradeUtil.h"

#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <thread>

#include "tests/support/CRecordingCallback.h"
#include "tests/support/TempDir.h"

using namespace std::chrono_literals;
using Event = CRecordingCallback::Event;

namespace {

// An engine whose link and job are steered by the test: the job waits until
// released (or stopped) and then succeeds or fails through FinishUpgrade.
class CScriptedEngine : public CNxUpgradeUtil {
public:
    ~CScriptedEngine() override { StopWorker(); }

    int StartUpgrade(int kind, const std::string& imagePath, CNxUpgradeCallback* callback)
    {
        if (!ReserveForStart(callback)) {
            return 0;
        }
        return BeginUpgrade(kind, imagePath, callback);
    }

    int UpgradeApp() override { return RunScript(); }
    int UpgradeLoader() override { return RunScript(); }
    int CommandUpgrade() override { return RunScript(); }

    void Release() { m_released = true; }
    std::string ImageLabel() const { return m_lastLabel; }

    std::atomic<bool> linkOpens{true};
    std::atomic<bool> holdJob{false};
    std::atomic<int> jobStatus{1};
    std::atomic<int> linkOpen{0};

protected:
    int OpenLink() override
    {
        if (!linkOpens) {
            return 0;
        }
        linkOpen = 1;
        return 1;
    }
    void CloseLink() override { linkOpen = 0; }

private:
    int RunScript()
    {
        m_lastLabel = m_image.GetLabel();
        while (holdJob && !m_released) {
            if (!Pause(1ms)) {
                return FinishUpgrade(0);
            }
        }
        // Each release lets one job go.
        m_released = false;
        return FinishUpgrade(jobStatus);
    }

    std::atomic<bool> m_released{false};
    std::string m_lastLabel;
};

class UpgradeUtilTest : public ::testing::Test {
protected:
    std::string Image(const std::string& name = "app.bin") { return dir.WriteFile(name, PatternImage(100)); }

    TempDir dir;
    CRecordingCallback callback;
};

}  // namespace

TEST_F(UpgradeUtilTest, SuccessfulJobEndsWithProgressZeroOkTextAndOneResult)
{
    CScriptedEngine engine;
    ASSERT_EQ(engine.StartUpgrade(CNxUpgradeUtil::kJobApp, Image(), &callback), 1);
    EXPECT_EQ(callback.WaitForResult(), 1);
    engine.WaitForJob();
    const std::vector<Event> expected = {CRecordingCallback::Progress(0), CRecordingCallback::Message("升级成功.\r\n"),
                                         CRecordingCallback::Result(1)};
    EXPECT_EQ(callback.Events(), expected);
    EXPECT_EQ(engine.IsBusy(), 0);
    EXPECT_EQ(engine.linkOpen, 0);
}

TEST_F(UpgradeUtilTest, FailedJobReportsUpgradeFailedThenResultZero)
{
    CScriptedEngine engine;
    engine.jobStatus = 0;
    ASSERT_EQ(engine.StartUpgrade(CNxUpgradeUtil::kJobLoader, Image(), &callback), 1);
    EXPECT_EQ(callback.WaitForResult(), 0);
    const std::vector<Event> expected = {CRecordingCallback::Message("错误: 升级失败 !\r\n"),
                                         CRecordingCallback::Result(0)};
    EXPECT_EQ(callback.Events(), expected);
}

TEST_F(UpgradeUtilTest, UnimplementedJobKindsGiveResultZeroAndNoMessage)
{
    for (int kind : {CNxUpgradeUtil::kJobBios, CNxUpgradeUtil::kJobSpareFirst, CNxUpgradeUtil::kJobSpareSecond, 9}) {
        SCOPED_TRACE(kind);
        CScriptedEngine engine;
        CRecordingCallback kindCallback;
        ASSERT_EQ(engine.StartUpgrade(kind, Image(), &kindCallback), 1);
        EXPECT_EQ(kindCallback.WaitForResult(), 0);
        engine.WaitForJob();
        EXPECT_EQ(kindCallback.Events(), std::vector<Event>{CRecordingCallback::Result(0)});
    }
}

TEST_F(UpgradeUtilTest, BusyEngineRefusesSecondStartAndKeepsTheRunningJob)
{
    CScriptedEngine engine;
    engine.holdJob = true;
    ASSERT_EQ(engine.StartUpgrade(CNxUpgradeUtil::kJobApp, Image("first.bin"), &callback), 1);

    CRecordingCallback second;
    EXPECT_EQ(engine.StartUpgrade(CNxUpgradeUtil::kJobLoader, Image("second.bin"), &second), 0);
    EXPECT_EQ(second.Events(), std::vector<Event>{CRecordingCallback::Message("升级中, 请勿拔掉电源线 ...\r\n")});

    engine.Release();
    EXPECT_EQ(callback.WaitForResult(), 1);
    engine.WaitForJob();
    EXPECT_EQ(engine.ImageLabel(), "first.bin\r\n");
    EXPECT_EQ(second.ResultCount(), 0);
}

TEST_F(UpgradeUtilTest, TwoStartsAtOnceStartOneJobAndRefuseTheOther)
{
    // Each round races two starts on one engine; the job of the last round may
    // still be delivering its result when the next round starts.
    constexpr int kRounds = 1000;
    CScriptedEngine engine;
    engine.holdJob = true;
    const std::string image = Image();
    for (int round = 0; round < kRounds; ++round) {
        CRecordingCallback first;
        CRecordingCallback second;
        std::atomic<int> ready{0};
        int started[2] = {-1, -1};
        auto start = [&](int index, CRecordingCallback* sink) {
            ready.fetch_add(1);
            while (ready.load() < 2) {
            }
            started[index] = engine.StartUpgrade(CNxUpgradeUtil::kJobApp, image, sink);
        };
        std::thread one(start, 0, &first);
        std::thread two(start, 1, &second);
        one.join();
        two.join();
        ASSERT_EQ(started[0] + started[1], 1) << "round " << round;
        CRecordingCallback& running = started[0] == 1 ? first : second;
        CRecordingCallback& refused = started[0] == 1 ? second : first;
        ASSERT_EQ(refused.Events(), std::vector<Event>{CRecordingCallback::Message("升级中, 请勿拔掉电源线 ...\r\n")})
            << "round " << round;
        engine.Release();
        ASSERT_EQ(running.WaitForResult(), 1) << "round " << round;
    }
    engine.WaitForJob();
    EXPECT_EQ(engine.IsBusy(), 0);
}

TEST_F(UpgradeUtilTest, UnopenableImageReportsTheTextOfTheJobKind)
{
    const struct {
        int kind;
        const char* text;
    } cases[] = {
        {CNxUpgradeUtil::kJobApp, "错误: 无法打开App文件 ! \r\n"},
        {CNxUpgradeUtil::kJobLoader, "错误: 无法打开Loader文件 ! \r\n"},
        {CNxUpgradeUtil::kJobCommand, "错误: 无法打开App文件 ! \r\n"},
    };
    for (const auto& row : cases) {
        SCOPED_TRACE(row.kind);
        CScriptedEngine engine;
        CRecordingCallback kindCallback;
        EXPECT_EQ(engine.StartUpgrade(row.kind, (dir.Path() / "missing.bin").string(), &kindCallback), 0);
        EXPECT_EQ(kindCallback.Events(), std::vector<Event>{CRecordingCallback::Message(row.text)});
        EXPECT_EQ(engine.IsBusy(), 0);
    }
}

TEST_F(UpgradeUtilTest, ImageThatIsNoRegularFileIsRefusedBeforeTheLinkOpens)
{
    std::vector<std::string> paths = {dir.Path().string(), "/dev/null"};
    if (std::filesystem::is_directory("/sys/class")) {
        paths.push_back("/sys/class");
    }
    for (const std::string& path : paths) {
        SCOPED_TRACE(path);
        CScriptedEngine engine;
        CRecordingCallback pathCallback;
        EXPECT_EQ(engine.StartUpgrade(CNxUpgradeUtil::kJobLoader, path, &pathCallback), 0);
        EXPECT_EQ(pathCallback.Messages(), std::vector<std::string>{"错误: 无法打开Loader文件 ! \r\n"});
        EXPECT_EQ(pathCallback.ResultCount(), 0);
        EXPECT_EQ(engine.linkOpen, 0);
    }
}

TEST_F(UpgradeUtilTest, ImageLongerThanAnyLengthFieldHoldsIsRefusedAtStart)
{
    // A sparse file: nothing of it is written to the disk.
    const std::string path = dir.WriteFile("too-long.bin", {});
    std::filesystem::resize_file(path, std::uintmax_t{1} << 31);
    CScriptedEngine engine;
    EXPECT_EQ(engine.StartUpgrade(CNxUpgradeUtil::kJobApp, path, &callback), 0);
    EXPECT_EQ(callback.Messages(), std::vector<std::string>{"错误: 无法打开App文件 ! \r\n"});
    EXPECT_EQ(engine.linkOpen, 0);
}

TEST_F(UpgradeUtilTest, StartAfterLinkFailureUsesTheNewImage)
{
    CScriptedEngine engine;
    engine.linkOpens = false;
    EXPECT_EQ(engine.StartUpgrade(CNxUpgradeUtil::kJobApp, Image("old.bin"), &callback), 0);
    EXPECT_EQ(callback.Messages(), std::vector<std::string>{"错误: 无法打开设备端口 !\r\n"});
    EXPECT_EQ(engine.linkOpen, 0);

    engine.linkOpens = true;
    CRecordingCallback next;
    ASSERT_EQ(engine.StartUpgrade(CNxUpgradeUtil::kJobApp, Image("new.bin"), &next), 1);
    EXPECT_EQ(next.WaitForResult(), 1);
    engine.WaitForJob();
    EXPECT_EQ(engine.ImageLabel(), "new.bin\r\n");
}

TEST_F(UpgradeUtilTest, JobWithoutCallbackRunsToItsEnd)
{
    CScriptedEngine engine;
    ASSERT_EQ(engine.StartUpgrade(CNxUpgradeUtil::kJobApp, Image(), nullptr), 1);
    engine.WaitForJob();
    EXPECT_EQ(engine.IsBusy(), 0);
    EXPECT_EQ(engine.linkOpen, 0);
}

TEST_F(UpgradeUtilTest, DestroyingAnEngineMidJobStopsItAndClosesTheLink)
{
    std::atomic<int>* linkState = nullptr;
    auto engine = std::make_unique<CScriptedEngine>();
    engine->holdJob = true;
    linkState = &engine->linkOpen;
    ASSERT_EQ(engine->StartUpgrade(CNxUpgradeUtil::kJobApp, Image(), &callback), 1);
    while (linkState->load() == 0) {
        std::this_thread::sleep_for(1ms);
    }
    engine.reset();
    // Everything the job reported came before the destructor returned.
    const std::vector<Event> events = callback.Events();
    ASSERT_FALSE(events.empty());
    EXPECT_EQ(events.back(), CRecordingCallback::Result(0));
    std::this_thread::sleep_for(20ms);
    EXPECT_EQ(callback.Events().size(), events.size());
}

TEST_F(UpgradeUtilTest, CancelEndsTheJobAsAFailure)
{
    CScriptedEngine engine;
    engine.holdJob = true;
    ASSERT_EQ(engine.StartUpgrade(CNxUpgradeUtil::kJobApp, Image(), &callback), 1);
    engine.CancelUpgrade();
    EXPECT_EQ(callback.WaitForResult(), 0);
    engine.WaitForJob();
    EXPECT_EQ(engine.linkOpen, 0);

    // A cancelled engine takes the next job normally.
    engine.holdJob = false;
    CRecordingCallback next;
    ASSERT_EQ(engine.StartUpgrade(CNxUpgradeUtil::kJobApp, Image(), &next), 1);
    EXPECT_EQ(next.WaitForResult(), 1);
}

TEST(UpgradeUtilPlatformTest, NotWindowsXpOutsideWindows)
{
    EXPECT_EQ(CNxUpgradeUtil::GetOSVersionName(), "");
    CNxUpgradeUtil engine;
    EXPECT_EQ(engine.IsWindowsXP(), 0);
    EXPECT_FALSE(engine.PacedTransfer());
    engine.SetWindowsXP(1);
    EXPECT_EQ(engine.IsWindowsXP(), 1);
    // A Windows XP host is one that paces its transfer, and the other way round.
    EXPECT_TRUE(engine.PacedTransfer());
    engine.SetPacedTransfer(false);
    EXPECT_EQ(engine.IsWindowsXP(), 0);
}
