#pragma once

#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <thread>

#include "jobs/CJobHistory.h"
#include "jobs/CJobRecord.h"

// Writes job records into the history on a thread of its own, so that no
// engine's worker ever waits for the database. A database that cannot be
// opened or written never stops a job: the reason goes to the trouble
// handler once, and the records are given up.
class CJobRecorder {
public:
    // onTrouble (may be null): called once, on the recorder's thread, with the reason.
    CJobRecorder(std::string path, std::function<void(const std::string&)> onTrouble);
    // Writes what is queued, then ends the thread.
    ~CJobRecorder();
    CJobRecorder(const CJobRecorder&) = delete;
    CJobRecorder& operator=(const CJobRecorder&) = delete;

    const std::string& Path() const { return m_strPath; }

    // Queues a new record (a running job); the token names it in Complete.
    uint64_t Begin(const CJobRecord& record);
    // Queues the record's new content for the record Begin wrote.
    void Complete(uint64_t token, const CJobRecord& record);
    // Waits until everything queued so far is written (or given up).
    void Flush();
    // Why the records are given up; empty while all is well.
    std::string Trouble() const;

private:
    struct Task {
        uint64_t token = 0;
        bool begin = false;
        CJobRecord record;
    };

    void Run();
    void Write(Task& task);
    void GiveUp(const std::string& reason);

    const std::string m_strPath;
    const std::function<void(const std::string&)> m_onTrouble;

    mutable std::mutex m_mutex;
    std::condition_variable m_signal;
    std::deque<Task> m_tasks;
    uint64_t m_nNextToken = 1;
    uint64_t m_nQueued = 0;   // tasks handed in, under m_mutex
    uint64_t m_nWritten = 0;  // tasks done, under m_mutex
    bool m_bStopping = false;
    std::string m_strTrouble;  // under m_mutex

    // The recorder thread's own.
    CJobHistory m_history;
    bool m_bBroken = false;
    std::map<uint64_t, int64_t> m_ids;

    std::thread m_thread;
};
