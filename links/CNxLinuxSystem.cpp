// The choices the seam leaves to the system, made for Linux.

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <climits>
#include <csignal>

#include "links/CNxConsole.h"
#include "links/CNxInterruptSource.h"
#include "links/CNxLinuxInterruptSource.h"
#include "links/CNxLinuxPlatform.h"
#include "links/CNxLinuxWaitableEvent.h"
#include "links/CNxPlatform.h"
#include "links/CNxWaitableEvent.h"

std::unique_ptr<CNxPlatform> CNxPlatform::CreateSystemPlatform()
{
    return std::make_unique<CNxLinuxPlatform>();
}

std::string CNxPlatform::ProgramPath()
{
    char path[PATH_MAX];
    const ssize_t length = ::readlink("/proc/self/exe", path, sizeof(path) - 1);
    if (length <= 0) {
        return {};
    }
    return std::string(path, static_cast<size_t>(length));
}

std::string CNxPlatform::SerialPortPath(const std::string& name)
{
    if (name.find('/') != std::string::npos) {
        return name;
    }
    return "/dev/" + name;
}

// The open does not block (a FIFO would wait for a writer for good).
FILE* CNxPlatform::OpenRegularFile(const std::string& path)
{
    const int descriptor = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);
    if (descriptor < 0) {
        return nullptr;
    }
    struct stat status {};
    const bool known = ::fstat(descriptor, &status) == 0;
    if (!known || !S_ISREG(status.st_mode)) {
        const int reason = !known ? errno : S_ISDIR(status.st_mode) ? EISDIR : EINVAL;
        ::close(descriptor);
        errno = reason;
        return nullptr;
    }
    const int flags = ::fcntl(descriptor, F_GETFL);
    if (flags >= 0) {
        ::fcntl(descriptor, F_SETFL, flags & ~O_NONBLOCK);
    }
    FILE* file = ::fdopen(descriptor, "rb");
    if (file == nullptr) {
        const int reason = errno;
        ::close(descriptor);
        errno = reason;
    }
    return file;
}

std::string CNxPlatform::HostName()
{
    std::array<char, 256> name{};
    if (::gethostname(name.data(), name.size() - 1) != 0) {
        return {};
    }
    return name.data();
}

void CNxConsole::Prepare()
{
    // A reader that goes away (`... | head -3`) must not kill a job mid-transfer:
    // the writes to it fail instead, and the job runs to its end.
    std::signal(SIGPIPE, SIG_IGN);
}

bool CNxConsole::StandardOutputIsTerminal()
{
    return ::isatty(STDOUT_FILENO) == 1;
}

std::vector<std::string> CNxConsole::Arguments(int argc, char** argv)
{
    return std::vector<std::string>(argv, argv + argc);
}

std::unique_ptr<CNxWaitableEvent> CNxWaitableEvent::Create()
{
    return CNxLinuxWaitableEvent::Make();
}

bool CNxInterruptSource::Prepare()
{
    return CNxLinuxInterruptSource::BlockSignals();
}

std::unique_ptr<CNxInterruptSource> CNxInterruptSource::Create()
{
    return CNxLinuxInterruptSource::Make();
}
