/*
 * Finds the processes that have a given device node open by walking the numbered directories under
 * /proc and comparing their descriptor links with the node's real path. Describe resolves the path
 * once, then asks HoldsPath about each process and CommandName about those that match. A directory
 * that cannot be opened counts as holding nothing, so the answer covers what this user may see.
 */
#include "links/CNxLinuxPortHolders.h"

#include <dirent.h>
#include <unistd.h>

#include <cctype>
#include <climits>
#include <cstdlib>
#include <fstream>
#include <string>

namespace {

constexpr const char* kProcDirectory = "/proc";

bool IsNumber(const char* text)
{
    if (*text == '\0') {
        return false;
    }
    for (; *text != '\0'; ++text) {
        if (std::isdigit(static_cast<unsigned char>(*text)) == 0) {
            return false;
        }
    }
    return true;
}

// The links under /proc name the real node, so a symbolic link to a port must be resolved before
// comparing. A path that cannot be resolved is used as given.
std::string ResolvedPath(const std::string& path)
{
    char resolved[PATH_MAX];
    return ::realpath(path.c_str(), resolved) != nullptr ? std::string(resolved) : path;
}

bool HoldsPath(const std::string& pid, const std::string& target)
{
    const std::string fdDirectory = std::string(kProcDirectory) + "/" + pid + "/fd";
    DIR* directory = ::opendir(fdDirectory.c_str());
    if (directory == nullptr) {
        return false;
    }
    bool holds = false;
    while (const dirent* entry = ::readdir(directory)) {
        if (!IsNumber(entry->d_name)) {
            continue;
        }
        const std::string link = fdDirectory + "/" + entry->d_name;
        char buffer[PATH_MAX];
        const ssize_t length = ::readlink(link.c_str(), buffer, sizeof(buffer) - 1);
        // readlink adds no terminator, so the comparison takes the length it returned. The whole
        // text must match: /dev/ttyUSB1 does not match /dev/ttyUSB10.
        if (length > 0 && target.compare(0, std::string::npos, buffer, static_cast<size_t>(length)) == 0) {
            holds = true;
            break;
        }
    }
    ::closedir(directory);
    return holds;
}

std::string CommandName(const std::string& pid)
{
    std::ifstream comm(std::string(kProcDirectory) + "/" + pid + "/comm");
    std::string name;
    std::getline(comm, name);
    // The process may have ended since its descriptors were read, which leaves the name empty.
    return name.empty() ? "a program" : name;
}

}  // namespace

std::string CNxLinuxPortHolders::Describe(const std::string& path)
{
    const std::string target = ResolvedPath(path);
    DIR* proc = ::opendir(kProcDirectory);
    if (proc == nullptr) {
        return {};
    }
    std::string holders;
    while (const dirent* entry = ::readdir(proc)) {
        if (!IsNumber(entry->d_name) || !HoldsPath(entry->d_name, target)) {
            continue;
        }
        holders += (holders.empty() ? "" : ", ") + CommandName(entry->d_name) + " (pid " + entry->d_name + ")";
    }
    ::closedir(proc);
    return holders;
}
