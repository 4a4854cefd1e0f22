#pragma once

#include <atomic>
#include <memory>
#include <mutex>

#include "links/CMsgHandler.h"
#include "links/CNxNoticeSource.h"
#include "links/CNxWaitableEvent.h"

// Turns the platform's device events into DeviceNotice records and hands each
// to every listener of the listener list, then to the one window handler.
//
// Notices are delivered on the thread that calls DispatchPendingNotices: the
// window's event loop watches NoticeReadiness() and calls it when that shows
// events waiting; a program without a window runs a CNxNoticePump thread,
// which waits in WaitForNotices, for it.
class CNxDeviceManager {
public:
    CNxDeviceManager();
    ~CNxDeviceManager();
    CNxDeviceManager(const CNxDeviceManager&) = delete;
    CNxDeviceManager& operator=(const CNxDeviceManager&) = delete;

    // A non-null handler becomes the window handler (on every call); each class is registered once.
    void RegisterHidNotifications(CMsgHandler* handler);
    void RegisterCustomNotifications(CMsgHandler* handler);
    void RegisterUsbNotifications();

    // Delivers one event: to the listener list first, then to the window handler.
    void OnDeviceChange(int32_t code, const std::string& devicePath);

    // What an event loop watches; empty until the first registration, or when
    // the platform has no events to offer. Good while the source lives (until Reset).
    CNxNoticeReadiness NoticeReadiness() const;
    // Reads the waiting events and delivers those of the registered classes.
    void DispatchPendingNotices();

    // Waits until events wait, the event source is made or dropped, or Wake
    // is called (Woken: the caller looks again at what it waits for), or the
    // deadline passes; Clock::time_point::max() sets none. One waiter at a time.
    CNxNoticeSource::WaitResult WaitForNotices(CNxNoticeSource::Clock::time_point deadline);
    // Ends the wait of WaitForNotices at once (or the next one, when none waits now).
    void Wake();
    // False when the system gave no event to wake a waiter with.
    bool CanWait() const { return m_wake != nullptr; }

    CMsgHandler* GetWindowHandler() const { return m_pWindowHandler.load(); }
    bool IsRegistered(const char* classGuid) const;

    // Drops the window handler, the registrations and the event source (tests,
    // and a window that goes away before the process ends).
    void Reset();

private:
    void Register(std::atomic<bool>& flag);
    void SignalSourceChange();

    std::atomic<CMsgHandler*> m_pWindowHandler{nullptr};
    std::atomic<bool> m_bHidRegistered{false};
    std::atomic<bool> m_bCustomRegistered{false};
    std::atomic<bool> m_bUsbRegistered{false};
    mutable std::mutex m_sourceMutex;
    // Shared with a waiter, so that a Reset meanwhile does not pull the source from under its wait.
    std::shared_ptr<CNxNoticeSource> m_source;
    const std::unique_ptr<CNxWaitableEvent> m_wake;
};

CNxDeviceManager& GetDeviceManager();
