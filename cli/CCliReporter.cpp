/*
 * Shows one job as it runs, as text with an optional progress bar or as one JSON object a line,
 * and hands its result to a waiting thread. The engine's callbacks write under m_mutex, which also
 * keeps the redrawing thread from mixing its output with theirs. Each event goes to the event log,
 * if there is one, whichever format is shown. BeginJob belongs before the engine's start, because
 * the callbacks read m_pTracker without the lock.
 */
#include "cli/CCliReporter.h"

#include <algorithm>

#include <nlohmann/json.hpp>

#include "cli/CCliEventLog.h"
#include "engine/CNxUpgradeMessages.h"

namespace {

constexpr int kMaxPercent = 100;
constexpr size_t kEchoAllowance = 2;
// How often a silent job's phase line is redrawn, its seconds counting up.
constexpr std::chrono::seconds kSilentRedraw{1};

// Status texts are UTF-8, but a version text comes from the product and may
// hold any byte: such bytes become U+FFFD rather than breaking the line.
std::string JsonLine(const nlohmann::json& object)
{
    return object.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace) + "\n";
}

}  // namespace

CCliReporter::CCliReporter(std::ostream& out, std::ostream& err, Format format, bool progressBar)
    : m_out(out), m_err(err), m_format(format), m_bProgressBar(progressBar)
{
    // Started in the constructor's body, when the members the thread uses have been constructed.
    if (m_bProgressBar && m_format == Format::Text) {
        m_ticker = std::thread(&CCliReporter::RedrawWhileSilent, this);
    }
}

CCliReporter::~CCliReporter()
{
    {
        // Set under the mutex, so the change cannot fall between the ticker's test of the flag and
        // its wait, where the wake-up would be lost.
        std::lock_guard<std::mutex> lock(m_mutex);
        m_bStopTicker = true;
    }
    m_tickerStop.notify_all();
    if (m_ticker.joinable()) {
        m_ticker.join();
    }
}

void CCliReporter::SetImageSize(int64_t bytes)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    m_progress.SetImageSize(bytes);
}

void CCliReporter::SetFirstPhase(const std::string& phase)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    m_progress.SetFirstPhase(phase);
}

void CCliReporter::RedrawWhileSilent()
{
    std::unique_lock<std::mutex> lock(m_mutex);
    // wait_for gives false after each second without a stop, and the lock is held again while the
    // line is drawn. A result does not wake this thread; it is noticed at the next tick, before
    // any drawing, so the bar does not come back once erased.
    while (!m_tickerStop.wait_for(lock, kSilentRedraw, [this] { return m_bStopTicker || m_bHaveResult; })) {
        if (m_progress.IsSilent(CCliTerminalProgress::Clock::now())) {
            DrawProgressLine();
        }
    }
}

// Called with m_mutex held.
void CCliReporter::DrawProgressLine()
{
    m_out << m_progress.Line(CCliTerminalProgress::Clock::now()) << std::flush;
    m_bBarShown = true;
}

// Turns CR LF into LF and makes sure the text ends in a line feed: "a\r\nb" becomes "a\nb\n", and
// an empty text becomes one blank line. A CR on its own is kept.
std::string CCliReporter::TextLine(const std::string& text)
{
    std::string line;
    line.reserve(text.size() + 1);
    for (size_t i = 0; i < text.size(); ++i) {
        if (text[i] == '\r' && i + 1 < text.size() && text[i + 1] == '\n') {
            continue;
        }
        line += text[i];
    }
    if (line.empty() || line.back() != '\n') {
        line += '\n';
    }
    return line;
}

nlohmann::json CCliReporter::MessageEvent(const std::string& text, bool english)
{
    nlohmann::json object = {{"event", "message"}, {"text", english ? CNxUpgradeMessages::English(text) : text}};
    // The code is looked up from the text as it came, not from its English form.
    const std::string code = CNxUpgradeMessages::CodeOf(text);
    if (!code.empty()) {
        object["code"] = code;
    }
    return object;
}

nlohmann::json CCliReporter::ResultEvent(int result, const std::vector<std::string>& lines)
{
    nlohmann::json object = {{"event", "result"}, {"result", result}};
    const std::string error = CNxUpgradeMessages::FailureCode(lines, result);
    if (!error.empty()) {
        object["error"] = error;
    }
    return object;
}

std::string CCliReporter::BarLine(int percent)
{
    return "\r" + CCliTerminalProgress::BarText(percent);
}

// True means that the JSON line was the whole output; on false the caller goes on to write its
// text form. The caller holds m_mutex.
bool CCliReporter::WriteEvent(const nlohmann::json& event)
{
    if (m_outputs.eventLog != nullptr) {
        m_outputs.eventLog->Write(event);
    }
    if (m_format != Format::Json) {
        return false;
    }
    m_out << JsonLine(event) << std::flush;
    return true;
}

void CCliReporter::EraseBar()
{
    if (m_bBarShown) {
        // The bar line has a fixed width: blanks over it (and over a "^C" the
        // terminal may have echoed after it), and the cursor back to its start.
        m_out << '\r' << std::string(CCliTerminalProgress::kLineWidth + kEchoAllowance, ' ') << '\r';
        m_bBarShown = false;
    }
}

void CCliReporter::OnUpgradeMessage(std::string text)
{
    if (m_pTracker) {
        m_pTracker->OnUpgradeMessage(text);
    }
    std::lock_guard<std::mutex> lock(m_mutex);
    // Kept for the result, whose failure code is worked out from all the lines.
    m_lines.push_back(text);
    if (WriteEvent(MessageEvent(text, m_outputs.english))) {
        return;
    }
    m_progress.OnMessage(text, CCliTerminalProgress::Clock::now());
    // A bar on the screen is wiped, the message takes its line, and the bar is drawn again below
    // it.
    const bool barWasShown = m_bBarShown;
    EraseBar();
    m_out << TextLine(m_outputs.english ? CNxUpgradeMessages::English(text) : text);
    if (barWasShown) {
        DrawProgressLine();
    }
    m_out << std::flush;
}

void CCliReporter::ShowNote(const std::string& text)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    const bool barWasShown = m_bBarShown;
    EraseBar();
    // The two streams are flushed separately, so the wiped bar must reach the terminal before the
    // note does.
    m_out << std::flush;
    m_err << text << '\n' << std::flush;
    if (barWasShown) {
        DrawProgressLine();
    }
}

void CCliReporter::ShowError(const CCliError& error)
{
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        if (WriteEvent(error.Event())) {
            return;
        }
    }
    std::string lines = error.TextLines();
    // ShowNote adds a line feed of its own, so the last character is dropped; TextLines must not
    // be empty here.
    lines.pop_back();
    ShowNote(lines);
}

void CCliReporter::OnUpgradeProgress(int percent)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    // A fast link reports after every small write: a percentage already shown is not shown again.
    if (percent == m_nLastPercent) {
        return;
    }
    m_nLastPercent = percent;
    if (WriteEvent({{"event", "progress"}, {"percent", percent}})) {
        return;
    }
    if (m_bProgressBar) {
        m_progress.OnProgress(percent, CCliTerminalProgress::Clock::now());
        DrawProgressLine();
        return;
    }
    m_out << "progress " << percent << "%\n" << std::flush;
}

void CCliReporter::BeginJob(CJobRecorder* recorder, CJobRecord record)
{
    m_pTracker = std::make_unique<CJobTracker>(recorder, nullptr);
    m_pTracker->Begin(std::move(record));
}

void CCliReporter::EndRefusedJob()
{
    if (m_pTracker) {
        m_pTracker->Refused();
    }
}

void CCliReporter::OnUpgradeResult(int result)
{
    // Runs before the lock is taken, because the hook may call ShowError, which locks m_mutex
    // itself. It also puts the explanation ahead of the result.
    if (result != 1 && m_beforeFailedResult) {
        m_beforeFailedResult();
    }
    if (m_pTracker) {
        // The tracker takes the result first, so that the record read below already includes it.
        m_pTracker->OnUpgradeResult(result);
    }
    std::lock_guard<std::mutex> lock(m_mutex);
    nlohmann::json object = ResultEvent(result, m_lines);
    // With a tracker the event carries the record's fields, and "event" and "result" are set on
    // top of them; without one the plain result event stays.
    if (m_pTracker) {
        object = m_pTracker->Record().ToJson();
        object["event"] = "result";
        object["result"] = result;
    }
    if (!WriteEvent(object)) {
        // The last status line tells the outcome; the bar has done its work.
        EraseBar();
        m_out << std::flush;
    }
    m_nResult = result;
    m_bHaveResult = true;
    // Notified under the lock: the waiter may destroy this reporter as soon as it wakes.
    m_resultArrived.notify_all();
}

int CCliReporter::WaitForResult()
{
    std::unique_lock<std::mutex> lock(m_mutex);
    // The predicate lets a result that came before this call return at once. The flag is not
    // cleared afterwards, so a reporter serves one job.
    m_resultArrived.wait(lock, [this] { return m_bHaveResult; });
    return m_nResult;
}
