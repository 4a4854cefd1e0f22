#include "links/DeviceNotice.h"

#include <strings.h>

std::string InterfaceClassOf(const std::string& devicePath)
{
    const size_t open = devicePath.find_last_of('{');
    const size_t close = devicePath.find_last_of('}');
    if (open == std::string::npos || close == std::string::npos || close < open) {
        return {};
    }
    return devicePath.substr(open + 1, close - open - 1);
}

bool SameDevicePath(const std::string& first, const std::string& second)
{
    return first.size() == second.size() && strcasecmp(first.c_str(), second.c_str()) == 0;
}
