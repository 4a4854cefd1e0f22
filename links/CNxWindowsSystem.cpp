// The choices the seam leaves to the system, made for Windows.

#include <windows.h>
#include <shellapi.h>

#include <cerrno>
#include <iterator>
#include <cstdio>
#include <cwchar>
#include <fcntl.h>
#include <io.h>

#include "links/CNxConsole.h"
#include "links/CNxInterruptSource.h"
#include "links/CNxPlatform.h"
#include "links/CNxWaitableEvent.h"
#include "links/CNxWindowsInterruptSource.h"
#include "links/CNxWindowsPlatform.h"
#include "links/CNxWindowsText.h"
#include "links/CNxWindowsWaitableEvent.h"

std::unique_ptr<CNxPlatform> CNxPlatform::CreateSystemPlatform()
{
    return std::make_unique<CNxWindowsPlatform>();
}

std::string CNxPlatform::ProgramPath()
{
    // Long paths go past MAX_PATH: the buffer grows until the name fits.
    std::wstring path(MAX_PATH, L'\0');
    for (;;) {
        const DWORD length = ::GetModuleFileNameW(nullptr, path.data(), static_cast<DWORD>(path.size()));
        if (length == 0) {
            return {};
        }
        if (length < path.size()) {
            path.resize(length);
            return CNxWindowsText::Utf8(path);
        }
        if (path.size() >= 32768) {
            return {};
        }
        path.resize(path.size() * 2);
    }
}

std::string CNxPlatform::SerialPortPath(const std::string& name)
{
    if (name.find('\\') != std::string::npos || name.find('/') != std::string::npos) {
        return name;
    }
    // \\.\COM10 and above only open this way; COM1-COM9 open this way too.
    return "\\\\.\\" + name;
}

FILE* CNxPlatform::OpenRegularFile(const std::string& path)
{
    const std::wstring wide = CNxWindowsText::Wide(path);
    if (wide.empty()) {
        errno = ENOENT;
        return nullptr;
    }
    // Devices (\\.\COM1, NUL, CON) and pipes are no image, nor is a directory.
    const DWORD attributes = ::GetFileAttributesW(wide.c_str());
    if (attributes == INVALID_FILE_ATTRIBUTES) {
        const DWORD error = ::GetLastError();
        errno = error == ERROR_ACCESS_DENIED ? EACCES : ENOENT;
        return nullptr;
    }
    if ((attributes & FILE_ATTRIBUTE_DIRECTORY) != 0) {
        errno = EISDIR;
        return nullptr;
    }
    const HANDLE handle = ::CreateFileW(wide.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                                        OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (handle == INVALID_HANDLE_VALUE) {
        const DWORD error = ::GetLastError();
        errno = error == ERROR_ACCESS_DENIED || error == ERROR_SHARING_VIOLATION ? EACCES : ENOENT;
        return nullptr;
    }
    if (::GetFileType(handle) != FILE_TYPE_DISK) {
        ::CloseHandle(handle);
        errno = EINVAL;
        return nullptr;
    }
    const int descriptor = ::_open_osfhandle(reinterpret_cast<intptr_t>(handle), _O_RDONLY | _O_BINARY);
    if (descriptor < 0) {
        ::CloseHandle(handle);
        errno = EMFILE;
        return nullptr;
    }
    FILE* file = ::_fdopen(descriptor, "rb");
    if (file == nullptr) {
        const int reason = errno;
        ::_close(descriptor);
        errno = reason;
    }
    return file;
}

std::string CNxPlatform::HostName()
{
    // The DNS host name keeps its letter case (the NetBIOS name is upper case), as Linux's gethostname does.
    wchar_t name[256] = {};
    DWORD length = static_cast<DWORD>(std::size(name));
    if (!::GetComputerNameExW(ComputerNameDnsHostname, name, &length)) {
        length = static_cast<DWORD>(std::size(name));
        if (!::GetComputerNameW(name, &length)) {
            return {};
        }
    }
    return CNxWindowsText::Utf8(std::wstring(name, length));
}

void CNxConsole::Prepare()
{
    // The program's texts are UTF-8: the console shows them as such.
    ::SetConsoleOutputCP(CP_UTF8);
    ::SetConsoleCP(CP_UTF8);
}

bool CNxConsole::StandardOutputIsTerminal()
{
    DWORD mode = 0;
    return ::GetConsoleMode(::GetStdHandle(STD_OUTPUT_HANDLE), &mode) != 0;
}

std::vector<std::string> CNxConsole::Arguments(int argc, char** argv)
{
    // argv is in the ANSI code page; the wide command line has every character.
    int count = 0;
    wchar_t** wide = ::CommandLineToArgvW(::GetCommandLineW(), &count);
    if (wide == nullptr || count != argc) {
        if (wide != nullptr) {
            ::LocalFree(wide);
        }
        return std::vector<std::string>(argv, argv + argc);
    }
    std::vector<std::string> arguments;
    arguments.reserve(static_cast<size_t>(count));
    for (int i = 0; i < count; ++i) {
        arguments.push_back(CNxWindowsText::Utf8(wide[i]));
    }
    ::LocalFree(wide);
    return arguments;
}

std::unique_ptr<CNxWaitableEvent> CNxWaitableEvent::Create()
{
    return CNxWindowsWaitableEvent::Make();
}

bool CNxInterruptSource::Prepare()
{
    // The console's control handler runs on a thread of the system's own: nothing to ready.
    return true;
}

std::unique_ptr<CNxInterruptSource> CNxInterruptSource::Create()
{
    return CNxWindowsInterruptSource::Make();
}
