#include "links/CNxWindowsNoticeSource.h"

#include <dbt.h>

#include <vector>

#include "links/CNxWindowsText.h"
#include "links/CNxWindowsWaitableEvent.h"
#include "links/DeviceNotice.h"

namespace {

constexpr const wchar_t* kWindowClass = L"TrelliqDeviceNotices";
// How long Make waits for the window's thread to be ready.
constexpr DWORD kStartLimitMs = 5000;

// The interface classes whose arrivals and removals the links follow.
const GUID kWatchedClasses[] = {
    {0x4d1e55b2, 0xf16f, 0x11cf, {0x88, 0xcb, 0x00, 0x11, 0x11, 0x00, 0x00, 0x30}},  // HID
    {0xa5dcbf10, 0x6530, 0x11d2, {0x90, 0x1f, 0x00, 0xc0, 0x4f, 0xb9, 0x51, 0xed}},  // USB device
    {0xe8807c8a, 0x349b, 0x46a9, {0x85, 0xe9, 0x57, 0xfb, 0xe4, 0xf9, 0xb9, 0xe7}},  // the product's own
    {0x86e0d1e0, 0x8089, 0x11d0, {0x9c, 0xe4, 0x08, 0x00, 0x3e, 0x30, 0x1f, 0x73}},  // serial ports
};

}  // namespace

std::unique_ptr<CNxWindowsNoticeSource> CNxWindowsNoticeSource::Make()
{
    const HANDLE waiting = ::CreateEventW(nullptr, TRUE, FALSE, nullptr);
    if (waiting == nullptr) {
        return nullptr;
    }
    const HANDLE started = ::CreateEventW(nullptr, TRUE, FALSE, nullptr);
    if (started == nullptr) {
        ::CloseHandle(waiting);
        return nullptr;
    }
    auto source = std::make_unique<CNxWindowsNoticeSource>(waiting);
    source->m_thread = std::thread(&CNxWindowsNoticeSource::Pump, source.get(), started);
    const bool ready = ::WaitForSingleObject(started, kStartLimitMs) == WAIT_OBJECT_0;
    ::CloseHandle(started);
    if (!ready || !source->m_bRegistered) {
        return nullptr;  // the destructor ends the thread
    }
    return source;
}

CNxWindowsNoticeSource::CNxWindowsNoticeSource(HANDLE waiting) : m_waiting(waiting)
{
}

CNxWindowsNoticeSource::~CNxWindowsNoticeSource()
{
    if (m_thread.joinable()) {
        // The thread publishes its id once its message queue exists.
        while (m_threadId.load() == 0) {
            ::Sleep(1);
        }
        ::PostThreadMessageW(m_threadId.load(), WM_QUIT, 0, 0);
        m_thread.join();
    }
    ::CloseHandle(m_waiting);
}

void CNxWindowsNoticeSource::Pump(HANDLE started)
{
    MSG message{};
    // Gives the thread its message queue before its id is published.
    ::PeekMessageW(&message, nullptr, WM_USER, WM_USER, PM_NOREMOVE);
    m_threadId = ::GetCurrentThreadId();

    const HINSTANCE instance = ::GetModuleHandleW(nullptr);
    WNDCLASSEXW windowClass{};
    windowClass.cbSize = sizeof(windowClass);
    windowClass.lpfnWndProc = &OnMessage;
    windowClass.hInstance = instance;
    windowClass.lpszClassName = kWindowClass;
    ::RegisterClassExW(&windowClass);  // fails harmlessly when another source registered it
    const HWND window = ::CreateWindowExW(0, kWindowClass, L"", 0, 0, 0, 0, 0, HWND_MESSAGE, nullptr, instance, this);
    std::vector<HDEVNOTIFY> registrations;
    if (window != nullptr) {
        ::SetWindowLongPtrW(window, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(this));
        for (const GUID& watched : kWatchedClasses) {
            DEV_BROADCAST_DEVICEINTERFACE_W filter{};
            filter.dbcc_size = sizeof(filter);
            filter.dbcc_devicetype = DBT_DEVTYP_DEVICEINTERFACE;
            filter.dbcc_classguid = watched;
            if (HDEVNOTIFY registration = ::RegisterDeviceNotificationW(window, &filter, DEVICE_NOTIFY_WINDOW_HANDLE)) {
                registrations.push_back(registration);
            }
        }
    }
    m_bRegistered = window != nullptr && registrations.size() == std::size(kWatchedClasses);
    ::SetEvent(started);
    if (m_bRegistered) {
        while (::GetMessageW(&message, nullptr, 0, 0) > 0) {
            ::TranslateMessage(&message);
            ::DispatchMessageW(&message);
        }
    } else {
        // Make gives up on this source; its destructor's WM_QUIT ends the thread here.
        while (::GetMessageW(&message, nullptr, 0, 0) > 0) {
        }
    }
    for (HDEVNOTIFY registration : registrations) {
        ::UnregisterDeviceNotification(registration);
    }
    if (window != nullptr) {
        ::DestroyWindow(window);
    }
}

LRESULT CALLBACK CNxWindowsNoticeSource::OnMessage(HWND window, UINT message, WPARAM wParam, LPARAM lParam)
{
    if (message == WM_DEVICECHANGE && (wParam == DBT_DEVICEARRIVAL || wParam == DBT_DEVICEREMOVECOMPLETE)) {
        auto* source = reinterpret_cast<CNxWindowsNoticeSource*>(::GetWindowLongPtrW(window, GWLP_USERDATA));
        const auto* header = reinterpret_cast<const DEV_BROADCAST_HDR*>(lParam);
        if (source != nullptr && header != nullptr && header->dbch_devicetype == DBT_DEVTYP_DEVICEINTERFACE) {
            const auto* entry = reinterpret_cast<const DEV_BROADCAST_DEVICEINTERFACE_W*>(header);
            source->Post({wParam == DBT_DEVICEARRIVAL ? NOTICE_ARRIVAL : NOTICE_REMOVAL,
                          CNxWindowsText::Utf8(entry->dbcc_name)});
        }
        return TRUE;
    }
    return ::DefWindowProcW(window, message, wParam, lParam);
}

void CNxWindowsNoticeSource::Post(const DeviceNotice& notice)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    m_notices.push_back(notice);
    ::SetEvent(m_waiting);
}

CNxNoticeSource::WaitResult CNxWindowsNoticeSource::WaitForNotices(Clock::time_point deadline, CNxWaitableEvent& wake)
{
    switch (CNxWindowsWaitableEvent::WaitForFirst({m_waiting, CNxWindowsWaitableEvent::HandleOf(wake)}, deadline)) {
    case 0:
        return WaitResult::Notices;
    case 1:
        return WaitResult::Woken;
    case CNxWindowsWaitableEvent::kTimedOut:
        return WaitResult::TimedOut;
    default:
        return WaitResult::Failed;
    }
}

std::vector<DeviceNotice> CNxWindowsNoticeSource::ReadNotices()
{
    std::lock_guard<std::mutex> lock(m_mutex);
    std::vector<DeviceNotice> notices(m_notices.begin(), m_notices.end());
    m_notices.clear();
    ::ResetEvent(m_waiting);
    return notices;
}
