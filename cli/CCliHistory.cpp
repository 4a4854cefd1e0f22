/*
 * Prints the recorded jobs that match a query as text, JSON Lines or CSV. Run reads all matching
 * records before it writes the first one, so a history that cannot be read leaves an error line
 * and an exit status, with no half-finished listing on the output stream. A query that matches
 * nothing is still a success.
 */
#include "cli/CCliHistory.h"

#include <filesystem>
#include <vector>

#include "cli/CCliApp.h"

namespace {

constexpr const char* kProgramName = "trelliq-cli";
constexpr size_t kShownHashDigits = 12;

// Keeps a column visible when its field is empty, so that a line still splits into eight
// tab-separated fields.
std::string OrDash(const std::string& text)
{
    return text.empty() ? "-" : text;
}

}  // namespace

CCliHistory::CCliHistory(std::ostream& out, std::ostream& err) : m_out(out), m_err(err)
{
}

std::string CCliHistory::TextLine(const CJobRecord& record)
{
    const std::string state = record.error.empty() ? record.state : record.state + " " + record.error;
    const std::string port = !record.usbPort.empty() ? record.usbPort : record.interfacePath;
    return record.startTime + '\t' + state + '\t' + (record.station != 0 ? std::to_string(record.station) : "-") +
           '\t' + OrDash(record.link) + '\t' + OrDash(port) + '\t' + OrDash(record.productVersion) + '\t' +
           OrDash(record.imageName) + '\t' + OrDash(record.imageSha256.substr(0, kShownHashDigits)) + '\n';
}

int CCliHistory::Run(const std::string& path, const CJobHistory::Query& query, Format format)
{
    std::vector<CJobRecord> records;
    // No file yet means no job yet: reading does not make one.
    std::error_code error;
    // The error_code overload does not throw; a path that cannot be examined counts as absent and
    // gives an empty listing, for CSV the header alone.
    if (std::filesystem::exists(path, error)) {
        CJobHistory history;
        if (!history.Open(path)) {
            m_err << kProgramName << ": cannot read the job history: " << history.Error() << '\n' << std::flush;
            return CCliApp::kExitNotStarted;
        }
        records = history.Find(query);
        // Find returns just the records, so Error tells a failed read from a query that matched
        // nothing.
        if (!history.Error().empty()) {
            m_err << kProgramName << ": cannot read the job history: " << history.Error() << '\n' << std::flush;
            return CCliApp::kExitNotStarted;
        }
    }
    if (format == Format::Csv) {
        m_out << CJobRecord::CsvLine(CJobRecord::CsvHeader());
    }
    for (const CJobRecord& record : records) {
        switch (format) {
        case Format::Json:
            m_out << record.ToJson().dump(-1, ' ', false, nlohmann::json::error_handler_t::replace) << '\n';
            break;
        case Format::Csv:
            m_out << CJobRecord::CsvLine(record.CsvFields());
            break;
        case Format::Text:
            m_out << TextLine(record);
            break;
        }
    }
    m_out << std::flush;
    return CCliApp::kExitSuccess;
}
