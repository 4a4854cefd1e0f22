#pragma once

#include <cstdint>
#include <memory>
#include <string>

class QSettings;

// The operator's stored choices: named 32-bit numbers and named strings under
// one per-user key. Every read and every write goes straight to the store;
// nothing is held in memory and no failure is reported.
//
// The key path "Software\<organisation>\<application>" names the store: on
// Windows that registry key under HKEY_CURRENT_USER, elsewhere the per-user
// settings file of that organisation and application.
class CRegistrySettings {
public:
    static constexpr uint32_t kMissingDword = 0xFFFFFFFFu;
    // A stored string is read into a buffer of this size, its terminator included.
    static constexpr size_t kStringBufferSize = 1024;

    explicit CRegistrySettings(const std::string& keyPath);
    ~CRegistrySettings();
    CRegistrySettings(const CRegistrySettings&) = delete;
    CRegistrySettings& operator=(const CRegistrySettings&) = delete;

    // kMissingDword when the value is missing or holds no 32-bit number.
    uint32_t ReadDword(const std::string& name);
    void WriteDword(const std::string& name, uint32_t value);
    // The empty text when the value is missing, is no text, or does not fit the buffer.
    std::string ReadString(const std::string& name);
    void WriteString(const std::string& name, const std::string& text);

    bool IsOpen() const { return m_key != nullptr; }
    const std::string& KeyPath() const { return m_strKeyPath; }

    // The number when lo <= value <= hi, else fallback.
    static uint32_t InRange(uint32_t value, uint32_t lo, uint32_t hi, uint32_t fallback);

private:
    std::string m_strKeyPath;
    std::unique_ptr<QSettings> m_key;
};
