#include "engine/CNxFirmwareFile.h"

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstring>

#include "links/CNxPlatform.h"

namespace {

// What ends a directory's name in a path: Windows takes either slash.
#ifdef _WIN32
constexpr const char* kPathSeparators = "/\\";
#else
constexpr const char* kPathSeparators = "/";
#endif

}  // namespace

CNxFirmwareFile::~CNxFirmwareFile()
{
    Close();
}

int CNxFirmwareFile::Open(const std::string& path)
{
    m_nOpenError = 0;
    return path.empty() ? OpenEmbedded() : OpenFile(path);
}

int CNxFirmwareFile::OpenFile(const std::string& path)
{
    if (m_bOpen) {
        return 1;
    }
    m_strPath = path;
    const size_t slash = path.find_last_of(kPathSeparators);
    m_strName = slash == std::string::npos ? path : path.substr(slash + 1);
    m_strLabel = m_strName + "\r\n";

    // Read-only: the tool never writes an image, and a write-protected image must upgrade.
    m_pFile = CNxPlatform::OpenRegularFile(path);
    if (m_pFile == nullptr) {
        m_nOpenError = errno;
        return 0;
    }
    if (std::fseek(m_pFile, 0, SEEK_END) != 0) {
        Close();
        return 0;
    }
    const long size = std::ftell(m_pFile);
    // An image's length is an int: a longer file is no image for any engine.
    if (size < 0 || size > INT_MAX) {
        m_nOpenError = size < 0 ? errno : EFBIG;
        std::fclose(m_pFile);
        m_pFile = nullptr;
        return 0;
    }
    std::rewind(m_pFile);
    m_nSize = static_cast<int>(size);
    m_nRead = 0;
    m_bOpen = 1;
    return 1;
}

int CNxFirmwareFile::OpenEmbedded()
{
    if (m_bOpen) {
        return 1;
    }
    m_strPath = m_strProgramPath.empty() ? CNxPlatform::ProgramPath() : m_strProgramPath;
    if (m_strPath.empty()) {
        return 0;
    }
    FILE* file = CNxPlatform::OpenRegularFile(m_strPath);
    if (file == nullptr) {
        m_nOpenError = errno;
        return 0;
    }
    uint8_t tail[8];
    long fileSize = -1;
    if (std::fseek(file, 0, SEEK_END) == 0) {
        fileSize = std::ftell(file);
    }
    if (fileSize < kTrailerSize || std::fseek(file, -8, SEEK_END) != 0 ||
        std::fread(tail, 1, sizeof(tail), file) != sizeof(tail) || std::memcmp(tail, kMarker, sizeof(kMarker)) != 0) {
        std::fclose(file);
        return 0;
    }
    const uint32_t length = (uint32_t{tail[4]} << 24) | (uint32_t{tail[5]} << 16) | (uint32_t{tail[6]} << 8) |
                            uint32_t{tail[7]};
    // A length that reaches before the start of the file is no appended image.
    if (length > static_cast<uint64_t>(fileSize - kTrailerSize) || length > INT_MAX) {
        std::fclose(file);
        return 0;
    }
    char name[kNameFieldSize + 1] = {};
    if (std::fseek(file, -kTrailerSize, SEEK_END) != 0 ||
        std::fread(name, 1, kNameFieldSize, file) != static_cast<size_t>(kNameFieldSize)) {
        std::fclose(file);
        return 0;
    }
    if (std::fseek(file, -(kTrailerSize + static_cast<long>(length)), SEEK_END) != 0) {
        std::fclose(file);
        return 0;
    }
    m_strLabel = "Firmware : " + std::string(name) + "\r\n";
    m_nSize = static_cast<int>(length);
    m_nRead = 0;
    m_pFile = file;
    m_bOpen = 1;
    return 1;
}

int CNxFirmwareFile::Read(void* buffer, int count)
{
    if (!m_bOpen || m_pFile == nullptr || count <= 0) {
        return 0;
    }
    const int read = static_cast<int>(std::fread(buffer, 1, static_cast<size_t>(count), m_pFile));
    m_nRead += read;
    return read;
}

int CNxFirmwareFile::GetRemaining() const
{
    return m_nRead >= m_nSize ? 0 : static_cast<int>(m_nSize - m_nRead);
}

int CNxFirmwareFile::ReadBlock(void* buffer, int count)
{
    const int due = std::min(count, GetRemaining());
    return Read(buffer, count) >= due ? 1 : 0;
}

void CNxFirmwareFile::Close()
{
    if (m_pFile != nullptr) {
        std::fclose(m_pFile);
        m_pFile = nullptr;
    }
    m_bOpen = 0;
}
