#pragma once

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdint>
#include <fcntl.h>
#include <poll.h>
#include <string>
#include <termios.h>
#include <unistd.h>
#include <vector>

// The host's end of a simulated serial line for the simulator's own tests: the
// slave path opened as a serial port, raw 8N1 at a chosen speed.
class CHostTty {
public:
    using Clock = std::chrono::steady_clock;

    explicit CHostTty(const std::string& path, speed_t speed = B9600)
    {
        m_fd = open(path.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
        if (m_fd >= 0 && !SetSpeed(speed)) {
            Close();
        }
    }
    ~CHostTty() { Close(); }
    CHostTty(const CHostTty&) = delete;
    CHostTty& operator=(const CHostTty&) = delete;

    bool IsOpen() const { return m_fd >= 0; }
    int Fd() const { return m_fd; }

    void Close()
    {
        if (m_fd >= 0) {
            close(m_fd);
            m_fd = -1;
        }
    }

    bool SetSpeed(speed_t speed)
    {
        struct termios settings {};
        if (tcgetattr(m_fd, &settings) != 0) {
            return false;
        }
        cfmakeraw(&settings);
        settings.c_cflag |= CLOCAL | CREAD;
        cfsetspeed(&settings, speed);
        return tcsetattr(m_fd, TCSANOW, &settings) == 0;
    }

    bool Write(const std::vector<uint8_t>& bytes)
    {
        return write(m_fd, bytes.data(), bytes.size()) == static_cast<ssize_t>(bytes.size());
    }
    bool Write(const std::string& text) { return Write(std::vector<uint8_t>(text.begin(), text.end())); }

    // Up to count bytes, whatever has come when the limit is over.
    std::vector<uint8_t> Read(size_t count, std::chrono::milliseconds limit)
    {
        std::vector<uint8_t> received;
        const Clock::time_point deadline = Clock::now() + limit;
        while (received.size() < count && m_fd >= 0) {
            uint8_t chunk[512];
            const ssize_t got = read(m_fd, chunk, std::min(sizeof chunk, count - received.size()));
            if (got > 0) {
                received.insert(received.end(), chunk, chunk + got);
                continue;
            }
            if (got == 0 || errno != EAGAIN || !WaitReadable(deadline)) {
                break;
            }
        }
        return received;
    }
    std::string ReadText(size_t count, std::chrono::milliseconds limit)
    {
        const std::vector<uint8_t> bytes = Read(count, limit);
        return std::string(bytes.begin(), bytes.end());
    }

    // True when the line hangs up (the cable is pulled) within the limit.
    bool HangsUpWithin(std::chrono::milliseconds limit)
    {
        const Clock::time_point deadline = Clock::now() + limit;
        for (;;) {
            struct pollfd watched = {m_fd, POLLIN, 0};
            const int ready = poll(&watched, 1, RemainingMs(deadline));
            if (ready <= 0) {
                return false;
            }
            if ((watched.revents & (POLLHUP | POLLERR)) != 0) {
                return true;
            }
            uint8_t discard[64];
            const ssize_t got = read(m_fd, discard, sizeof discard);
            if (got == 0 || (got < 0 && errno == EIO)) {
                return true;
            }
        }
    }

private:
    static int RemainingMs(Clock::time_point deadline)
    {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
        return left > 0 ? static_cast<int>(left) : 0;
    }

    bool WaitReadable(Clock::time_point deadline)
    {
        struct pollfd watched = {m_fd, POLLIN, 0};
        return poll(&watched, 1, RemainingMs(deadline)) > 0 && (watched.revents & POLLIN) != 0;
    }

    int m_fd = -1;
};
