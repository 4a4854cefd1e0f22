#pragma once

#include <string>

// The Windows layer speaks UTF-8 to the rest of the program and UTF-16 to the
// system's wide calls; these convert between the two.
class CNxWindowsText {
public:
    static std::wstring Wide(const std::string& utf8);
    static std::string Utf8(const std::wstring& wide);
    static std::string Utf8(const wchar_t* wide);
    // ASCII upper case, for comparing device paths and port names.
    static std::string Upper(std::string text);
};
