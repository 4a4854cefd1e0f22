#pragma once

#include <condition_variable>
#include <memory>
#include <functional>
#include <mutex>
#include <ostream>
#include <string>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

#include "cli/CCliError.h"
#include "cli/CCliTerminalProgress.h"
#include "engine/CNxUpgradeCallback.h"
#include "jobs/CJobTracker.h"

// Shows one job on a stream, as text or as JSON lines, and hands its result to
// the thread that waits for it. The engine calls in from its worker thread
// (and from the starting thread for a refused start), so every write is under
// one lock.
class CCliEventLog;

class CCliReporter : public CNxUpgradeCallback {
public:
    enum class Format { Text, Json };

    // Where else the events go, and in which language the status lines are shown.
    struct Outputs {
        CCliEventLog* eventLog = nullptr;  // --log-file; null for none
        bool english = false;              // status lines in English (their codes stay)
    };

    static constexpr int kBarWidth = CCliTerminalProgress::kBarWidth;

    // progressBar: redraw one bar line (a terminal); otherwise a "progress N%" line per new percentage.
    // Notes about the run itself go to err, so that out carries the job alone.
    CCliReporter(std::ostream& out, std::ostream& err, Format format, bool progressBar);
    ~CCliReporter() override;
    CCliReporter(const CCliReporter&) = delete;
    CCliReporter& operator=(const CCliReporter&) = delete;

    // For the bar on a terminal: the image's size in bytes (for bytes sent,
    // rate and time left) and the phase the job begins in.
    void SetImageSize(int64_t bytes);
    void SetFirstPhase(const std::string& phase);

    void OnUpgradeMessage(std::string text) override;
    void OnUpgradeProgress(int percent) override;
    void OnUpgradeResult(int result) override;

    // Before the job's start: the job is tracked for the history (recorder may
    // be null) and its result event carries the job's record.
    void BeginJob(CJobRecorder* recorder, CJobRecord record);
    void SetOutputs(const Outputs& outputs) { m_outputs = outputs; }
    // The start was refused: the tracked job ends as failed.
    void EndRefusedJob();

    // A line of the tool's own on err (not a status line of the job), kept clear of the bar.
    void ShowNote(const std::string& text);
    // A failure explained: its lines on err, or under Json an error event on out.
    void ShowError(const CCliError& error);
    // Runs on the worker thread when a failed result arrives, before the result
    // is shown, so that the failure's explanation comes before it.
    void SetBeforeFailedResult(std::function<void()> explain) { m_beforeFailedResult = std::move(explain); }

    // Blocks until the job's result has arrived; a job always delivers one.
    int WaitForResult();

    // The text shown for a status line: "\r\n" becomes a line break, and a line
    // without a break of its own gets one.
    static std::string TextLine(const std::string& text);
    // The JSON events of a status line (with its code) and of a job's end
    // (with the code of its failure), as every command writes them.
    static nlohmann::json MessageEvent(const std::string& text, bool english = false);
    static nlohmann::json ResultEvent(int result, const std::vector<std::string>& lines);
    // The bar line for a percentage, starting with a carriage return.
    static std::string BarLine(int percent);

private:
    void EraseBar();
    // The bar or phase line as it stands now, over whatever line was drawn.
    void DrawProgressLine();
    // On a terminal: shows the phase of a job that has been silent for a while, once a second.
    void RedrawWhileSilent();
    // The event to the log file and, in the JSON format, to out; false in the text format.
    bool WriteEvent(const nlohmann::json& event);

    std::ostream& m_out;
    std::ostream& m_err;
    const Format m_format;
    const bool m_bProgressBar;
    std::function<void()> m_beforeFailedResult;

    std::mutex m_mutex;
    std::condition_variable m_resultArrived;
    bool m_bBarShown = false;
    int m_nLastPercent = -1;
    bool m_bHaveResult = false;
    int m_nResult = 0;
    std::vector<std::string> m_lines;         // the job's status lines in order
    std::unique_ptr<CJobTracker> m_pTracker;  // set before the job starts
    Outputs m_outputs;
    CCliTerminalProgress m_progress;
    bool m_bStopTicker = false;
    std::condition_variable m_tickerStop;
    std::thread m_ticker;  // last: it uses everything above
};
