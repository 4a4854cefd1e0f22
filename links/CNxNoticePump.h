#pragma once

#include <atomic>
#include <mutex>
#include <thread>

class CNxDeviceManager;

// Delivers device notices in a program without a window (the command line,
// tests): a thread that waits in the device manager for events and
// dispatches what arrives. Listeners are then called on this thread.
//
// The manager makes its event source at the first registration, which may come
// after Start; the manager wakes the pump to take it up.
// One pump (or one window loop) watches a manager at a time.
class CNxNoticePump {
public:
    explicit CNxNoticePump(CNxDeviceManager& manager);
    CNxNoticePump();  // the process-wide manager
    ~CNxNoticePump();
    CNxNoticePump(const CNxNoticePump&) = delete;
    CNxNoticePump& operator=(const CNxNoticePump&) = delete;

    // Starts the thread; true when it runs (also when it already did).
    bool Start();
    // Ends the thread and waits for it: once this returns, no notice is
    // delivered by this pump. Not to be called from a listener.
    void Stop();
    bool IsRunning() const;

private:
    void Run();

    CNxDeviceManager& m_manager;
    mutable std::mutex m_controlMutex;
    std::atomic<bool> m_bStopping{false};
    std::thread m_thread;
};
