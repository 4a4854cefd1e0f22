#include "cli/CCliStationReporter.h"

#include <nlohmann/json.hpp>

#include "cli/CCliEventLog.h"
#include "cli/CCliReporter.h"
#include "engine/CNxUpgradeMessages.h"

namespace {

constexpr const char* kConnectedText = "USB已连接";
constexpr const char* kFreedText = "USB未连接";
constexpr const char* kConnectedEnglish = "USB connected";
constexpr const char* kFreedEnglish = "USB not connected";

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

bool CCliStationReporter::WriteEvent(nlohmann::json event)
{
    event["station"] = ShownNumber();
    if (m_outputs.eventLog != nullptr) {
        m_outputs.eventLog->Write(event);
    }
    if (m_format != Format::Json) {
        return false;
    }
    m_out << JsonLine(event) << std::flush;
    return true;
}

void CCliStationReporter::OnUpgradeMessage(std::string text)
{
    if (m_pTracker) {
        m_pTracker->OnUpgradeMessage(text);
    }
    std::lock_guard<std::mutex> lock(m_outMutex);
    m_lines.push_back(text);
    if (WriteEvent(CCliReporter::MessageEvent(text, m_outputs.english))) {
        return;
    }
    m_out << PrefixedLines(ShownNumber(), m_outputs.english ? CNxUpgradeMessages::English(text) : text) << std::flush;
}

void CCliStationReporter::OnUpgradeProgress(int percent)
{
    std::lock_guard<std::mutex> lock(m_outMutex);
    // A high-speed job reports after every write: one line per figure is enough.
    if (percent == m_nLastPercent) {
        return;
    }
    m_nLastPercent = percent;
    if (WriteEvent({{"event", "progress"}, {"percent", percent}})) {
        return;
    }
    m_out << "[" << ShownNumber() << "] progress " << percent << "%\n" << std::flush;
}

void CCliStationReporter::BeginJob(CJobRecorder* recorder, CJobRecord record)
{
    record.station = ShownNumber();
    m_pTracker = std::make_unique<CJobTracker>(recorder, nullptr);
    m_pTracker->Begin(std::move(record));
}

void CCliStationReporter::EndRefusedJob()
{
    if (m_pTracker) {
        m_pTracker->Refused();
    }
    std::lock_guard<std::mutex> lock(m_outMutex);
    m_lines.clear();
}

void CCliStationReporter::OnUpgradeResult(int result)
{
    if (m_pTracker) {
        m_pTracker->OnUpgradeResult(result);
    }
    {
        std::lock_guard<std::mutex> lock(m_outMutex);
        nlohmann::json object = CCliReporter::ResultEvent(result, m_lines);
        if (m_pTracker) {
            object = m_pTracker->Record().ToJson();
            object["event"] = "result";
            object["result"] = result;
        }
        WriteEvent(std::move(object));
        // The next job starts its figures and its lines afresh.
        m_nLastPercent = -1;
        m_lines.clear();
    }
    if (m_onResult) {
        m_onResult(m_nStation, result);
    }
}

void CCliStationReporter::ShowConnected(const std::string& devicePath)
{
    std::lock_guard<std::mutex> lock(m_outMutex);
    if (WriteEvent({{"event", "connected"}, {"device", devicePath}})) {
        return;
    }
    m_out << "[" << ShownNumber() << "] " << (m_outputs.english ? kConnectedEnglish : kConnectedText) << ' '
          << devicePath << '\n'
          << std::flush;
}

void CCliStationReporter::ShowFreed()
{
    std::lock_guard<std::mutex> lock(m_outMutex);
    if (WriteEvent({{"event", "disconnected"}})) {
        return;
    }
    m_out << "[" << ShownNumber() << "] " << (m_outputs.english ? kFreedEnglish : kFreedText) << '\n' << std::flush;
}

void CCliStationReporter::ShowNote(const std::string& text)
{
    std::lock_guard<std::mutex> lock(m_outMutex);
    if (WriteEvent({{"event", "note"}, {"text", text}})) {
        return;
    }
    m_out << PrefixedLines(ShownNumber(), text) << std::flush;
}
