#include "links/CNxNoticePump.h"

#include <system_error>

#include "links/CNxDeviceManager.h"

CNxNoticePump::CNxNoticePump(CNxDeviceManager& manager) : m_manager(manager)
{
}

CNxNoticePump::CNxNoticePump() : CNxNoticePump(GetDeviceManager())
{
}

CNxNoticePump::~CNxNoticePump()
{
    Stop();
}

bool CNxNoticePump::Start()
{
    std::lock_guard<std::mutex> lock(m_controlMutex);
    if (m_thread.joinable()) {
        return true;
    }
    if (!m_manager.CanWait()) {
        return false;
    }
    m_bStopping = false;
    try {
        m_thread = std::thread(&CNxNoticePump::Run, this);
    } catch (const std::system_error&) {
        return false;
    }
    return true;
}

void CNxNoticePump::Stop()
{
    std::lock_guard<std::mutex> lock(m_controlMutex);
    if (!m_thread.joinable()) {
        return;
    }
    // The flag before the wake: the woken thread must find it set.
    m_bStopping = true;
    m_manager.Wake();
    m_thread.join();
}

bool CNxNoticePump::IsRunning() const
{
    std::lock_guard<std::mutex> lock(m_controlMutex);
    return m_thread.joinable();
}

void CNxNoticePump::Run()
{
    while (!m_bStopping) {
        // No limit: Stop, a new source and every event each end the wait.
        switch (m_manager.WaitForNotices(CNxNoticeSource::Clock::time_point::max())) {
        case CNxNoticeSource::WaitResult::Notices:
            m_manager.DispatchPendingNotices();
            break;
        case CNxNoticeSource::WaitResult::Failed:
            return;
        case CNxNoticeSource::WaitResult::Woken:
        case CNxNoticeSource::WaitResult::TimedOut:
            break;
        }
    }
}
