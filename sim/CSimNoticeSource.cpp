/*
 * Queues the hub's notices for one receiver and signals them through an eventfd. Post fills the
 * queue from the hub's side, WaitForNotices sleeps on the descriptor, and ReadNotices empties
 * both. Locks are taken hub first, then source.
 */
#include "sim/CSimNoticeSource.h"

#include <sys/eventfd.h>
#include <unistd.h>

#include <cstdint>

#include "links/CNxLinuxNoticeSource.h"
#include "sim/CSimNoticeHub.h"

std::unique_ptr<CSimNoticeSource> CSimNoticeSource::Create(std::shared_ptr<CSimNoticeHub> hub)
{
    const int eventFd = eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
    if (eventFd < 0) {
        return nullptr;
    }
    return std::make_unique<CSimNoticeSource>(std::move(hub), eventFd);
}

CSimNoticeSource::CSimNoticeSource(std::shared_ptr<CSimNoticeHub> hub, int eventFd)
    : m_hub(std::move(hub)), m_eventFd(eventFd)
{
    // Joins once the members are ready, since another thread may post at once.
    m_hub->Add(this);
}

CSimNoticeSource::~CSimNoticeSource()
{
    // Leaving first waits out a Post in progress, so none can write to a closed descriptor.
    m_hub->Remove(this);
    close(m_eventFd);
}

CNxNoticeSource::WaitResult CSimNoticeSource::WaitForNotices(Clock::time_point deadline, CNxWaitableEvent& wake)
{
    return CNxLinuxNoticeSource::WaitOnDescriptor(m_eventFd, deadline, wake);
}

std::vector<DeviceNotice> CSimNoticeSource::ReadNotices()
{
    // Post holds the same lock, so descriptor and queue are emptied together.
    std::lock_guard<std::mutex> lock(m_mutex);
    uint64_t count = 0;
    // Clears the descriptor; the events it counted are all in the queue.
    [[maybe_unused]] const ssize_t drained = read(m_eventFd, &count, sizeof count);
    std::vector<DeviceNotice> notices(m_waiting.begin(), m_waiting.end());
    m_waiting.clear();
    return notices;
}

void CSimNoticeSource::Post(const DeviceNotice& notice)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    m_waiting.push_back(notice);
    const uint64_t one = 1;
    [[maybe_unused]] const ssize_t written = write(m_eventFd, &one, sizeof one);
}
