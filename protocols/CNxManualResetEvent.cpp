#include "protocols/CNxManualResetEvent.h"

void CNxManualResetEvent::Set()
{
    std::lock_guard<std::mutex> lock(m_mutex);
    m_bSet = true;
    m_signal.notify_all();
}

void CNxManualResetEvent::Clear()
{
    std::lock_guard<std::mutex> lock(m_mutex);
    m_bSet = false;
}

bool CNxManualResetEvent::IsSet() const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_bSet;
}

bool CNxManualResetEvent::Wait(std::chrono::milliseconds limit, const std::atomic<bool>& abandon)
{
    std::unique_lock<std::mutex> lock(m_mutex);
    m_signal.wait_for(lock, limit, [&] { return m_bSet || abandon.load(); });
    return m_bSet && !abandon.load();
}

void CNxManualResetEvent::Wake()
{
    // Under the lock: a waiter has either seen its flag already or is waiting now.
    std::lock_guard<std::mutex> lock(m_mutex);
    m_signal.notify_all();
}
