#pragma once

#include <poll.h>
#include <pty.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <string>

// A real pseudo-terminal: the code under test opens the slave path as its
// serial port, the test plays the far end of the cable on the master.
class PtyPair {
public:
    PtyPair()
    {
        char name[256] = {};
        if (::openpty(&m_master, &m_slave, name, nullptr, nullptr) == 0) {
            m_slavePath = name;
        }
    }
    ~PtyPair()
    {
        CloseMaster();
        if (m_slave >= 0) {
            ::close(m_slave);
        }
    }
    PtyPair(const PtyPair&) = delete;
    PtyPair& operator=(const PtyPair&) = delete;

    bool IsOpen() const { return m_master >= 0 && !m_slavePath.empty(); }
    const std::string& SlavePath() const { return m_slavePath; }
    int Master() const { return m_master; }

    // For links that open the slave as a plain device path, with no line settings of their own.
    void MakeSlaveRaw()
    {
        termios settings{};
        ::tcgetattr(m_slave, &settings);
        ::cfmakeraw(&settings);
        ::tcsetattr(m_slave, TCSANOW, &settings);
    }

    bool Send(const std::string& bytes)
    {
        size_t sent = 0;
        while (sent < bytes.size()) {
            const ssize_t result = ::write(m_master, bytes.data() + sent, bytes.size() - sent);
            if (result <= 0) {
                return false;
            }
            sent += static_cast<size_t>(result);
        }
        return true;
    }

    // What the far end has received: up to count bytes, waiting at most limit.
    std::string Receive(size_t count, std::chrono::milliseconds limit)
    {
        std::string received;
        const auto deadline = std::chrono::steady_clock::now() + limit;
        while (received.size() < count) {
            const auto remaining =
                std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
            if (remaining.count() <= 0) {
                break;
            }
            pollfd descriptor{m_master, POLLIN, 0};
            if (::poll(&descriptor, 1, static_cast<int>(remaining.count())) <= 0) {
                break;
            }
            char buffer[4096];
            const size_t wanted = std::min(sizeof(buffer), count - received.size());
            const ssize_t result = ::read(m_master, buffer, wanted);
            if (result <= 0) {
                break;
            }
            received.append(buffer, static_cast<size_t>(result));
        }
        return received;
    }

    // Pulls the cable: the slave side hangs up.
    void CloseMaster()
    {
        if (m_master >= 0) {
            ::close(m_master);
            m_master = -1;
        }
    }

private:
    int m_master = -1;
    int m_slave = -1;
    std::string m_slavePath;
};
