#pragma once

#include <chrono>
#include <cstdint>
#include <string>

// What the progress line on a terminal says: while blocks go out, the bar
// with the percentage, the bytes sent of the image, the rate and the time
// left; once the job has been silent for a moment (probing, the version read,
// burning, verifying, a restart), which phase it is in and for how long. The
// phase comes from the last status line, the time from the last report.
class CCliTerminalProgress {
public:
    using Clock = std::chrono::steady_clock;

    static constexpr int kBarWidth = 40;
    // The bar beside the bytes, rate and time left, so that the line fits.
    static constexpr int kShortBarWidth = 20;
    // Every line is this wide, so that one overwrites the other whole.
    static constexpr size_t kLineWidth = 79;
    // Silence for this long shows the phase in place of the bar.
    static constexpr std::chrono::seconds kSilentAfter{1};

    explicit CCliTerminalProgress(Clock::time_point start = Clock::now());

    // The bytes the image holds; 0 leaves the bytes, rate and time left out.
    void SetImageSize(int64_t bytes) { m_nImageSize = bytes; }
    // The phase before the job's first status line ("probing the boot loader at 9600 baud").
    void SetFirstPhase(std::string phase) { m_strPhase = std::move(phase); }

    void OnMessage(const std::string& text, Clock::time_point now);
    void OnProgress(int percent, Clock::time_point now);

    // Whether nothing has been reported for kSilentAfter.
    bool IsSilent(Clock::time_point now) const { return now - m_lastReport >= kSilentAfter; }
    // The line to draw now, starting with a carriage return, kLineWidth wide:
    // the phase when silent (or before any progress), else the bar.
    std::string Line(Clock::time_point now) const;

    // The bar for percent, alone or with bytes sent, rate (bytes a second) and seconds left.
    static std::string BarText(int percent, int width = kBarWidth);
    static std::string BarText(int percent, int64_t sent, int64_t total, double rate, double secondsLeft);
    // 65000 -> "63.5 KiB", 20000000 -> "19.1 MiB".
    static std::string Bytes(double bytes);

private:
    std::string Padded(const std::string& text) const;

    int64_t m_nImageSize = 0;
    std::string m_strPhase;
    Clock::time_point m_phaseStart;
    Clock::time_point m_lastReport;
    bool m_bProgressSeen = false;
    int m_nPercent = 0;
    // Where the rate is measured from: the first report of the data phase.
    Clock::time_point m_dataStart;
    int m_nDataStartPercent = 0;
};
