#include "cli/CCliError.h"

#include <nlohmann/json.hpp>

namespace {

constexpr const char* kProgramName = "trelliq-cli";

}  // namespace

CCliError::CCliError(std::string code, std::string text, std::vector<std::string> details)
    : m_strCode(std::move(code)), m_strText(std::move(text)), m_details(std::move(details))
{
}

std::string CCliError::TextLines() const
{
    std::string lines = std::string(kProgramName) + ": " + m_strText + "\n";
    for (const std::string& detail : m_details) {
        lines += "  " + detail + "\n";
    }
    return lines;
}

nlohmann::json CCliError::Event() const
{
    nlohmann::json event = {{"event", "error"}, {"code", m_strCode}, {"text", m_strText}};
    if (!m_details.empty()) {
        event["details"] = m_details;
    }
    return event;
}

std::string CCliError::JsonLine() const
{
    const nlohmann::json event = Event();
    // A path may hold any byte: such bytes become U+FFFD rather than breaking the line.
    return event.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace) + "\n";
}
