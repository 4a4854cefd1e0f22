#include "jobs/CJobRecord.h"

#include <chrono>
#include <ctime>

#include "engine/CNxUpgradeUtil.h"

namespace {

std::string JoinedMessages(const std::vector<std::string>& messages)
{
    // A spreadsheet cell keeps the lines as lines.
    std::string joined;
    for (const std::string& message : messages) {
        std::string line = message;
        while (!line.empty() && (line.back() == '\n' || line.back() == '\r')) {
            line.pop_back();
        }
        if (!joined.empty()) {
            joined += '\n';
        }
        joined += line;
    }
    return joined;
}

}  // namespace

int CJobRecord::Result() const
{
    if (state == kStateOk) {
        return 1;
    }
    if (state == kStateFailed) {
        return 0;
    }
    return -1;
}

nlohmann::json CJobRecord::ToJson() const
{
    nlohmann::json object = {
        {"start", startTime},
        {"host", host},
        {"programVersion", programVersion},
        {"link", link},
        {"interfacePath", interfacePath},
        {"usbPort", usbPort},
        {"serialNumber", serialNumber},
        {"productVersion", productVersion},
        {"jobKind", jobKind},
        {"imagePath", imagePath},
        {"imageName", imageName},
        {"imageSize", imageSize},
        {"imageSha256", imageSha256},
        {"state", state},
        {"messages", messages},
    };
    if (id != 0) {
        object["id"] = id;
    }
    if (!endTime.empty()) {
        object["end"] = endTime;
        object["durationMs"] = durationMs;
        object["result"] = Result();
    }
    if (station != 0) {
        object["station"] = station;
    }
    if (!error.empty()) {
        object["error"] = error;
    }
    return object;
}

std::vector<std::string> CJobRecord::CsvHeader()
{
    return {"id",      "start",     "end",           "durationMs", "host",         "programVersion",
            "station", "link",      "interfacePath", "usbPort",    "serialNumber", "productVersion",
            "jobKind", "imagePath", "imageName",     "imageSize",  "imageSha256",  "state",
            "error",   "messages"};
}

std::vector<std::string> CJobRecord::CsvFields() const
{
    return {std::to_string(id),
            startTime,
            endTime,
            endTime.empty() ? std::string() : std::to_string(durationMs),
            host,
            programVersion,
            station != 0 ? std::to_string(station) : std::string(),
            link,
            interfacePath,
            usbPort,
            serialNumber,
            productVersion,
            jobKind,
            imagePath,
            imageName,
            std::to_string(imageSize),
            imageSha256,
            state,
            error,
            JoinedMessages(messages)};
}

std::string CJobRecord::CsvLine(const std::vector<std::string>& fields)
{
    std::string line;
    for (size_t i = 0; i < fields.size(); ++i) {
        if (i > 0) {
            line += ',';
        }
        const std::string& field = fields[i];
        if (field.find_first_of(",\"\r\n") == std::string::npos) {
            line += field;
            continue;
        }
        line += '"';
        for (char c : field) {
            if (c == '"') {
                line += '"';
            }
            line += c;
        }
        line += '"';
    }
    return line + "\r\n";
}

std::string CJobRecord::NowUtc()
{
    // The calendar of the standard library: no C library call that one system lacks.
    using namespace std::chrono;
    const auto now = floor<milliseconds>(system_clock::now());
    const auto day = floor<days>(now);
    const year_month_day date{day};
    const hh_mm_ss<milliseconds> time{now - day};
    char text[32];
    std::snprintf(text, sizeof text, "%04d-%02u-%02uT%02d:%02d:%02d.%03dZ", static_cast<int>(date.year()),
                  static_cast<unsigned>(date.month()), static_cast<unsigned>(date.day()),
                  static_cast<int>(time.hours().count()), static_cast<int>(time.minutes().count()),
                  static_cast<int>(time.seconds().count()), static_cast<int>(time.subseconds().count()));
    return text;
}

std::string CJobRecord::JobKindName(int jobKind)
{
    switch (jobKind) {
    case CNxUpgradeUtil::kJobApp:
        return "app";
    case CNxUpgradeUtil::kJobLoader:
        return "loader";
    case CNxUpgradeUtil::kJobBios:
        return "bios";
    case CNxUpgradeUtil::kJobCommand:
        return "command";
    default:
        return std::to_string(jobKind);
    }
}
