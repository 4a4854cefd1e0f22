#include "cli/CCliTerminalProgress.h"

#include <algorithm>
#include <cmath>
#include <cstdio>

#include "engine/CNxUpgradeMessages.h"

namespace {

constexpr int kMaxPercent = 100;
constexpr double kBytesPerKiB = 1024.0;
constexpr double kBytesPerMiB = 1024.0 * 1024.0;
constexpr int kSecondsPerMinute = 60;

struct PhaseOfCode {
    const char* code;
    const char* phase;
};
// The phase a job is in after each status line, while it waits in silence.
constexpr PhaseOfCode kPhases[] = {
    {"version-info", "preparing the transfer"}, {"burn-firmware", "waiting for the product's boot loader"},
    {"upgrading", "sending the image"},         {"resend", "resending data"},
    {"burning", "burning the flash"},           {"flash-verifying", "verifying the flash"},
};
constexpr const char* kAfterLastBlock = "burning the flash";

}  // namespace

CCliTerminalProgress::CCliTerminalProgress(Clock::time_point start)
    : m_strPhase("reaching the product"), m_phaseStart(start), m_lastReport(start)
{
}

void CCliTerminalProgress::OnMessage(const std::string& text, Clock::time_point now)
{
    m_lastReport = now;
    const std::string code = CNxUpgradeMessages::CodeOf(text);
    for (const PhaseOfCode& entry : kPhases) {
        if (code == entry.code) {
            m_strPhase = entry.phase;
            m_phaseStart = now;
        }
    }
}

void CCliTerminalProgress::OnProgress(int percent, Clock::time_point now)
{
    m_lastReport = now;
    if (!m_bProgressSeen || percent < m_nDataStartPercent) {
        m_dataStart = now;
        m_nDataStartPercent = percent;
    }
    m_bProgressSeen = true;
    m_nPercent = std::clamp(percent, 0, kMaxPercent);
    if (m_nPercent == kMaxPercent) {
        // The last block is out; the product answers once its flash is written.
        m_strPhase = kAfterLastBlock;
        m_phaseStart = now;
    }
}

std::string CCliTerminalProgress::Bytes(double bytes)
{
    char text[32];
    if (bytes >= kBytesPerMiB) {
        std::snprintf(text, sizeof text, "%.1f MiB", bytes / kBytesPerMiB);
    } else {
        std::snprintf(text, sizeof text, "%.1f KiB", bytes / kBytesPerKiB);
    }
    return text;
}

std::string CCliTerminalProgress::BarText(int percent, int width)
{
    const int shown = std::clamp(percent, 0, kMaxPercent);
    const int filled = shown * width / kMaxPercent;
    std::string line = "[";
    line.append(static_cast<size_t>(filled), '#');
    line.append(static_cast<size_t>(width - filled), '.');
    line += "] ";
    const std::string number = std::to_string(shown);
    line.append(3 - number.size(), ' ');
    return line + number + "%";
}

std::string CCliTerminalProgress::BarText(int percent, int64_t sent, int64_t total, double rate, double secondsLeft)
{
    std::string line = BarText(percent, kShortBarWidth) + "  " + Bytes(static_cast<double>(sent)) + " of " +
                       Bytes(static_cast<double>(total));
    if (rate > 0) {
        const long left = std::lround(secondsLeft);
        char text[64];
        std::snprintf(text, sizeof text, "  %s/s  %ld:%02ld left", Bytes(rate).c_str(), left / kSecondsPerMinute,
                      left % kSecondsPerMinute);
        line += text;
    }
    return line;
}

std::string CCliTerminalProgress::Padded(const std::string& text) const
{
    std::string line = text.substr(0, kLineWidth);
    line.append(kLineWidth - line.size(), ' ');
    return "\r" + line;
}

std::string CCliTerminalProgress::Line(Clock::time_point now) const
{
    if (!m_bProgressSeen || IsSilent(now)) {
        const auto seconds = std::chrono::duration_cast<std::chrono::seconds>(now - m_phaseStart).count();
        return Padded(m_strPhase + " ... " + std::to_string(seconds) + " s");
    }
    if (m_nImageSize <= 0) {
        return Padded(BarText(m_nPercent));
    }
    const int64_t sent = m_nImageSize * m_nPercent / kMaxPercent;
    const double seconds = std::chrono::duration<double>(now - m_dataStart).count();
    const int64_t sentSinceStart = m_nImageSize * (m_nPercent - m_nDataStartPercent) / kMaxPercent;
    const double rate = seconds > 0 && sentSinceStart > 0 ? static_cast<double>(sentSinceStart) / seconds : 0.0;
    const double secondsLeft = rate > 0 ? static_cast<double>(m_nImageSize - sent) / rate : 0.0;
    return Padded(BarText(m_nPercent, sent, m_nImageSize, rate, secondsLeft));
}
