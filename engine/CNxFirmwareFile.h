#pragma once

#include <cstdint>
#include <cstdio>
#include <string>

// The firmware image of one job: a named file, or (empty path) an image
// appended to the program's own file behind a 264-byte trailer. The bytes are
// sent as they are; nothing here interprets them.
class CNxFirmwareFile {
public:
    // Trailer of an appended image, from the end of the file: name field, marker, length.
    static constexpr long kNameFieldSize = 256;
    static constexpr long kTrailerSize = 264;
    static constexpr uint8_t kMarker[4] = {0x11, 0x22, 0x33, 0x44};

    CNxFirmwareFile() = default;
    ~CNxFirmwareFile();
    CNxFirmwareFile(const CNxFirmwareFile&) = delete;
    CNxFirmwareFile& operator=(const CNxFirmwareFile&) = delete;

    int Open(const std::string& path);
    int OpenFile(const std::string& path);
    int OpenEmbedded();
    int Read(void* buffer, int count);
    // Reads the next block of count bytes, as Read does (a last block may run on
    // past the image's end). 1 when the file yielded every image byte due in the
    // block; 0 when it ended or failed first, as a file cut short while a job runs.
    int ReadBlock(void* buffer, int count);
    // The image bytes not yet read.
    int GetRemaining() const;
    void Close();

    int IsOpen() const { return m_bOpen; }
    int GetSize() const { return m_nSize; }
    std::string GetPath() const { return m_strPath; }
    std::string GetName() const { return m_strName; }
    std::string GetLabel() const { return m_strLabel; }
    // errno of the failed open of the last Open; 0 when the system reported
    // none (a program file that carries no appended image).
    int GetOpenError() const { return m_nOpenError; }

    // The file that carries an appended image; the running program by default.
    void SetProgramPath(const std::string& path) { m_strProgramPath = path; }

private:
    FILE* m_pFile = nullptr;
    int m_bOpen = 0;
    int m_nSize = 0;
    int m_nOpenError = 0;
    int64_t m_nRead = 0;  // bytes read since the open, trailer bytes included
    std::string m_strPath;
    std::string m_strName;
    std::string m_strLabel;
    std::string m_strProgramPath;
};
