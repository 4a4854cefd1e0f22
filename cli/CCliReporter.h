#pragma once

#include <condition_variable>
#include <mutex>
#include <ostream>
#include <string>

#include "engine/CNxUpgradeCallback.h"

// Shows one job on a stream, as text or as JSON lines, and hands its result to
// the thread that waits for it. The engine calls in from its worker thread
// (and from the starting thread for a refused start), so every write is under
// one lock.
class CCliReporter : public CNxUpgradeCallback {
public:
    enum class Format { Text, Json };

    static constexpr int kBarWidth = 40;

    // progressBar: redraw one bar line (a terminal); otherwise a "progress N%" line per report.
    // Notes about the run itself go to err, so that out carries the job alone.
    CCliReporter(std::ostream& out, std::ostream& err, Format format, bool progressBar);

    void OnUpgradeMessage(std::string text) override;
    void OnUpgradeProgress(int percent) override;
    void OnUpgradeResult(int result) override;

    // A line of the tool's own on err (not a status line of the job), kept clear of the bar.
    void ShowNote(const std::string& text);

    // Blocks until the job's result has arrived; a job always delivers one.
    int WaitForResult();

    // The text shown for a status line: "\r\n" becomes a line break, and a line
    // without a break of its own gets one.
    static std::string TextLine(const std::string& text);
    // The bar line for a percentage, starting with a carriage return.
    static std::string BarLine(int percent);

private:
    void EraseBar();

    std::ostream& m_out;
    std::ostream& m_err;
    const Format m_format;
    const bool m_bProgressBar;

    std::mutex m_mutex;
    std::condition_variable m_resultArrived;
    bool m_bBarShown = false;
    int m_nBarPercent = 0;
    int m_nLastTextPercent = -1;
    bool m_bHaveResult = false;
    int m_nResult = 0;
};
