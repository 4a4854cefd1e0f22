#pragma once

#include <atomic>
#include <memory>
#include <mutex>

#include "links/CMsgHandler.h"
#include "links/CNxNoticeSource.h"

// Turns the platform's device events into DeviceNotice records and hands each
// to every listener of the listener list, then to the one window handler.
//
// Notices are delivered on the thread that calls DispatchPendingNotices: the
// window's event loop watches NoticeFd() and calls it when the descriptor turns
// readable; a program without a window runs a CNxNoticePump thread for it.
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

    // The descriptor to watch; -1 until the first registration, or when the
    // platform has no events to offer.
    int NoticeFd() const;
    // Reads the waiting events and delivers those of the registered classes.
    void DispatchPendingNotices();
    // Turns readable when the event source has been made or dropped, so that
    // whoever watches NoticeFd() takes it anew; the watcher reads the 8-byte
    // counter to clear it. -1 when it could not be made.
    int SourceChangeFd() const { return m_changeFd; }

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
    std::unique_ptr<CNxNoticeSource> m_source;
    const int m_changeFd;
};

CNxDeviceManager& GetDeviceManager();
