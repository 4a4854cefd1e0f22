#pragma once

#include <algorithm>
#include <chrono>
#include <cstddef>
#include <condition_variable>
#include <mutex>
#include <string>
#include <vector>

#include "engine/CNxUpgradeCallback.h"

// Records what a job reports, in order, from whatever thread it arrives on.
class CRecordingCallback : public CNxUpgradeCallback {
public:
    struct Event {
        enum class Kind { Message, Progress, Result } kind;
        std::string text;
        int value = 0;
        bool operator==(const Event&) const = default;
    };

    static Event Message(std::string text) { return {Event::Kind::Message, std::move(text), 0}; }
    static Event Progress(int percent) { return {Event::Kind::Progress, {}, percent}; }
    static Event Result(int result) { return {Event::Kind::Result, {}, result}; }

    void OnUpgradeMessage(std::string text) override { Add(Message(std::move(text))); }
    void OnUpgradeProgress(int percent) override { Add(Progress(percent)); }
    void OnUpgradeResult(int result) override { Add(Result(result)); }

    // The job's result, or -1 when none came within the limit.
    int WaitForResult(std::chrono::milliseconds limit = std::chrono::seconds(120))
    {
        std::unique_lock<std::mutex> lock(m_mutex);
        m_changed.wait_for(lock, limit, [this] { return m_results > 0; });
        for (const Event& event : m_events) {
            if (event.kind == Event::Kind::Result) {
                return event.value;
            }
        }
        return -1;
    }

    std::vector<Event> Events() const
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_events;
    }

    // The status lines only, in order.
    std::vector<std::string> Messages() const
    {
        std::vector<std::string> texts;
        for (const Event& event : Events()) {
            if (event.kind == Event::Kind::Message) {
                texts.push_back(event.text);
            }
        }
        return texts;
    }

    // Whether a status line was reported, and how often.
    bool Said(const std::string& text) const { return Count(text) > 0; }
    int Count(const std::string& text) const
    {
        const std::vector<std::string> texts = Messages();
        return static_cast<int>(std::count(texts.begin(), texts.end(), text));
    }
    // The last count status lines, or all of them when there are fewer.
    std::vector<std::string> LastMessages(size_t count) const
    {
        const std::vector<std::string> texts = Messages();
        return {texts.end() - static_cast<std::ptrdiff_t>(std::min(count, texts.size())), texts.end()};
    }

    std::vector<int> ProgressValues() const
    {
        std::vector<int> values;
        for (const Event& event : Events()) {
            if (event.kind == Event::Kind::Progress) {
                values.push_back(event.value);
            }
        }
        return values;
    }

    int ResultCount() const
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_results;
    }

private:
    void Add(Event event)
    {
        // Notified under the lock: a waiter that returns may destroy the recorder at once.
        std::lock_guard<std::mutex> lock(m_mutex);
        if (event.kind == Event::Kind::Result) {
            ++m_results;
        }
        m_events.push_back(std::move(event));
        m_changed.notify_all();
    }

    mutable std::mutex m_mutex;
    std::condition_variable m_changed;
    std::vector<Event> m_events;
    int m_results = 0;
};
