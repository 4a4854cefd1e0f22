#include "cli/CCliReporter.h"

#include <algorithm>

#include <nlohmann/json.hpp>

namespace {

constexpr int kMaxPercent = 100;
constexpr size_t kEchoAllowance = 2;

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
}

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

std::string CCliReporter::BarLine(int percent)
{
    const int shown = std::clamp(percent, 0, kMaxPercent);
    const int filled = shown * kBarWidth / kMaxPercent;
    std::string line = "\r[";
    line.append(static_cast<size_t>(filled), '#');
    line.append(static_cast<size_t>(kBarWidth - filled), '.');
    line += "] ";
    const std::string number = std::to_string(shown);
    line.append(3 - number.size(), ' ');
    line += number + "%";
    return line;
}

void CCliReporter::EraseBar()
{
    if (m_bBarShown) {
        // The bar line has a fixed width: blanks over it (and over a "^C" the
        // terminal may have echoed after it), and the cursor back to its start.
        m_out << '\r' << std::string(BarLine(kMaxPercent).size() - 1 + kEchoAllowance, ' ') << '\r';
        m_bBarShown = false;
    }
}

void CCliReporter::OnUpgradeMessage(std::string text)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    if (m_format == Format::Json) {
        m_out << JsonLine({{"event", "message"}, {"text", text}}) << std::flush;
        return;
    }
    const bool barWasShown = m_bBarShown;
    EraseBar();
    m_out << TextLine(text);
    if (barWasShown) {
        m_out << BarLine(m_nBarPercent);
        m_bBarShown = true;
    }
    m_out << std::flush;
}

void CCliReporter::ShowNote(const std::string& text)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    const bool barWasShown = m_bBarShown;
    EraseBar();
    m_out << std::flush;
    m_err << text << '\n' << std::flush;
    if (barWasShown) {
        m_out << BarLine(m_nBarPercent) << std::flush;
        m_bBarShown = true;
    }
}

void CCliReporter::OnUpgradeProgress(int percent)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    if (m_format == Format::Json) {
        m_out << JsonLine({{"event", "progress"}, {"percent", percent}}) << std::flush;
        return;
    }
    // A fast link reports after every small write: a percentage already shown is not shown again.
    if (percent == m_nLastTextPercent) {
        return;
    }
    m_nLastTextPercent = percent;
    if (m_bProgressBar) {
        m_nBarPercent = percent;
        m_out << BarLine(percent) << std::flush;
        m_bBarShown = true;
        return;
    }
    m_out << "progress " << percent << "%\n" << std::flush;
}

void CCliReporter::OnUpgradeResult(int result)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    if (m_format == Format::Json) {
        m_out << JsonLine({{"event", "result"}, {"result", result}}) << std::flush;
    } else {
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
    m_resultArrived.wait(lock, [this] { return m_bHaveResult; });
    return m_nResult;
}
