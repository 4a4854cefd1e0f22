#include "engine/CNxUpgradeUtil.h"

#include <strings.h>

#include <system_error>

CNxUpgradeUtil::CNxUpgradeUtil()
{
    // On a Windows XP host the low-speed data phase is paced.
    SetPacedTransfer(strcasecmp(GetOSVersionName().c_str(), "Windows XP") == 0);
}

CNxUpgradeUtil::~CNxUpgradeUtil()
{
    // Most-derived destructors have stopped the worker already; this covers an
    // engine with no link of its own.
    StopWorker();
    m_image.Close();
}

void CNxUpgradeUtil::ReportMessage(const std::string& text)
{
    // A stop closes the link under the running step, which then fails: its own
    // text would blame the product or the image for what the stop did.
    if (m_bStop.load() && text != m_messages.ErrUpgradeFailed()) {
        const CNxUpgradeMessages::Entry* entry = CNxUpgradeMessages::Find(text);
        if (entry != nullptr && entry->failure) {
            return;
        }
    }
    if (CNxUpgradeCallback* callback = m_pCallback.load()) {
        callback->OnUpgradeMessage(text);
    }
}

void CNxUpgradeUtil::ReportProgress(int percent)
{
    if (CNxUpgradeCallback* callback = m_pCallback.load()) {
        callback->OnUpgradeProgress(percent);
    }
}

void CNxUpgradeUtil::ReportResult(int result)
{
    if (CNxUpgradeCallback* callback = m_pCallback.load()) {
        callback->OnUpgradeResult(result);
    }
}

std::string CNxUpgradeUtil::GetOSVersionName()
{
    // The version names only tell Windows releases apart; no other system has one.
    return {};
}

int CNxUpgradeUtil::ReserveForStart(CNxUpgradeCallback* callback)
{
    // A start from inside the last job's own result call must not wait for itself.
    const bool calledFromWorker = m_bWorkerRunning.load() && m_workerId.load() == std::this_thread::get_id();
    bool refused = calledFromWorker;
    if (!refused) {
        // Starts from several threads at once are taken one at a time: the first
        // reserves the engine, the others find it busy.
        std::lock_guard<std::mutex> lock(m_startMutex);
        refused = m_bBusy.load() != 0;
        if (!refused) {
            // The last job has ended its operation; its worker may still be delivering the result.
            WaitForJob();
            m_bStop = false;
            m_bBusy = 1;
        }
    }
    if (refused && callback != nullptr) {
        callback->OnUpgradeMessage(m_messages.MsgUpgrading());
    }
    return refused ? 0 : 1;
}

int CNxUpgradeUtil::BeginUpgrade(int jobKind, const std::string& imagePath, CNxUpgradeCallback* callback)
{
    if (jobKind >= 0) {
        m_nJobKind = jobKind;
    }
    m_pCallback = callback;
    SetFailureReason({});

    if (!m_image.Open(imagePath)) {
        SetFailureReason(
            CNxFailureReason::Make(CNxFailureReason::Kind::ImageUnreadable, m_image.GetPath(), m_image.GetOpenError()));
        ReportMessage(m_nJobKind == kJobLoader ? m_messages.ErrOpenLoaderFile() : m_messages.ErrOpenAppFile());
        m_bBusy = 0;
        return 0;
    }
    if (!OpenLink()) {
        SetFailureReason(LinkFailureReason());
        ReportMessage(m_messages.ErrOpenPort());
        CloseLink();
        m_image.Close();
        m_bBusy = 0;
        return 0;
    }
    std::lock_guard<std::mutex> lock(m_workerMutex);
    try {
        m_bWorkerRunning = true;
        m_pWorker = std::thread(&CNxUpgradeUtil::RunUpgradeJob, this);
    } catch (const std::system_error&) {
        m_bWorkerRunning = false;
        ReportMessage(m_messages.ErrUpgradeFailed());
        CloseLink();
        m_image.Close();
        m_bBusy = 0;
        return 0;
    }
    return 1;
}

int CNxUpgradeUtil::RunJobOperation()
{
    switch (m_nJobKind.load()) {
    case kJobApp:
        return UpgradeApp();
    case kJobLoader:
        return UpgradeLoader();
    case kJobBios:
        return UpgradeBios();
    case kJobCommand:
        return CommandUpgrade();
    case kJobSpareFirst:
        return SpareUpgradeFirst();
    case kJobSpareSecond:
        return SpareUpgradeSecond();
    default:
        return 0;
    }
}

void CNxUpgradeUtil::RunUpgradeJob(CNxUpgradeUtil* engine)
{
    engine->m_workerId = std::this_thread::get_id();
    engine->m_bBusy = 1;
    const int result = engine->RunJobOperation();
    engine->ReportResult(result);
    engine->m_image.Close();
    engine->m_bBusy = 0;
    engine->m_bWorkerRunning = false;
}

int CNxUpgradeUtil::FinishUpgrade(int status)
{
    if (status == 1) {
        ReportProgress(0);
        ReportMessage(m_messages.MsgUpgradeOk());
    } else {
        ReportMessage(m_messages.ErrUpgradeFailed());
    }
    m_image.Close();
    CloseLink();
    m_bBusy = 0;
    return status;
}

CNxFailureReason CNxUpgradeUtil::GetFailureReason() const
{
    std::lock_guard<std::mutex> lock(m_failureMutex);
    return m_failure;
}

void CNxUpgradeUtil::SetFailureReason(const CNxFailureReason& reason)
{
    std::lock_guard<std::mutex> lock(m_failureMutex);
    m_failure = reason;
}

bool CNxUpgradeUtil::Pause(std::chrono::steady_clock::duration duration)
{
    std::unique_lock<std::mutex> lock(m_stopMutex);
    return !m_stopSignal.wait_for(lock, duration, [this] { return m_bStop.load(); });
}

void CNxUpgradeUtil::CancelUpgrade()
{
    {
        std::lock_guard<std::mutex> lock(m_stopMutex);
        m_bStop = true;
    }
    m_stopSignal.notify_all();
    if (m_bWorkerRunning.load()) {
        CloseLink();
    }
}

void CNxUpgradeUtil::WaitForJob()
{
    std::thread worker;
    {
        std::lock_guard<std::mutex> lock(m_workerMutex);
        if (m_pWorker.joinable() && m_pWorker.get_id() != std::this_thread::get_id()) {
            worker = std::move(m_pWorker);
        }
    }
    // Joined outside the lock: the worker's last callback may itself start or wait.
    if (worker.joinable()) {
        worker.join();
    }
}

void CNxUpgradeUtil::StopWorker()
{
    if (m_bWorkerRunning.load()) {
        CancelUpgrade();
    }
    WaitForJob();
}
