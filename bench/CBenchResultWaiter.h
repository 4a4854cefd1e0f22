#pragma once

#include <chrono>
#include <condition_variable>
#include <mutex>

#include "engine/CNxUpgradeCallback.h"

// Waits for a benchmarked job's result and notes when it came.
class CBenchResultWaiter : public CNxUpgradeCallback {
public:
    using Clock = std::chrono::steady_clock;

    void OnUpgradeResult(int result) override;
    // False when no result came within the limit.
    bool Wait(std::chrono::seconds limit);
    int Result() const { return m_nResult; }
    Clock::time_point Finished() const { return m_finished; }

private:
    std::mutex m_mutex;
    std::condition_variable m_signal;
    bool m_bDone = false;
    int m_nResult = -1;
    Clock::time_point m_finished;
};
