/*
 * Passes device events from a platform notice source to listeners, for the registered classes
 * only. A registration makes the source when there is none; DispatchPendingNotices drains it,
 * filters by interface class and sends each notice through OnDeviceChange. A waiter sleeps on the
 * source together with m_wake, which is also signalled when the source is made or dropped.
 * m_sourceMutex guards the source pointer, while the flags and the window handler are atomics.
 */
#include "links/CNxDeviceManager.h"

#include <cstdint>

#include "links/CDeviceListenerList.h"
#include "links/CNxPlatform.h"

CNxDeviceManager::CNxDeviceManager() : m_wake(CNxWaitableEvent::Create())
{
}

CNxDeviceManager::~CNxDeviceManager() = default;

void CNxDeviceManager::SignalSourceChange()
{
    Wake();
}

void CNxDeviceManager::Wake()
{
    if (m_wake) {
        m_wake->Signal();
    }
}

CNxNoticeSource::WaitResult CNxDeviceManager::WaitForNotices(CNxNoticeSource::Clock::time_point deadline)
{
    if (!m_wake) {
        return CNxNoticeSource::WaitResult::Failed;
    }
    std::shared_ptr<CNxNoticeSource> source;
    {
        std::lock_guard<std::mutex> lock(m_sourceMutex);
        // Copied so that the wait runs without the mutex; holding it would block Register, Reset
        // and dispatching for as long as the wait lasts.
        source = m_source;
    }
    CNxNoticeSource::WaitResult result = CNxNoticeSource::WaitResult::TimedOut;
    if (source) {
        result = source->WaitForNotices(deadline, *m_wake);
    } else if (m_wake->Wait(deadline)) {
        result = CNxNoticeSource::WaitResult::Woken;
    }
    // Cleared before the waiter looks again: whatever set it happened before.
    if (result == CNxNoticeSource::WaitResult::Woken) {
        m_wake->Reset();
    }
    return result;
}

void CNxDeviceManager::RegisterHidNotifications(CMsgHandler* handler)
{
    if (handler != nullptr) {
        m_pWindowHandler = handler;
    }
    Register(m_bHidRegistered);
}

void CNxDeviceManager::RegisterCustomNotifications(CMsgHandler* handler)
{
    if (handler != nullptr) {
        m_pWindowHandler = handler;
    }
    Register(m_bCustomRegistered);
}

void CNxDeviceManager::RegisterUsbNotifications()
{
    Register(m_bUsbRegistered);
}

void CNxDeviceManager::Register(std::atomic<bool>& flag)
{
    // Set before the source is made: a registration that fails is not tried again.
    if (flag.exchange(true)) {
        return;
    }
    std::lock_guard<std::mutex> lock(m_sourceMutex);
    // All classes share one source. After a failed creation m_source is still empty, so
    // registering another class tries again.
    if (!m_source) {
        m_source = CNxPlatform::Current().CreateNoticeSource();
        if (m_source) {
            // A waiter that began without a source waits on m_wake alone and must come back to
            // pick up the new one.
            SignalSourceChange();
        }
    }
}

bool CNxDeviceManager::IsRegistered(const char* classGuid) const
{
    // classGuid must not be null, since a string is built from it.
    const std::string guid = classGuid;
    if (guid == HID_CLASS_GUID) {
        return m_bHidRegistered;
    }
    if (guid == CUSTOM_CLASS_GUID) {
        return m_bCustomRegistered;
    }
    if (guid == USB_CLASS_GUID) {
        return m_bUsbRegistered;
    }
    return false;
}

void CNxDeviceManager::OnDeviceChange(int32_t code, const std::string& devicePath)
{
    if (code != NOTICE_ARRIVAL && code != NOTICE_REMOVAL) {
        return;
    }
    const DeviceNotice notice{code, devicePath};
    GetDeviceListenerList().Broadcast(notice);
    // Loaded after the broadcast, so a window handler that a listener replaced or dropped
    // meanwhile is respected.
    if (CMsgHandler* handler = m_pWindowHandler.load()) {
        handler->OnDeviceNotice(notice);
    }
}

CNxNoticeReadiness CNxDeviceManager::NoticeReadiness() const
{
    std::lock_guard<std::mutex> lock(m_sourceMutex);
    return m_source ? m_source->Readiness() : CNxNoticeReadiness();
}

void CNxDeviceManager::DispatchPendingNotices()
{
    std::vector<DeviceNotice> notices;
    {
        std::lock_guard<std::mutex> lock(m_sourceMutex);
        if (!m_source) {
            return;
        }
        // Only the reading happens under the lock. Delivery follows its release, so a handler may
        // register or call Reset without deadlocking on this non-recursive mutex.
        notices = m_source->ReadNotices();
    }
    for (const DeviceNotice& notice : notices) {
        const std::string guid = InterfaceClassOf(notice.devicePath);
        // Asked anew for each notice, so a Reset from a handler silences the rest of the batch.
        // Events of unregistered classes are dropped, not kept for later.
        if (IsRegistered(guid.c_str())) {
            OnDeviceChange(notice.code, notice.devicePath);
        }
    }
}

void CNxDeviceManager::Reset()
{
    m_pWindowHandler = nullptr;
    // With the flags cleared, a later registration passes the exchange in Register again and makes
    // a fresh source.
    m_bHidRegistered = false;
    m_bCustomRegistered = false;
    m_bUsbRegistered = false;
    std::lock_guard<std::mutex> lock(m_sourceMutex);
    if (m_source) {
        m_source.reset();
        SignalSourceChange();
    }
}

CNxDeviceManager& GetDeviceManager()
{
    static CNxDeviceManager manager;
    return manager;
}
