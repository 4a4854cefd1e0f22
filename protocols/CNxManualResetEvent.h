#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>

// An event that stays set until it is cleared: the USB engines' news that a
// product has come back under its boot loader. The notice thread sets it, the
// job's worker clears it and waits for it. A wait also ends when the caller's
// abandon flag turns true and Wake is called (the engine lets its link go).
class CNxManualResetEvent {
public:
    void Set();
    void Clear();
    bool IsSet() const;
    // True when the event is set within limit and abandon is still clear.
    bool Wait(std::chrono::milliseconds limit, const std::atomic<bool>& abandon);
    // Makes every wait look at its abandon flag again.
    void Wake();

private:
    mutable std::mutex m_mutex;
    std::condition_variable m_signal;
    bool m_bSet = false;
};
