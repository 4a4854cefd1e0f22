#pragma once

#include <string>
#include <vector>

#include <nlohmann/json.hpp>

// One failure as trelliq-cli tells it: a stable code for scripts, one line of
// English that names the thing, the system's reason and what to do, and any
// lines that go with it (the products to choose from). As text it goes to
// standard error; under --json it is an "error" event on standard output.
class CCliError {
public:
    CCliError() = default;
    CCliError(std::string code, std::string text, std::vector<std::string> details = {});

    const std::string& Code() const { return m_strCode; }
    const std::string& Text() const { return m_strText; }
    const std::vector<std::string>& Details() const { return m_details; }

    // "trelliq-cli: TEXT\n", then each detail on a line of its own, indented.
    std::string TextLines() const;
    // {"event":"error","code":CODE,"text":TEXT}, with "details" when there are
    // any: the error event itself, for the --log-file too.
    nlohmann::json Event() const;
    // The event as one line, with its line break.
    std::string JsonLine() const;

private:
    std::string m_strCode;
    std::string m_strText;
    std::vector<std::string> m_details;
};
