#pragma once

#include <atomic>
#include <mutex>
#include <string>
#include <thread>

#include "jobs/CFollowedHidProduct.h"
#include "jobs/CForcedSwitchCallback.h"
#include "jobs/CProductWaits.h"

// Switches a product attached at low speed over to its high-speed interface:
// reads and reports its BIOS version, tells it over HID to restart as a
// high-speed device, and waits for it to come back on the same USB port. The
// high-speed engine's job on the interface it came back as is the front end's.
//
// One switch at a time on a worker of its own; it reports only through its
// CForcedSwitchCallback, waits no longer than its CProductWaits, and closes
// its port at its end. Destroying the job stops a running switch and waits
// for its worker.
class CForcedSwitchJob {
public:
    explicit CForcedSwitchJob(CForcedSwitchCallback* callback);
    ~CForcedSwitchJob();
    CForcedSwitchJob(const CForcedSwitchJob&) = delete;
    CForcedSwitchJob& operator=(const CForcedSwitchJob&) = delete;

    void SetWaits(const CProductWaits& waits) { m_waits = waits; }
    const CProductWaits& GetWaits() const { return m_waits; }

    // Starts the switch of the product on the HID interface devicePath (empty:
    // the one found by its ids); false when one still runs or the worker could not be made.
    bool Start(const std::string& devicePath);
    bool IsRunning() const { return m_bRunning.load(); }
    // Ends a running switch at its next wait and waits for its worker; its result is Stopped.
    void Stop();
    // As Stop, without waiting: from any thread (an interrupt's).
    void Cancel() { m_product.Stop(); }
    // Why the HID interface did not open, after a switch that ended NotOpened.
    CNxFailureReason OpenFailure() const;

    static std::string LineText(CForcedSwitchCallback::Line line);

private:
    void Run(std::string devicePath);
    CProductJobOutcome Switch(const std::string& devicePath, std::string& highSpeedPath);
    void Report(CForcedSwitchCallback::Line line, const std::string& text);

    CForcedSwitchCallback* const m_pCallback;
    CProductWaits m_waits;
    CFollowedHidProduct m_product;
    mutable std::mutex m_mutex;
    CNxFailureReason m_openFailure;  // under m_mutex
    std::atomic<bool> m_bRunning{false};
    std::thread m_worker;
};
