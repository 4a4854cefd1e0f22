#include "sim/CSimSerialLine.h"

#include "links/CNxPreciseWait.h"
#include "sim/CSimLineSettings.h"

#include <algorithm>
#include <cerrno>
#include <climits>
#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <stdlib.h>
#include <sys/eventfd.h>
#include <termios.h>
#include <unistd.h>

namespace {

constexpr size_t kReadChunk = 4096;
// The last stretch before a byte is sent, and before the host's latest byte is
// heard, is spun, not slept: a timed sleep may wake tens of microseconds late,
// a large part of a byte at the higher rates.
constexpr std::chrono::microseconds kSpinBeforeSlot{100};

bool SetFlags(int fd, bool nonBlocking)
{
    const int statusFlags = fcntl(fd, F_GETFL);
    if (statusFlags < 0 || fcntl(fd, F_SETFD, FD_CLOEXEC) != 0) {
        return false;
    }
    return !nonBlocking || fcntl(fd, F_SETFL, statusFlags | O_NONBLOCK) == 0;
}

// A fresh serial port comes up at 9600 with the system's default line discipline;
// the host is expected to set its own mode.
void SetPowerUpRate(int slaveFd)
{
    struct termios settings {};
    if (tcgetattr(slaveFd, &settings) == 0) {
        cfsetispeed(&settings, B9600);
        cfsetospeed(&settings, B9600);
        tcsetattr(slaveFd, TCSANOW, &settings);
    }
}

}  // namespace

CSimSerialLine::CSimSerialLine()
{
    m_wakeFd = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    int masterFd = -1;
    int slaveFd = -1;
    if (m_wakeFd < 0 || openpty(&masterFd, &slaveFd, nullptr, nullptr, nullptr) != 0) {
        return;
    }
    char path[PATH_MAX] = {};
    if (!SetFlags(masterFd, true) || !SetFlags(slaveFd, false) || ptsname_r(masterFd, path, sizeof path) != 0) {
        close(masterFd);
        close(slaveFd);
        return;
    }
    SetPowerUpRate(slaveFd);
    m_masterFd = masterFd;
    m_slaveFd = slaveFd;
    m_strSlavePath = path;
}

CSimSerialLine::~CSimSerialLine()
{
    Stop();
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        CloseFds();
    }
    if (m_wakeFd >= 0) {
        close(m_wakeFd);
    }
}

bool CSimSerialLine::IsOpen() const
{
    return !m_strSlavePath.empty();
}

std::string CSimSerialLine::SlavePath() const
{
    return m_strSlavePath;
}

uint32_t CSimSerialLine::HostBaudRate() const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    const auto settings = CSimLineSettings::Read(m_masterFd);
    return settings ? settings->baudRate : 0;
}

bool CSimSerialLine::HostLineIsRaw8N1() const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    const auto settings = CSimLineSettings::Read(m_masterFd);
    return settings && settings->raw8N1;
}

void CSimSerialLine::SetProductRate(uint32_t rate)
{
    if (rate != 0) {
        m_productRate = rate;
    }
}

uint32_t CSimSerialLine::ProductRate() const
{
    return m_productRate;
}

std::chrono::nanoseconds CSimSerialLine::ByteTime(uint32_t rate)
{
    constexpr uint64_t kBitNanoseconds = 1'000'000'000ULL * kBitsPerByte;
    const uint64_t bitsPerSecond = rate != 0 ? rate : kPowerUpRate;
    return std::chrono::nanoseconds((kBitNanoseconds + bitsPerSecond - 1) / bitsPerSecond);
}

std::optional<uint8_t> CSimSerialLine::Receive(Clock::time_point deadline)
{
    uint8_t byte = 0;
    if (Receive(&byte, 1, deadline) == 0) {
        return std::nullopt;
    }
    return byte;
}

size_t CSimSerialLine::Receive(uint8_t* data, size_t count, Clock::time_point deadline)
{
    if (count == 0) {
        return 0;
    }
    for (;;) {
        if (m_stopped) {
            return 0;
        }
        DrainMaster();
        const Clock::time_point now = Clock::now();
        // The byte to wait for: the count-th, or the last the host has sent so far.
        const size_t target = std::min(count, m_incoming.size());
        if (target > 0 && (m_incoming[target - 1].arrival <= now || now >= deadline)) {
            size_t due = 0;
            while (due < count && due < m_incoming.size() && m_incoming[due].arrival <= now) {
                ++due;
            }
            if (due > 0) {
                NoteWoken(m_incoming[due - 1].arrival, now);
                const bool sameRate = HostBaudRate() == ProductRate();
                for (size_t index = 0; index < due; ++index) {
                    data[index] = sameRate ? m_incoming.front().value : Garble(m_incoming.front().value);
                    m_incoming.pop_front();
                }
                return due;
            }
        }
        if (now >= deadline) {
            NoteWoken(deadline, now);
            return 0;
        }
        Clock::time_point wake = deadline;
        if (target > 0) {
            wake = std::min(wake, m_incoming[target - 1].arrival);
        }
        // The last byte the host has sent is usually the one the product answers:
        // it is handed over on time, the bytes before it need not be.
        const bool lastQueued = target > 0 && target == m_incoming.size() && wake == m_incoming[target - 1].arrival;
        const bool waited = lastQueued && wake - now <= kSpinBeforeSlot
                                ? SpinUntil(wake)
                                : WaitOnce(lastQueued ? wake - kSpinBeforeSlot : wake);
        if (!waited) {
            return 0;
        }
    }
}

bool CSimSerialLine::Send(const uint8_t* data, size_t count)
{
    for (size_t index = 0; index < count; ++index) {
        if (m_stopped || m_pulled) {
            return false;
        }
        DrainMaster();
        // A real product answers as soon as it hears: the system's lateness in
        // waking this thread (up to one byte time) is not the product's.
        const std::chrono::nanoseconds byteTime = ByteTime(ProductRate());
        const Clock::time_point now = Clock::now();
        const Clock::duration lateness =
            std::clamp<Clock::duration>(m_lastWoken - m_lastDue, Clock::duration::zero(), byteTime);
        // The bytes of one send follow each other on the wire; a bridge's delay
        // holds back when they reach the host, not when the next one may go.
        const Clock::time_point start = index == 0 ? std::max(now - lateness, m_sendFree) : m_sendFree;
        const Clock::time_point slot = start + byteTime;
        const Clock::time_point delivery = slot + m_deliveryDelay.load();
        if (!WaitForSlot(delivery)) {
            return false;
        }
        m_sendFree = slot;

        std::lock_guard<std::mutex> lock(m_mutex);
        if (m_masterFd < 0) {
            return false;
        }
        const auto host = CSimLineSettings::Read(m_masterFd);
        const bool sameRate = host && host->baudRate == ProductRate();
        const uint8_t onWire = sameRate ? data[index] : Garble(data[index]);
        ssize_t written;
        do {
            written = write(m_masterFd, &onWire, 1);
        } while (written < 0 && errno == EINTR);
        // A full receive buffer on the host's side loses the byte, as an overrun would.
        NoteWoken(delivery, Clock::now());
    }
    return true;
}

void CSimSerialLine::Flush()
{
    DrainMaster();
    m_incoming.clear();
}

void CSimSerialLine::PullCable()
{
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_pulled = true;
        CloseFds();
    }
    Wake();
}

bool CSimSerialLine::CablePulled() const
{
    return m_pulled;
}

void CSimSerialLine::Stop()
{
    m_stopped = true;
    Wake();
}

bool CSimSerialLine::Stopped() const
{
    return m_stopped;
}

int CSimSerialLine::MasterFd() const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_masterQuiet ? -1 : m_masterFd;
}

void CSimSerialLine::DrainMaster()
{
    std::lock_guard<std::mutex> lock(m_mutex);
    if (m_masterFd < 0 || m_masterQuiet) {
        return;
    }
    uint8_t chunk[kReadChunk];
    for (;;) {
        const ssize_t count = read(m_masterFd, chunk, sizeof chunk);
        if (count < 0 && errno == EINTR) {
            continue;
        }
        if (count <= 0) {
            if (count == 0 || errno == EIO) {
                m_masterQuiet = true;
            }
            return;
        }
        // The host sends at its own rate: each byte follows the one before it on the wire.
        const auto host = CSimLineSettings::Read(m_masterFd);
        const std::chrono::nanoseconds byteTime =
            ByteTime(host && host->baudRate != 0 ? host->baudRate : ProductRate());
        Clock::time_point arrival = std::max(Clock::now(), m_lastArrival);
        for (ssize_t index = 0; index < count; ++index) {
            arrival += byteTime;
            m_incoming.push_back({chunk[index], arrival});
        }
        m_lastArrival = arrival;
    }
}

bool CSimSerialLine::WaitOnce(Clock::time_point wake)
{
    if (m_stopped) {
        return false;
    }
    // A sleep that ends within microseconds of its time leaves little to spin.
    CNxPreciseWait::TightenThreadTimers();
    struct pollfd watched[2] = {{m_wakeFd, POLLIN, 0}, {MasterFd(), POLLIN, 0}};
    const nfds_t watchedCount = watched[1].fd >= 0 ? 2 : 1;

    struct timespec timeout {};
    struct timespec* timeoutPointer = nullptr;
    if (wake != Clock::time_point::max()) {
        const auto remaining = std::max<Clock::duration>(wake - Clock::now(), Clock::duration::zero());
        const auto nanoseconds = std::chrono::duration_cast<std::chrono::nanoseconds>(remaining).count();
        timeout.tv_sec = static_cast<time_t>(nanoseconds / 1'000'000'000);
        timeout.tv_nsec = static_cast<long>(nanoseconds % 1'000'000'000);
        timeoutPointer = &timeout;
    }
    const int ready = ppoll(watched, watchedCount, timeoutPointer, nullptr);
    if (ready > 0 && (watched[0].revents & POLLIN) != 0) {
        uint64_t wakeCount = 0;
        [[maybe_unused]] const ssize_t ignored = read(m_wakeFd, &wakeCount, sizeof wakeCount);
    }
    if (ready > 0 && watchedCount == 2 && (watched[1].revents & (POLLHUP | POLLERR)) != 0 &&
        (watched[1].revents & POLLIN) == 0) {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_masterQuiet = true;
    }
    DrainMaster();
    return !m_stopped;
}

bool CSimSerialLine::WaitForSlot(Clock::time_point slot)
{
    while (slot - Clock::now() > kSpinBeforeSlot) {
        if (!WaitOnce(slot - kSpinBeforeSlot)) {
            return false;
        }
    }
    return SpinUntil(slot);
}

bool CSimSerialLine::SpinUntil(Clock::time_point until)
{
    while (Clock::now() < until) {
        if (m_stopped) {
            return false;
        }
    }
    return !m_stopped;
}

void CSimSerialLine::NoteWoken(Clock::time_point due, Clock::time_point woken)
{
    m_lastDue = due;
    m_lastWoken = woken;
}

void CSimSerialLine::Wake()
{
    if (m_wakeFd >= 0) {
        const uint64_t one = 1;
        [[maybe_unused]] const ssize_t ignored = write(m_wakeFd, &one, sizeof one);
    }
}

void CSimSerialLine::CloseFds()
{
    if (m_masterFd >= 0) {
        close(m_masterFd);
        m_masterFd = -1;
    }
    if (m_slaveFd >= 0) {
        close(m_slaveFd);
        m_slaveFd = -1;
    }
}
