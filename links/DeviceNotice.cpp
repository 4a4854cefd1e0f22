#include "links/DeviceNotice.h"

#include <strings.h>

#include <algorithm>
#include <cctype>

std::string InterfaceClassOf(const std::string& devicePath)
{
    const size_t open = devicePath.find_last_of('{');
    const size_t close = devicePath.find_last_of('}');
    if (open == std::string::npos || close == std::string::npos || close < open) {
        return {};
    }
    // Classes are compared with the lower-case constants; a path may give them in capitals.
    std::string guid = devicePath.substr(open + 1, close - open - 1);
    std::transform(guid.begin(), guid.end(), guid.begin(),
                   [](unsigned char letter) { return static_cast<char>(std::tolower(letter)); });
    return guid;
}

bool SameDevicePath(const std::string& first, const std::string& second)
{
    return first.size() == second.size() && strcasecmp(first.c_str(), second.c_str()) == 0;
}
