#include "links/CNxNoticePump.h"

#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <system_error>

#include "links/CNxDeviceManager.h"

namespace {

// Takes the counter of an eventfd to zero, so that it stops showing readable.
void DrainEventFd(int fd)
{
    uint64_t counter = 0;
    [[maybe_unused]] const ssize_t result = ::read(fd, &counter, sizeof(counter));
}

}  // namespace

CNxNoticePump::CNxNoticePump(CNxDeviceManager& manager) : m_manager(manager)
{
}

CNxNoticePump::CNxNoticePump() : CNxNoticePump(GetDeviceManager())
{
}

CNxNoticePump::~CNxNoticePump()
{
    Stop();
}

bool CNxNoticePump::Start()
{
    std::lock_guard<std::mutex> lock(m_controlMutex);
    if (m_thread.joinable()) {
        return true;
    }
    m_stopFd = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    if (m_stopFd < 0) {
        return false;
    }
    try {
        m_thread = std::thread(&CNxNoticePump::Run, this);
    } catch (const std::system_error&) {
        ::close(m_stopFd);
        m_stopFd = -1;
        return false;
    }
    return true;
}

void CNxNoticePump::Stop()
{
    std::lock_guard<std::mutex> lock(m_controlMutex);
    if (!m_thread.joinable()) {
        return;
    }
    const uint64_t one = 1;
    [[maybe_unused]] const ssize_t written = ::write(m_stopFd, &one, sizeof(one));
    m_thread.join();
    ::close(m_stopFd);
    m_stopFd = -1;
}

bool CNxNoticePump::IsRunning() const
{
    std::lock_guard<std::mutex> lock(m_controlMutex);
    return m_thread.joinable();
}

void CNxNoticePump::Run()
{
    const int changeFd = m_manager.SourceChangeFd();
    for (;;) {
        // Taken anew on every wake: the source may have been made or dropped.
        const int noticeFd = m_manager.NoticeFd();
        pollfd descriptors[3] = {{m_stopFd, POLLIN, 0}, {changeFd, POLLIN, 0}, {noticeFd, POLLIN, 0}};
        // No limit: Stop, a new source and every event each wake the wait.
        const nfds_t count = noticeFd >= 0 ? 3 : 2;
        if (::poll(descriptors, count, -1) < 0) {
            if (errno == EINTR) {
                continue;
            }
            return;
        }
        if (descriptors[0].revents != 0) {
            return;
        }
        if (descriptors[1].revents != 0) {
            DrainEventFd(changeFd);
        }
        if (count == 3 && descriptors[2].revents != 0) {
            m_manager.DispatchPendingNotices();
        }
    }
}
