#include "links/CNxLinuxInterruptSource.h"

#include <poll.h>
#include <pthread.h>
#include <signal.h>
#include <sys/signalfd.h>
#include <unistd.h>

#include <cerrno>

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

bool CNxLinuxInterruptSource::BlockSignals()
{
    const sigset_t signals = InterruptSignals();
    return pthread_sigmask(SIG_BLOCK, &signals, nullptr) == 0;
}

std::unique_ptr<CNxLinuxInterruptSource> CNxLinuxInterruptSource::Make()
{
    std::unique_ptr<CNxLinuxWaitableEvent> cancel = CNxLinuxWaitableEvent::Make();
    if (!cancel) {
        return nullptr;
    }
    const sigset_t signals = InterruptSignals();
    const int signalFd = ::signalfd(-1, &signals, SFD_CLOEXEC | SFD_NONBLOCK);
    if (signalFd < 0) {
        return nullptr;
    }
    return std::make_unique<CNxLinuxInterruptSource>(signalFd, std::move(cancel));
}

CNxLinuxInterruptSource::CNxLinuxInterruptSource(int signalFd, std::unique_ptr<CNxLinuxWaitableEvent> cancel)
    : m_signalFd(signalFd), m_cancel(std::move(cancel))
{
}

CNxLinuxInterruptSource::~CNxLinuxInterruptSource()
{
    ::close(m_signalFd);
}

CNxInterruptSource::WaitResult CNxLinuxInterruptSource::Wait(Clock::time_point deadline)
{
    pollfd waits[2] = {{m_cancel->Fd(), POLLIN, 0}, {m_signalFd, POLLIN, 0}};
    for (;;) {
        const int ready = ::poll(waits, 2, CNxLinuxWaitableEvent::PollTimeoutUntil(deadline));
        if (ready < 0) {
            if (errno == EINTR) {
                continue;
            }
            return WaitResult::Cancelled;
        }
        if (waits[0].revents != 0) {
            return WaitResult::Cancelled;
        }
        if ((waits[1].revents & POLLIN) != 0) {
            signalfd_siginfo info{};
            if (::read(m_signalFd, &info, sizeof(info)) == static_cast<ssize_t>(sizeof(info))) {
                return WaitResult::Interrupted;
            }
            // Another reader took it first: wait on.
            continue;
        }
        if (waits[1].revents != 0) {
            return WaitResult::Cancelled;
        }
        if (Clock::now() >= deadline) {
            return WaitResult::TimedOut;
        }
    }
}

void CNxLinuxInterruptSource::Cancel()
{
    m_cancel->Signal();
}
