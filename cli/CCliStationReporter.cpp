#include "cli/CCliStationReporter.h"

#include <nlohmann/json.hpp>

#include "cli/CCliReporter.h"

namespace {

constexpr const char* kConnectedText = "USB已连接";
constexpr const char* kFreedText = "USB未连接";

std::string JsonLine(const nlohmann::json& object)
{
    // A version text from the product may hold any byte: such bytes become U+FFFD.
    return object.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace) + "\n";
}

}  // namespace

CCliStationReporter::CCliStationReporter(int station, std::ostream& out, std::mutex& outMutex, Format format,
                                         ResultHandler onResult)
    : m_nStation(station), m_out(out), m_outMutex(outMutex), m_format(format), m_onResult(std::move(onResult))
{
}

std::string CCliStationReporter::PrefixedLines(int shownNumber, const std::string& text)
{
    const std::string prefix = "[" + std::to_string(shownNumber) + "] ";
    const std::string lines = CCliReporter::TextLine(text);
    std::string shown;
    size_t start = 0;
    while (start < lines.size()) {
        const size_t end = lines.find('\n', start);
        shown += prefix;
        shown.append(lines, start, end - start + 1);
        start = end + 1;
    }
    return shown;
}

void CCliStationReporter::WriteJson(const std::string& event, const std::string& key, const std::string& value)
{
    nlohmann::json object = {{"event", event}, {"station", ShownNumber()}};
    if (!key.empty()) {
        object[key] = value;
    }
    m_out << JsonLine(object) << std::flush;
}

void CCliStationReporter::OnUpgradeMessage(std::string text)
{
    std::lock_guard<std::mutex> lock(m_outMutex);
    if (m_format == Format::Json) {
        WriteJson("message", "text", text);
        return;
    }
    m_out << PrefixedLines(ShownNumber(), text) << std::flush;
}

void CCliStationReporter::OnUpgradeProgress(int percent)
{
    std::lock_guard<std::mutex> lock(m_outMutex);
    // A high-speed job reports after every write: one line per figure is enough.
    if (percent == m_nLastPercent) {
        return;
    }
    m_nLastPercent = percent;
    if (m_format == Format::Json) {
        m_out << JsonLine({{"event", "progress"}, {"percent", percent}, {"station", ShownNumber()}}) << std::flush;
        return;
    }
    m_out << "[" << ShownNumber() << "] progress " << percent << "%\n" << std::flush;
}

void CCliStationReporter::OnUpgradeResult(int result)
{
    {
        std::lock_guard<std::mutex> lock(m_outMutex);
        if (m_format == Format::Json) {
            m_out << JsonLine({{"event", "result"}, {"result", result}, {"station", ShownNumber()}}) << std::flush;
        }
        // The next job starts its figures afresh.
        m_nLastPercent = -1;
    }
    if (m_onResult) {
        m_onResult(m_nStation, result);
    }
}

void CCliStationReporter::ShowConnected(const std::string& devicePath)
{
    std::lock_guard<std::mutex> lock(m_outMutex);
    if (m_format == Format::Json) {
        WriteJson("connected", "device", devicePath);
        return;
    }
    m_out << "[" << ShownNumber() << "] " << kConnectedText << ' ' << devicePath << '\n' << std::flush;
}

void CCliStationReporter::ShowFreed()
{
    std::lock_guard<std::mutex> lock(m_outMutex);
    if (m_format == Format::Json) {
        WriteJson("disconnected", "", "");
        return;
    }
    m_out << "[" << ShownNumber() << "] " << kFreedText << '\n' << std::flush;
}

void CCliStationReporter::ShowNote(const std::string& text)
{
    std::lock_guard<std::mutex> lock(m_outMutex);
    if (m_format == Format::Json) {
        WriteJson("note", "text", text);
        return;
    }
    m_out << PrefixedLines(ShownNumber(), text) << std::flush;
}
