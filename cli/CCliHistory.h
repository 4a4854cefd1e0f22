#pragma once

#include <ostream>
#include <string>

#include "jobs/CJobHistory.h"

// `trelliq-cli history`: the recorded jobs, newest first, as text for a
// person, JSON Lines with the result event's field names, or CSV with a
// header for a spreadsheet.
class CCliHistory {
public:
    enum class Format { Text, Json, Csv };

    CCliHistory(std::ostream& out, std::ostream& err);

    // The exit status: 0, or 2 when the history cannot be read.
    int Run(const std::string& path, const CJobHistory::Query& query, Format format);

    // The text line of a record: start, state and failure, station, link, port, version, image.
    static std::string TextLine(const CJobRecord& record);

private:
    std::ostream& m_out;
    std::ostream& m_err;
};
