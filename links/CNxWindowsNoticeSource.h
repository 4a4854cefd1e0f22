#pragma once

#include <windows.h>

#include <atomic>
#include <deque>
#include <memory>
#include <mutex>
#include <thread>

#include "links/CNxNoticeSource.h"

// Arrival and removal notices on Windows: a message-only window on a thread
// of its own, registered with RegisterDeviceNotificationW for the HID
// interfaces, USB devices, the product's own interface class and serial
// ports. Each WM_DEVICECHANGE for an interface becomes a notice with the
// interface path the system gives; a manual-reset event stays set while
// notices wait.
class CNxWindowsNoticeSource : public CNxNoticeSource {
public:
    // Null when the window, its thread or the registrations cannot be had.
    static std::unique_ptr<CNxWindowsNoticeSource> Make();

    explicit CNxWindowsNoticeSource(HANDLE waiting);
    ~CNxWindowsNoticeSource() override;
    CNxWindowsNoticeSource(const CNxWindowsNoticeSource&) = delete;
    CNxWindowsNoticeSource& operator=(const CNxWindowsNoticeSource&) = delete;

    WaitResult WaitForNotices(Clock::time_point deadline, CNxWaitableEvent& wake) override;
    std::vector<DeviceNotice> ReadNotices() override;
    CNxNoticeReadiness Readiness() const override { return CNxNoticeReadiness(m_waiting); }

private:
    // The window's thread: makes the window, registers, pumps messages until WM_QUIT.
    void Pump(HANDLE started);
    static LRESULT CALLBACK OnMessage(HWND window, UINT message, WPARAM wParam, LPARAM lParam);
    void Post(const DeviceNotice& notice);

    const HANDLE m_waiting;  // set while notices wait
    std::mutex m_mutex;
    std::deque<DeviceNotice> m_notices;
    std::thread m_thread;
    std::atomic<DWORD> m_threadId{0};  // published once the thread has its message queue
    bool m_bRegistered = false;        // the window thread's result, read after it started
};
