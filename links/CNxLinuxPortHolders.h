#pragma once

#include <string>

// Which programs hold a device node open, as /proc tells it: every process
// whose descriptors this user may read. Used to name the holder of a busy port.
class CNxLinuxPortHolders {
public:
    // "minicom (pid 812), screen (pid 977)"; empty when none can be seen.
    static std::string Describe(const std::string& path);
};
