#include "links/CNxDeviceManager.h"

#include <gtest/gtest.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "links/CDeviceListenerList.h"
#include "links/CNxInterfacePath.h"
#include "links/CNxLinuxNoticeSource.h"
#include "links/CNxNoticePump.h"
#include "links/CNxPlatform.h"

using namespace std::chrono_literals;

namespace {

constexpr auto kDeliveryWait = 5s;  // generous: only a lost notice exceeds it

const std::string kHidPath = CNxInterfacePath::HidPathFor("1-4:1.0", 0x8865, 0x8856);
const std::string kUsbPath = CNxInterfacePath::UsbPathFor("1-4", 0x8865, 0x8856);
const std::string kCustomPath = CNxInterfacePath::VendorInterfacePathFor("1-4:1.0", 0x8865, 0x8857);

// A source the test feeds: its descriptor is an eventfd that turns readable
// when notices are queued.
class QueuedNoticeSource : public CNxNoticeSource {
public:
    QueuedNoticeSource() : m_fd(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK)) {}
    ~QueuedNoticeSource() override { ::close(m_fd); }
    CNxNoticeReadiness Readiness() const override { return CNxNoticeReadiness(m_fd); }
    WaitResult WaitForNotices(Clock::time_point deadline, CNxWaitableEvent& wake) override
    {
        return CNxLinuxNoticeSource::WaitOnDescriptor(m_fd, deadline, wake);
    }
    std::vector<DeviceNotice> ReadNotices() override
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        uint64_t counter = 0;
        [[maybe_unused]] const ssize_t result = ::read(m_fd, &counter, sizeof(counter));
        std::vector<DeviceNotice> notices(m_notices.begin(), m_notices.end());
        m_notices.clear();
        return notices;
    }
    void Push(int32_t code, const std::string& path)
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_notices.push_back(DeviceNotice{code, path});
        const uint64_t one = 1;
        [[maybe_unused]] const ssize_t result = ::write(m_fd, &one, sizeof(one));
    }

private:
    const int m_fd;
    std::mutex m_mutex;
    std::deque<DeviceNotice> m_notices;
};

// Gives the manager QueuedNoticeSources and counts how many it asked for.
class QueuedNoticePlatform : public CNxPlatform {
public:
    std::vector<CNxSerialPortInfo> EnumerateSerialPorts() override { return {}; }
    std::shared_ptr<CNxDeviceChannel> OpenSerialPort(const std::string&, CNxFailureReason&) override { return nullptr; }
    std::shared_ptr<CNxDeviceChannel> OpenDevicePath(const std::string&, CNxFailureReason&) override { return nullptr; }
    std::unique_ptr<CNxNoticeSource> CreateNoticeSource() override
    {
        auto source = std::make_unique<QueuedNoticeSource>();
        m_pLastSource = source.get();
        m_nSourcesMade.fetch_add(1);
        return source;
    }
    // The source the manager holds now; it owns it.
    QueuedNoticeSource* m_pLastSource = nullptr;
    std::atomic<int> m_nSourcesMade{0};
};

// Records notices under a name into a shared, locked log.
class Recorder {
public:
    void Record(const std::string& entry)
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_entries.push_back(entry);
        m_changed.notify_all();
    }
    std::vector<std::string> WaitFor(size_t count)
    {
        std::unique_lock<std::mutex> lock(m_mutex);
        m_changed.wait_for(lock, kDeliveryWait, [&] { return m_entries.size() >= count; });
        return m_entries;
    }
    std::vector<std::string> Entries()
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_entries;
    }

private:
    std::mutex m_mutex;
    std::condition_variable m_changed;
    std::vector<std::string> m_entries;
};

class RecordingHandler : public CMsgHandler {
public:
    RecordingHandler(std::string name, Recorder& recorder) : m_name(std::move(name)), m_recorder(recorder) {}
    void OnDeviceNotice(DeviceNotice notice) override
    {
        m_recorder.Record(m_name + " " + std::to_string(notice.code) + " " + notice.devicePath);
    }

private:
    std::string m_name;
    Recorder& m_recorder;
};

std::string Entry(const std::string& name, int32_t code, const std::string& path)
{
    return name + " " + std::to_string(code) + " " + path;
}

class CNxDeviceManagerTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        CNxPlatform::Install(m_platform);
        GetDeviceListenerList().Add(&m_first);
        GetDeviceListenerList().Add(&m_second);
    }
    void TearDown() override
    {
        GetDeviceListenerList().Remove(&m_first);
        GetDeviceListenerList().Remove(&m_second);
        m_manager.Reset();
        CNxPlatform::Install(nullptr);
    }

    std::shared_ptr<QueuedNoticePlatform> m_platform = std::make_shared<QueuedNoticePlatform>();
    Recorder m_recorder;
    RecordingHandler m_first{"first", m_recorder};
    RecordingHandler m_second{"second", m_recorder};
    RecordingHandler m_window{"window", m_recorder};
    RecordingHandler m_otherWindow{"other", m_recorder};
    CNxDeviceManager m_manager;
};

}  // namespace

TEST_F(CNxDeviceManagerTest, ANullHandlerRegistersTheClassAndLeavesTheWindowHandler)
{
    EXPECT_FALSE(m_manager.NoticeReadiness().IsValid());
    m_manager.RegisterHidNotifications(nullptr);
    EXPECT_TRUE(m_manager.IsRegistered(HID_CLASS_GUID));
    EXPECT_EQ(m_manager.GetWindowHandler(), nullptr);
    EXPECT_TRUE(m_manager.NoticeReadiness().IsValid());

    // Then a window: it becomes the handler; the class is not registered again.
    m_manager.RegisterHidNotifications(&m_window);
    EXPECT_EQ(m_manager.GetWindowHandler(), &m_window);
    m_manager.RegisterCustomNotifications(&m_otherWindow);
    EXPECT_EQ(m_manager.GetWindowHandler(), &m_otherWindow);
    m_manager.RegisterCustomNotifications(nullptr);
    m_manager.RegisterUsbNotifications();
    EXPECT_EQ(m_manager.GetWindowHandler(), &m_otherWindow);
    EXPECT_TRUE(m_manager.IsRegistered(CUSTOM_CLASS_GUID));
    EXPECT_TRUE(m_manager.IsRegistered(USB_CLASS_GUID));
    EXPECT_EQ(m_platform->m_nSourcesMade.load(), 1);
}

TEST_F(CNxDeviceManagerTest, ListenersHearANoticeFirstAndTheWindowHandlerLast)
{
    m_manager.RegisterHidNotifications(&m_window);
    m_manager.OnDeviceChange(NOTICE_ARRIVAL, kHidPath);
    m_manager.OnDeviceChange(NOTICE_REMOVAL, kUsbPath);
    m_manager.OnDeviceChange(7, kHidPath);  // no such notice: nobody hears it

    EXPECT_EQ(m_recorder.Entries(), (std::vector<std::string>{
                                        Entry("first", NOTICE_ARRIVAL, kHidPath),
                                        Entry("second", NOTICE_ARRIVAL, kHidPath),
                                        Entry("window", NOTICE_ARRIVAL, kHidPath),
                                        Entry("first", NOTICE_REMOVAL, kUsbPath),
                                        Entry("second", NOTICE_REMOVAL, kUsbPath),
                                        Entry("window", NOTICE_REMOVAL, kUsbPath),
                                    }));
}

TEST_F(CNxDeviceManagerTest, DispatchDeliversTheEventsOfRegisteredClassesOnly)
{
    m_manager.RegisterHidNotifications(nullptr);
    QueuedNoticeSource* source = m_platform->m_pLastSource;
    ASSERT_NE(source, nullptr);
    source->Push(NOTICE_ARRIVAL, kUsbPath);
    source->Push(NOTICE_ARRIVAL, kHidPath);
    source->Push(NOTICE_ARRIVAL, kCustomPath);
    m_manager.DispatchPendingNotices();
    EXPECT_EQ(m_recorder.Entries(), (std::vector<std::string>{
                                        Entry("first", NOTICE_ARRIVAL, kHidPath),
                                        Entry("second", NOTICE_ARRIVAL, kHidPath),
                                    }));
}

TEST_F(CNxDeviceManagerTest, APumpStartedBeforeTheFirstRegistrationTakesUpTheSource)
{
    CNxNoticePump pump(m_manager);
    ASSERT_TRUE(pump.Start());
    EXPECT_TRUE(pump.Start());  // already running

    m_manager.RegisterUsbNotifications();
    QueuedNoticeSource* source = m_platform->m_pLastSource;
    ASSERT_NE(source, nullptr);
    source->Push(NOTICE_ARRIVAL, kUsbPath);
    EXPECT_EQ(m_recorder.WaitFor(2), (std::vector<std::string>{
                                         Entry("first", NOTICE_ARRIVAL, kUsbPath),
                                         Entry("second", NOTICE_ARRIVAL, kUsbPath),
                                     }));

    // A source dropped and made anew is taken up too.
    m_manager.Reset();
    m_manager.RegisterUsbNotifications();
    source = m_platform->m_pLastSource;
    source->Push(NOTICE_REMOVAL, kUsbPath);
    EXPECT_EQ(m_recorder.WaitFor(4).size(), 4U);

    // Once Stop has returned, nothing more is delivered.
    pump.Stop();
    EXPECT_FALSE(pump.IsRunning());
    source->Push(NOTICE_ARRIVAL, kUsbPath);
    std::this_thread::sleep_for(50ms);
    EXPECT_EQ(m_recorder.Entries().size(), 4U);
}
