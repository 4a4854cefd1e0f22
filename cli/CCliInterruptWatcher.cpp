#include "cli/CCliInterruptWatcher.h"

#include <poll.h>
#include <pthread.h>
#include <signal.h>
#include <sys/eventfd.h>
#include <sys/signalfd.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <system_error>

namespace {

sigset_t InterruptSignals()
{
    sigset_t signals;
    sigemptyset(&signals);
    sigaddset(&signals, SIGINT);
    sigaddset(&signals, SIGTERM);
    return signals;
}

}  // namespace

bool CCliInterruptWatcher::BlockSignals()
{
    const sigset_t signals = InterruptSignals();
    return pthread_sigmask(SIG_BLOCK, &signals, nullptr) == 0;
}

CCliInterruptWatcher::CCliInterruptWatcher(std::function<void()> onInterrupt) : m_onInterrupt(std::move(onInterrupt))
{
    const sigset_t signals = InterruptSignals();
    m_signalFd = signalfd(-1, &signals, SFD_CLOEXEC);
    m_wakeFd = eventfd(0, EFD_CLOEXEC);
    if (m_signalFd < 0 || m_wakeFd < 0) {
        return;
    }
    try {
        m_thread = std::thread(&CCliInterruptWatcher::Watch, this);
    } catch (const std::system_error&) {
        // Left unwatched: the destructor closes the descriptors.
    }
}

CCliInterruptWatcher::~CCliInterruptWatcher()
{
    if (m_thread.joinable()) {
        const uint64_t one = 1;
        while (write(m_wakeFd, &one, sizeof(one)) < 0 && errno == EINTR) {
        }
        m_thread.join();
    }
    if (m_signalFd >= 0) {
        close(m_signalFd);
    }
    if (m_wakeFd >= 0) {
        close(m_wakeFd);
    }
}

void CCliInterruptWatcher::Watch()
{
    pollfd waits[2] = {{m_signalFd, POLLIN, 0}, {m_wakeFd, POLLIN, 0}};
    for (;;) {
        // Unbounded on purpose: the watcher lives exactly as long as its owner's
        // job, and its owner ends it through the wake-up descriptor.
        if (poll(waits, 2, -1) < 0) {
            if (errno == EINTR) {
                continue;
            }
            return;
        }
        if ((waits[1].revents & POLLIN) != 0) {
            return;
        }
        if ((waits[0].revents & POLLIN) != 0) {
            signalfd_siginfo info{};
            if (read(m_signalFd, &info, sizeof(info)) == static_cast<ssize_t>(sizeof(info)) && m_onInterrupt) {
                m_onInterrupt();
            }
        }
        if ((waits[0].revents | waits[1].revents) & (POLLERR | POLLHUP | POLLNVAL)) {
            return;
        }
    }
}
