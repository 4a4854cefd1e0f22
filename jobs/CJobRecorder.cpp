#include "jobs/CJobRecorder.h"

CJobRecorder::CJobRecorder(std::string path, std::function<void(const std::string&)> onTrouble)
    : m_strPath(std::move(path)), m_onTrouble(std::move(onTrouble))
{
    m_thread = std::thread([this] { Run(); });
}

CJobRecorder::~CJobRecorder()
{
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_bStopping = true;
    }
    m_signal.notify_all();
    m_thread.join();
}

uint64_t CJobRecorder::Begin(const CJobRecord& record)
{
    uint64_t token = 0;
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        token = m_nNextToken++;
        m_tasks.push_back({token, true, record});
        ++m_nQueued;
    }
    m_signal.notify_all();
    return token;
}

void CJobRecorder::Complete(uint64_t token, const CJobRecord& record)
{
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_tasks.push_back({token, false, record});
        ++m_nQueued;
    }
    m_signal.notify_all();
}

void CJobRecorder::Flush()
{
    std::unique_lock<std::mutex> lock(m_mutex);
    const uint64_t wanted = m_nQueued;
    // Each write is bounded by the store's busy timeout, so this wait is too.
    m_signal.wait(lock, [&] { return m_nWritten >= wanted; });
}

void CJobRecorder::Run()
{
    std::unique_lock<std::mutex> lock(m_mutex);
    for (;;) {
        m_signal.wait(lock, [this] { return m_bStopping || !m_tasks.empty(); });
        if (m_tasks.empty()) {
            return;
        }
        Task task = std::move(m_tasks.front());
        m_tasks.pop_front();
        lock.unlock();
        Write(task);
        lock.lock();
        ++m_nWritten;
        m_signal.notify_all();
    }
}

std::string CJobRecorder::Trouble() const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_strTrouble;
}

void CJobRecorder::GiveUp(const std::string& reason)
{
    if (!m_bBroken) {
        m_bBroken = true;
        m_history.Close();
        {
            std::lock_guard<std::mutex> lock(m_mutex);
            m_strTrouble = reason;
        }
        if (m_onTrouble) {
            m_onTrouble(reason);
        }
    }
}

void CJobRecorder::Write(Task& task)
{
    if (m_bBroken) {
        return;
    }
    if (!m_history.IsOpen() && !m_history.Open(m_strPath)) {
        GiveUp(m_history.Error());
        return;
    }
    if (task.begin) {
        const int64_t id = m_history.Insert(task.record);
        if (id == 0) {
            GiveUp(m_history.Error());
            return;
        }
        m_ids[task.token] = id;
        return;
    }
    const auto found = m_ids.find(task.token);
    if (found == m_ids.end()) {
        // Its beginning was not written: the whole record goes in now.
        if (m_history.Insert(task.record) == 0) {
            GiveUp(m_history.Error());
        }
        return;
    }
    task.record.id = found->second;
    m_ids.erase(found);
    if (!m_history.Update(task.record)) {
        GiveUp(m_history.Error());
    }
}
