/*
 * Passes a job's result and its arrival time under one mutex to the thread in Wait.
 */
#include "bench/CBenchResultWaiter.h"

void CBenchResultWaiter::OnUpgradeResult(int result)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    m_nResult = result;
    m_finished = Clock::now();
    m_bDone = true;
    m_signal.notify_all();
}

bool CBenchResultWaiter::Wait(std::chrono::seconds limit)
{
    std::unique_lock<std::mutex> lock(m_mutex);
    // The flag is checked before sleeping, so an earlier result still counts.
    return m_signal.wait_for(lock, limit, [this] { return m_bDone; });
}
