// The Windows choices of the platform seam, run under wine: the program's
// path, port paths, image files by wide paths, the event, the interrupt
// source and the notice window.

#include <gtest/gtest.h>

#include <windows.h>

#include <dbt.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "engine/CNxFirmwareFile.h"
#include "links/CNxInterruptSource.h"
#include "links/CNxPlatform.h"
#include "links/CNxWaitableEvent.h"
#include "links/CNxWindowsPlatform.h"
#include "links/CNxWindowsText.h"
#include "tests/support/TempDir.h"

namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

std::filesystem::path Utf8Path(const std::string& utf8)
{
    return std::filesystem::path(CNxWindowsText::Wide(utf8));
}

}  // namespace

TEST(CNxWindowsSystemTest, ProgramPathIsThisProgramsFileAndOpens)
{
    const std::string path = CNxPlatform::ProgramPath();
    ASSERT_FALSE(path.empty());
    EXPECT_NE(CNxWindowsText::Upper(path).find("TRELLIQ-WINDOWS-SYSTEM-TESTS.EXE"), std::string::npos) << path;
    FILE* file = CNxPlatform::OpenRegularFile(path);
    ASSERT_NE(file, nullptr);
    std::fclose(file);
}

TEST(CNxWindowsSystemTest, SerialPortPathPutsBareNamesInTheDeviceNamespace)
{
    const struct {
        const char* name;
        const char* path;
    } cases[] = {
        {"COM7", "\\\\.\\COM7"},
        {"COM12", "\\\\.\\COM12"},  // above COM9 only this form opens
        {"\\\\.\\COM3", "\\\\.\\COM3"},
        {"C:/ports/COM3", "C:/ports/COM3"},
    };
    for (const auto& entry : cases) {
        EXPECT_EQ(CNxPlatform::SerialPortPath(entry.name), entry.path) << entry.name;
    }
}

TEST(CNxWindowsSystemTest, PortNameIsTheTextInTheFriendlyNamesLastParentheses)
{
    const struct {
        const char* friendlyName;
        const char* port;
    } cases[] = {
        {"USB Serial Port (COM7)", "COM7"},
        {"Prolific (USB) Port (COM12)", "COM12"},
        {"Communications Port", ""},
        {"", ""},
    };
    for (const auto& entry : cases) {
        EXPECT_EQ(CNxWindowsPlatform::PortNameOfFriendlyName(entry.friendlyName), entry.port) << entry.friendlyName;
    }
}

TEST(CNxWindowsSystemTest, ImageFilesOpenByTheirUtf8NamesAndOnlyRegularFilesDo)
{
    TempDir dir;
    ASSERT_FALSE(dir.Path().empty());
    const std::string name = "\xE5\x9B\xBA\xE4\xBB\xB6 app.bin";  // 固件 app.bin
    const std::string path = CNxWindowsText::Utf8(dir.Path().wstring()) + "\\" + name;
    {
        std::ofstream out(Utf8Path(path), std::ios::binary);
        out << "image";
    }
    CNxFirmwareFile image;
    ASSERT_EQ(image.Open(path), 1);
    EXPECT_EQ(image.GetSize(), 5);
    EXPECT_EQ(image.GetName(), name);
    image.Close();

    const struct {
        std::string path;
        int error;
    } refused[] = {
        {CNxWindowsText::Utf8(dir.Path().wstring()), EISDIR},
        {path + ".missing", ENOENT},
        {"NUL", 0},  // a device, not a file (its reason is the system's)
    };
    for (const auto& entry : refused) {
        errno = 0;
        EXPECT_EQ(CNxPlatform::OpenRegularFile(entry.path), nullptr) << entry.path;
        if (entry.error != 0) {
            EXPECT_EQ(errno, entry.error) << entry.path;
        }
    }
}

TEST(CNxWindowsSystemTest, EventStaysSetUntilResetAndWakesAnotherThread)
{
    const std::unique_ptr<CNxWaitableEvent> event = CNxWaitableEvent::Create();
    ASSERT_NE(event, nullptr);
    EXPECT_FALSE(event->Wait(Clock::now() + 20ms));
    event->Signal();
    EXPECT_TRUE(event->Wait(Clock::now()));
    EXPECT_TRUE(event->Wait(Clock::now()));
    event->Reset();
    EXPECT_FALSE(event->Wait(Clock::now()));

    std::thread setter([&] {
        std::this_thread::sleep_for(30ms);
        event->Signal();
    });
    const Clock::time_point started = Clock::now();
    EXPECT_TRUE(event->Wait(Clock::now() + 10s));
    EXPECT_LT(Clock::now() - started, 5s);
    setter.join();
}

TEST(CNxWindowsSystemTest, TimedWaitsNeverEndBeforeTheirDeadline)
{
    const std::unique_ptr<CNxWaitableEvent> event = CNxWaitableEvent::Create();
    ASSERT_NE(event, nullptr);
    for (const auto limit : {1ms, 5ms, 16ms, 40ms}) {
        const Clock::time_point deadline = Clock::now() + limit;
        EXPECT_FALSE(event->Wait(deadline));
        EXPECT_GE(Clock::now(), deadline) << limit.count() << " ms";
    }
}

TEST(CNxWindowsSystemTest, InterruptSourceWaitEndsByCancelOrDeadline)
{
    ASSERT_TRUE(CNxInterruptSource::Prepare());
    const std::unique_ptr<CNxInterruptSource> source = CNxInterruptSource::Create();
    ASSERT_NE(source, nullptr);
    EXPECT_EQ(source->Wait(Clock::now() + 20ms), CNxInterruptSource::WaitResult::TimedOut);

    std::thread canceller([&] {
        std::this_thread::sleep_for(30ms);
        source->Cancel();
    });
    EXPECT_EQ(source->Wait(Clock::time_point::max()), CNxInterruptSource::WaitResult::Cancelled);
    canceller.join();
    // Cancel holds for every later wait.
    EXPECT_EQ(source->Wait(Clock::time_point::max()), CNxInterruptSource::WaitResult::Cancelled);
}

TEST(CNxWindowsSystemTest, NoticeSourceWaitsForNoticesOrItsWakeAndEndsCleanly)
{
    CNxWindowsPlatform platform;
    for (int round = 0; round < 3; ++round) {  // made and ended again: the window class is shared
        std::unique_ptr<CNxNoticeSource> source = platform.CreateNoticeSource();
        ASSERT_NE(source, nullptr) << "round " << round;
        const std::unique_ptr<CNxWaitableEvent> wake = CNxWaitableEvent::Create();
        ASSERT_NE(wake, nullptr);
        EXPECT_EQ(source->WaitForNotices(Clock::now() + 30ms, *wake), CNxNoticeSource::WaitResult::TimedOut);
        EXPECT_TRUE(source->ReadNotices().empty());
        wake->Signal();
        EXPECT_EQ(source->WaitForNotices(Clock::time_point::max(), *wake), CNxNoticeSource::WaitResult::Woken);
    }
}

// What a window's event loop watches: the source's event, set while notices
// wait and clear again once they are read.
TEST(CNxWindowsSystemTest, NoticeReadinessIsSetWhileNoticesWait)
{
    CNxWindowsPlatform platform;
    const std::unique_ptr<CNxNoticeSource> source = platform.CreateNoticeSource();
    ASSERT_NE(source, nullptr);
    const CNxNoticeReadiness readiness = source->Readiness();
    ASSERT_TRUE(readiness.IsValid());
    const HANDLE event = readiness.NativeHandle();
    EXPECT_EQ(::WaitForSingleObject(event, 0), static_cast<DWORD>(WAIT_TIMEOUT));

    const HWND window = ::FindWindowExW(HWND_MESSAGE, nullptr, L"TrelliqDeviceNotices", nullptr);
    ASSERT_NE(window, nullptr);
    const std::wstring name = L"\\\\?\\HID#VID_8865&PID_8856#1";
    std::vector<unsigned char> buffer(sizeof(DEV_BROADCAST_DEVICEINTERFACE_W) + name.size() * sizeof(wchar_t));
    auto* entry = reinterpret_cast<DEV_BROADCAST_DEVICEINTERFACE_W*>(buffer.data());
    entry->dbcc_size = static_cast<DWORD>(buffer.size());
    entry->dbcc_devicetype = DBT_DEVTYP_DEVICEINTERFACE;
    std::copy(name.begin(), name.end(), entry->dbcc_name);
    entry->dbcc_name[name.size()] = L'\0';
    ::SendMessageW(window, WM_DEVICECHANGE, DBT_DEVICEARRIVAL, reinterpret_cast<LPARAM>(entry));

    EXPECT_EQ(::WaitForSingleObject(event, 0), static_cast<DWORD>(WAIT_OBJECT_0));
    EXPECT_EQ(source->ReadNotices().size(), 1u);
    EXPECT_EQ(::WaitForSingleObject(event, 0), static_cast<DWORD>(WAIT_TIMEOUT));
}
