#pragma once

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "jobs/CForcedSwitchCallback.h"
#include "jobs/CVersionQueryCallback.h"

// Records what a version query or a forced switch reports, from whatever
// thread it arrives on: the texts in order, and the result.
class CProductJobRecorder : public CVersionQueryCallback, public CForcedSwitchCallback {
public:
    void OnVersionText(std::string text) override { Add("version: " + text); }
    void OnVersionProblem(CVersionQueryCallback::Problem, std::string text) override { Add("problem: " + text); }
    void OnVersionResult(CProductJobOutcome outcome) override { End(outcome, {}); }
    void OnSwitchLine(CForcedSwitchCallback::Line, std::string text) override { Add(text); }
    void OnSwitchResult(CProductJobOutcome outcome, std::string highSpeedPath) override
    {
        End(outcome, std::move(highSpeedPath));
    }

    // The outcome, or none when no result came within the limit.
    std::optional<CProductJobOutcome> WaitForResult(std::chrono::milliseconds limit = std::chrono::seconds(30))
    {
        std::unique_lock<std::mutex> lock(m_mutex);
        m_changed.wait_for(lock, limit, [this] { return m_results > 0; });
        return m_outcome;
    }
    // For the next job of a table of cases.
    void Clear()
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_texts.clear();
        m_outcome.reset();
        m_strHighSpeedPath.clear();
        m_results = 0;
    }
    std::vector<std::string> Texts() const
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_texts;
    }
    std::string HighSpeedPath() const
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_strHighSpeedPath;
    }
    int Results() const
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_results;
    }

private:
    void Add(std::string text)
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_texts.push_back(std::move(text));
    }
    void End(CProductJobOutcome outcome, std::string path)
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_outcome = outcome;
        m_strHighSpeedPath = std::move(path);
        ++m_results;
        m_changed.notify_all();
    }

    mutable std::mutex m_mutex;
    std::condition_variable m_changed;
    std::vector<std::string> m_texts;
    std::optional<CProductJobOutcome> m_outcome;
    std::string m_strHighSpeedPath;
    int m_results = 0;
};
