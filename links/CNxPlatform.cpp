#include "links/CNxPlatform.h"

#include <mutex>
#include <utility>

namespace {

std::mutex& PlatformMutex()
{
    static std::mutex mutex;
    return mutex;
}

std::shared_ptr<CNxPlatform>& InstalledPlatform()
{
    static std::shared_ptr<CNxPlatform> platform;
    return platform;
}

}  // namespace

CNxPlatform& CNxPlatform::Current()
{
    {
        std::lock_guard<std::mutex> lock(PlatformMutex());
        if (const std::shared_ptr<CNxPlatform>& installed = InstalledPlatform()) {
            return *installed;
        }
    }
    static const std::unique_ptr<CNxPlatform> system = CreateSystemPlatform();
    return *system;
}

void CNxPlatform::Install(std::shared_ptr<CNxPlatform> platform)
{
    std::shared_ptr<CNxPlatform> previous;
    {
        std::lock_guard<std::mutex> lock(PlatformMutex());
        previous = std::exchange(InstalledPlatform(), std::move(platform));
    }
    // The platform put out of force goes here, outside the lock.
}
