#include "engine/CNxFirmwareFile.h"

#include <climits>
#include <cstring>
#include <unistd.h>

namespace {

std::string OwnProgramPath()
{
    char path[PATH_MAX];
    const ssize_t length = readlink("/proc/self/exe", path, sizeof(path) - 1);
    if (length <= 0) {
        return {};
    }
    return std::string(path, static_cast<size_t>(length));
}

}  // namespace

CNxFirmwareFile::~CNxFirmwareFile()
{
    Close();
}

int CNxFirmwareFile::Open(const std::string& path)
{
    return path.empty() ? OpenEmbedded() : OpenFile(path);
}

int CNxFirmwareFile::OpenFile(const std::string& path)
{
    if (m_bOpen) {
        return 1;
    }
    m_strPath = path;
    const size_t slash = path.find_last_of('/');
    m_strName = slash == std::string::npos ? path : path.substr(slash + 1);
    m_strLabel = m_strName + "\r\n";

    // Read-only: the tool never writes an image, and a write-protected image must upgrade.
    m_pFile = std::fopen(path.c_str(), "rb");
    if (m_pFile == nullptr) {
        return 0;
    }
    if (std::fseek(m_pFile, 0, SEEK_END) != 0) {
        Close();
        return 0;
    }
    const long size = std::ftell(m_pFile);
    if (size < 0 || size > INT_MAX) {
        std::fclose(m_pFile);
        m_pFile = nullptr;
        return 0;
    }
    std::rewind(m_pFile);
    m_nSize = static_cast<int>(size);
    m_bOpen = 1;
    return 1;
}

int CNxFirmwareFile::OpenEmbedded()
{
    if (m_bOpen) {
        return 1;
    }
    m_strPath = m_strProgramPath.empty() ? OwnProgramPath() : m_strProgramPath;
    if (m_strPath.empty()) {
        return 0;
    }
    FILE* file = std::fopen(m_strPath.c_str(), "rb");
    if (file == nullptr) {
        return 0;
    }
    uint8_t tail[8];
    long fileSize = -1;
    if (std::fseek(file, 0, SEEK_END) == 0) {
        fileSize = std::ftell(file);
    }
    if (fileSize < kTrailerSize || std::fseek(file, -8, SEEK_END) != 0
        || std::fread(tail, 1, sizeof(tail), file) != sizeof(tail)
        || std::memcmp(tail, kMarker, sizeof(kMarker)) != 0) {
        std::fclose(file);
        return 0;
    }
    const uint32_t length = (uint32_t{tail[4]} << 24) | (uint32_t{tail[5]} << 16)
                            | (uint32_t{tail[6]} << 8) | uint32_t{tail[7]};
    // A length that reaches before the start of the file is no appended image.
    if (length > static_cast<uint64_t>(fileSize - kTrailerSize) || length > INT_MAX) {
        std::fclose(file);
        return 0;
    }
    char name[kNameFieldSize + 1] = {};
    if (std::fseek(file, -kTrailerSize, SEEK_END) != 0
        || std::fread(name, 1, kNameFieldSize, file) != static_cast<size_t>(kNameFieldSize)) {
        std::fclose(file);
        return 0;
    }
    if (std::fseek(file, -(kTrailerSize + static_cast<long>(length)), SEEK_END) != 0) {
        std::fclose(file);
        return 0;
    }
    m_strLabel = "Firmware : " + std::string(name) + "\r\n";
    m_nSize = static_cast<int>(length);
    m_pFile = file;
    m_bOpen = 1;
    return 1;
}

int CNxFirmwareFile::Read(void* buffer, int count)
{
    if (!m_bOpen || m_pFile == nullptr || count <= 0) {
        return 0;
    }
    return static_cast<int>(std::fread(buffer, 1, static_cast<size_t>(count), m_pFile));
}

void CNxFirmwareFile::Close()
{
    if (m_pFile != nullptr) {
        std::fclose(m_pFile);
        m_pFile = nullptr;
    }
    m_bOpen = 0;
}
