// The choices the seam leaves to the system, made for Linux.

#include <unistd.h>

#include <climits>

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
