#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <string>
#include <thread>

#include "engine/CNxFirmwareFile.h"
#include "engine/CNxUpgradeCallback.h"
#include "engine/CNxUpgradeMessages.h"
#include "links/CNxFailureReason.h"

// Base of every upgrade engine. An engine runs one job at a time on its own
// worker thread and speaks to its caller only through CNxUpgradeCallback.
//
// Each engine's StartUpgrade calls ReserveForStart, stores its own job
// parameters and then calls BeginUpgrade. Every most-derived engine calls
// StopWorker() in its destructor, so that a job still running is stopped
// while the whole engine is alive.
class CNxUpgradeUtil {
public:
    // Job kinds, one per operation slot.
    static constexpr int kJobApp = 0;
    static constexpr int kJobLoader = 1;
    static constexpr int kJobBios = 2;
    static constexpr int kJobCommand = 3;
    // Two slots kept free for jobs to come: no engine implements them and
    // nothing starts them, so a job of either kind fails at once.
    static constexpr int kJobSpareFirst = 4;
    static constexpr int kJobSpareSecond = 5;

    CNxUpgradeUtil();
    virtual ~CNxUpgradeUtil();
    CNxUpgradeUtil(const CNxUpgradeUtil&) = delete;
    CNxUpgradeUtil& operator=(const CNxUpgradeUtil&) = delete;

    // The six job operations; each returns 1 for success and 0 for failure.
    virtual int UpgradeApp() { return 0; }
    virtual int UpgradeLoader() { return 0; }
    virtual int UpgradeBios() { return 0; }
    virtual int CommandUpgrade() { return 0; }
    virtual int SpareUpgradeFirst() { return 0; }
    virtual int SpareUpgradeSecond() { return 0; }

    void ReportMessage(const std::string& text);
    static std::string GetOSVersionName();

    int IsBusy() const { return m_bBusy.load(); }
    // Stops the running job from any thread: waits are cut short and the link is
    // closed, so the job fails at its next step and reports as a failed job does.
    void CancelUpgrade();
    // Waits until the worker of the last job has ended.
    void WaitForJob();

    // Why the last start or job failed, as the layer where it happened saw it:
    // empty when it did not fail or no layer could tell. Read it after a
    // StartUpgrade that returned 0, or after the job's result.
    CNxFailureReason GetFailureReason() const;

    // Whether the low-speed data phase is paced: each data report followed by a
    // busy pause and its own acknowledgement, which a Windows XP host needs.
    // Set at construction from the system; the engines decide by this name.
    bool PacedTransfer() const { return m_bWindowsXP.load() != 0; }
    void SetPacedTransfer(bool paced) { m_bWindowsXP = paced ? 1 : 0; }
    // The same setting by the system it comes from.
    int IsWindowsXP() const { return PacedTransfer() ? 1 : 0; }
    void SetWindowsXP(int windowsXP) { SetPacedTransfer(windowsXP != 0); }

    static void RunUpgradeJob(CNxUpgradeUtil* engine);

protected:
    // Step 3 of the start: refuses with MsgUpgrading while a job runs; otherwise
    // waits for the last worker's final call and reserves the engine.
    int ReserveForStart(CNxUpgradeCallback* callback);
    // Steps 2 and 4-7 of the start for an engine reserved by ReserveForStart.
    // A negative jobKind keeps the engine's own kind.
    int BeginUpgrade(int jobKind, const std::string& imagePath, CNxUpgradeCallback* callback);

    // The engine's link: opened by BeginUpgrade (return 1 when the engine opens
    // nothing at start), closed by FinishUpgrade and by a stop from any thread.
    virtual int OpenLink() { return 1; }
    virtual void CloseLink() {}
    // Why OpenLink failed, as the engine's link saw it.
    virtual CNxFailureReason LinkFailureReason() const { return {}; }
    // Kept for GetFailureReason; a job step that fails sets it.
    void SetFailureReason(const CNxFailureReason& reason);

    int FinishUpgrade(int status);
    void ReportProgress(int percent);
    void ReportResult(int result);

    // An interruptible pause: false when the job is being stopped.
    bool Pause(std::chrono::steady_clock::duration duration);
    bool StopRequested() const { return m_bStop.load(); }
    // Ends a running job and its worker; called by every most-derived destructor.
    void StopWorker();

    std::atomic<int> m_bBusy{0};
    std::thread m_pWorker;
    std::atomic<int> m_nJobKind{0};
    CNxFirmwareFile m_image;
    std::atomic<CNxUpgradeCallback*> m_pCallback{nullptr};
    CNxUpgradeMessages m_messages;
    // 1 on a Windows XP host: the paced transfer (see PacedTransfer).
    std::atomic<int> m_bWindowsXP{0};

private:
    int RunJobOperation();

    std::atomic<bool> m_bStop{false};
    std::atomic<bool> m_bWorkerRunning{false};
    std::atomic<std::thread::id> m_workerId{};
    std::mutex m_stopMutex;
    std::condition_variable m_stopSignal;
    std::mutex m_workerMutex;
    std::mutex m_startMutex;
    mutable std::mutex m_failureMutex;
    CNxFailureReason m_failure;
};
