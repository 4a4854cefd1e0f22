#include "links/CNxDeviceManager.h"

#include <sys/eventfd.h>
#include <unistd.h>

#include <cstdint>

#include "links/CDeviceListenerList.h"
#include "links/CNxPlatform.h"

CNxDeviceManager::CNxDeviceManager() : m_changeFd(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK))
{
}

CNxDeviceManager::~CNxDeviceManager()
{
    if (m_changeFd >= 0) {
        ::close(m_changeFd);
    }
}

void CNxDeviceManager::SignalSourceChange()
{
    if (m_changeFd >= 0) {
        const uint64_t one = 1;
        [[maybe_unused]] const ssize_t written = ::write(m_changeFd, &one, sizeof(one));
    }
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
    if (!m_source) {
        m_source = CNxPlatform::Current().CreateNoticeSource();
        if (m_source) {
            SignalSourceChange();
        }
    }
}

bool CNxDeviceManager::IsRegistered(const char* classGuid) const
{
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
    if (CMsgHandler* handler = m_pWindowHandler.load()) {
        handler->OnDeviceNotice(notice);
    }
}

int CNxDeviceManager::NoticeFd() const
{
    std::lock_guard<std::mutex> lock(m_sourceMutex);
    return m_source ? m_source->Fd() : -1;
}

void CNxDeviceManager::DispatchPendingNotices()
{
    std::vector<DeviceNotice> notices;
    {
        std::lock_guard<std::mutex> lock(m_sourceMutex);
        if (!m_source) {
            return;
        }
        notices = m_source->ReadNotices();
    }
    for (const DeviceNotice& notice : notices) {
        const std::string guid = InterfaceClassOf(notice.devicePath);
        if (IsRegistered(guid.c_str())) {
            OnDeviceChange(notice.code, notice.devicePath);
        }
    }
}

void CNxDeviceManager::Reset()
{
    m_pWindowHandler = nullptr;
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
