#include "CUdevRules.h"

#include <fnmatch.h>
#include <libudev.h>

#include <regex>
#include <sstream>

namespace {

// Matches on the device itself.
bool IsDeviceMatchKey(const std::string& name)
{
    return name == "SUBSYSTEM" || name == "KERNEL" || name == "ACTION" || name.rfind("ENV{", 0) == 0 ||
           name.rfind("ATTR{", 0) == 0;
}

// Matches that must all hold on one device of the chain: the device or one of its parents.
bool IsParentMatchKey(const std::string& name)
{
    return name == "SUBSYSTEMS" || name == "KERNELS" || name == "DRIVERS" || name.rfind("ATTRS{", 0) == 0;
}

bool IsAssignmentKey(const std::string& name)
{
    return name == "TAG" || name == "MODE" || name == "GROUP" || name == "OWNER" || name == "SYMLINK" ||
           name.rfind("ENV{", 0) == 0;
}

bool IsMatch(const CUdevRules::Key& key)
{
    return key.operation == "==" || key.operation == "!=";
}

std::string Argument(const std::string& name)
{
    const size_t open = name.find('{');
    return name.substr(open + 1, name.size() - open - 2);
}

// udev's value patterns: shell globs, alternatives separated by |.
bool ValueMatches(const char* actual, const std::string& pattern)
{
    if (actual == nullptr) {
        return false;
    }
    std::stringstream alternatives(pattern);
    std::string alternative;
    while (std::getline(alternatives, alternative, '|')) {
        if (fnmatch(alternative.c_str(), actual, 0) == 0) {
            return true;
        }
    }
    return false;
}

bool KeyHolds(const CUdevRules::Key& key, udev_device* device)
{
    const char* actual = nullptr;
    if (key.name == "SUBSYSTEM" || key.name == "SUBSYSTEMS") {
        actual = udev_device_get_subsystem(device);
    } else if (key.name == "KERNEL" || key.name == "KERNELS") {
        actual = udev_device_get_sysname(device);
    } else if (key.name == "DRIVERS") {
        actual = udev_device_get_driver(device);
    } else if (key.name == "ACTION") {
        actual = "add";
    } else if (key.name.rfind("ENV{", 0) == 0) {
        actual = udev_device_get_property_value(device, Argument(key.name).c_str());
    } else {
        actual = udev_device_get_sysattr_value(device, Argument(key.name).c_str());
    }
    const bool equal = ValueMatches(actual, key.value);
    return key.operation == "==" ? equal : !equal;
}

}  // namespace

std::optional<std::string> CUdevRules::Rule::Value(const std::string& name, const std::string& operation) const
{
    for (const Key& key : keys) {
        if (key.name == name && key.operation == operation) {
            return key.value;
        }
    }
    return std::nullopt;
}

std::optional<CUdevRules> CUdevRules::Parse(const std::string& text, std::string& error)
{
    static const std::regex keyPattern(R"re(\s*([A-Z_]+(?:\{[^}]+\})?)\s*(==|!=|\+=|-=|:=|=)\s*"([^"]*)"\s*(,|$))re");
    CUdevRules rules;
    std::istringstream lines(text);
    std::string line;
    int lineNumber = 0;
    while (std::getline(lines, line)) {
        ++lineNumber;
        const size_t first = line.find_first_not_of(" \t");
        if (first == std::string::npos || line[first] == '#') {
            continue;
        }
        if (line.back() == '\\') {
            error = "line " + std::to_string(lineNumber) + ": continued lines are not read here";
            return std::nullopt;
        }
        Rule rule;
        rule.lineNumber = lineNumber;
        auto position = line.cbegin() + static_cast<std::ptrdiff_t>(first);
        std::smatch match;
        while (position != line.cend()) {
            if (!std::regex_search(position, line.cend(), match, keyPattern, std::regex_constants::match_continuous)) {
                error = "line " + std::to_string(lineNumber) + ": not a key: " + std::string(position, line.cend());
                return std::nullopt;
            }
            Key key{match[1], match[2], match[3]};
            const bool known = IsMatch(key) ? IsDeviceMatchKey(key.name) || IsParentMatchKey(key.name)
                                            : IsAssignmentKey(key.name);
            if (!known) {
                error = "line " + std::to_string(lineNumber) + ": key not read here: " + key.name + key.operation;
                return std::nullopt;
            }
            rule.keys.push_back(std::move(key));
            position = match[0].second;
        }
        rules.m_rules.push_back(std::move(rule));
    }
    return rules;
}

bool CUdevRules::Matches(const Rule& rule, udev_device* device)
{
    std::vector<const Key*> parentKeys;
    for (const Key& key : rule.keys) {
        if (!IsMatch(key)) {
            continue;
        }
        if (IsParentMatchKey(key.name)) {
            parentKeys.push_back(&key);
        } else if (!KeyHolds(key, device)) {
            return false;
        }
    }
    if (parentKeys.empty()) {
        return true;
    }
    // The parent's memory belongs to the child: none of these is unreferenced.
    for (udev_device* candidate = device; candidate != nullptr; candidate = udev_device_get_parent(candidate)) {
        bool all = true;
        for (const Key* key : parentKeys) {
            all = all && KeyHolds(*key, candidate);
        }
        if (all) {
            return true;
        }
    }
    return false;
}

std::vector<const CUdevRules::Rule*> CUdevRules::RulesMatching(udev_device* device) const
{
    std::vector<const Rule*> matching;
    for (const Rule& rule : m_rules) {
        if (Matches(rule, device)) {
            matching.push_back(&rule);
        }
    }
    return matching;
}

bool CUdevRules::GivesToSeat(udev_device* device) const
{
    for (const Rule* rule : RulesMatching(device)) {
        for (const Key& key : rule->keys) {
            if (key.name == "TAG" && key.operation == "+=" && key.value == "uaccess") {
                return true;
            }
        }
    }
    return false;
}
