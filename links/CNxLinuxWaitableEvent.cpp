#include "links/CNxLinuxWaitableEvent.h"

#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdint>

std::unique_ptr<CNxLinuxWaitableEvent> CNxLinuxWaitableEvent::Make()
{
    const int fd = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    if (fd < 0) {
        return nullptr;
    }
    return std::make_unique<CNxLinuxWaitableEvent>(fd);
}

CNxLinuxWaitableEvent::~CNxLinuxWaitableEvent()
{
    ::close(m_fd);
}

void CNxLinuxWaitableEvent::Signal()
{
    const uint64_t one = 1;
    while (::write(m_fd, &one, sizeof(one)) < 0 && errno == EINTR) {
    }
}

void CNxLinuxWaitableEvent::Reset()
{
    // Takes the counter to zero, so that the descriptor stops showing readable.
    uint64_t counter = 0;
    while (::read(m_fd, &counter, sizeof(counter)) < 0 && errno == EINTR) {
    }
}

bool CNxLinuxWaitableEvent::Wait(Clock::time_point deadline)
{
    pollfd descriptor{m_fd, POLLIN, 0};
    for (;;) {
        const int ready = ::poll(&descriptor, 1, PollTimeoutUntil(deadline));
        if (ready > 0) {
            return (descriptor.revents & POLLIN) != 0;
        }
        if (ready == 0) {
            if (Clock::now() >= deadline) {
                return false;
            }
            continue;
        }
        if (errno != EINTR) {
            return false;
        }
    }
}

int CNxLinuxWaitableEvent::WaitForFirst(std::initializer_list<int> fds, Clock::time_point deadline)
{
    constexpr size_t kMostWatched = 4;
    pollfd descriptors[kMostWatched] = {};
    nfds_t count = 0;
    for (const int fd : fds) {
        if (count < kMostWatched) {
            descriptors[count++] = pollfd{fd, POLLIN, 0};
        }
    }
    for (;;) {
        const int ready = ::poll(descriptors, count, PollTimeoutUntil(deadline));
        if (ready < 0) {
            if (errno == EINTR) {
                continue;
            }
            return kFailed;
        }
        for (nfds_t index = 0; ready > 0 && index < count; ++index) {
            if (descriptors[index].revents != 0) {
                return static_cast<int>(index);
            }
        }
        if (Clock::now() >= deadline) {
            return kTimedOut;
        }
    }
}

int CNxLinuxWaitableEvent::PollTimeoutUntil(Clock::time_point deadline)
{
    if (deadline == Clock::time_point::max()) {
        return -1;
    }
    const auto left = deadline - Clock::now();
    if (left <= Clock::duration::zero()) {
        return 0;
    }
    const auto milliseconds = std::chrono::ceil<std::chrono::milliseconds>(left).count();
    return static_cast<int>(std::min<int64_t>(milliseconds, INT_MAX));
}
