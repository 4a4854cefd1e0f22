#pragma once

#include <dirent.h>
#include <unistd.h>

#include <climits>
#include <cstdlib>
#include <map>
#include <string>
#include <vector>

// The process's open descriptors and what each one refers to, from /proc/self/fd.
inline std::map<int, std::string> OpenDescriptors()
{
    std::map<int, std::string> open;
    DIR* directory = opendir("/proc/self/fd");
    if (directory == nullptr) {
        return open;
    }
    const int own = dirfd(directory);
    while (const dirent* entry = readdir(directory)) {
        char* end = nullptr;
        const long number = std::strtol(entry->d_name, &end, 10);
        if (end == entry->d_name || *end != '\0' || number == own) {
            continue;
        }
        char target[PATH_MAX];
        const std::string link = std::string("/proc/self/fd/") + entry->d_name;
        const ssize_t size = readlink(link.c_str(), target, sizeof target - 1);
        open[static_cast<int>(number)] = size > 0 ? std::string(target, static_cast<size_t>(size)) : std::string();
    }
    closedir(directory);
    return open;
}

// The file a target names, whether or not it has been removed since.
inline std::string FileOf(const std::string& target)
{
    const std::string removed = " (deleted)";
    const bool gone = target.size() > removed.size() &&
                      target.compare(target.size() - removed.size(), removed.size(), removed) == 0;
    return gone ? target.substr(0, target.size() - removed.size()) : target;
}

// The descriptors of after that were not open on the same file in before, as "fd -> target". A
// descriptor whose file has been removed meanwhile (a pulled cable's line) is still the one it was.
inline std::vector<std::string> NewDescriptors(const std::map<int, std::string>& before,
                                               const std::map<int, std::string>& after)
{
    std::vector<std::string> added;
    for (const auto& [number, target] : after) {
        const auto was = before.find(number);
        if (was == before.end() || FileOf(was->second) != FileOf(target)) {
            added.push_back(std::to_string(number) + " -> " + target);
        }
    }
    return added;
}
