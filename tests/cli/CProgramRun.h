#pragma once

#include <fcntl.h>
#include <grp.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <string>
#include <vector>

// One run of a program with its standard output and error captured, for tests
// that check the built tool as a user runs it. Every wait is bounded: a run
// still going at its limit is killed and counts as timed out.
class CProgramRun {
public:
    using Clock = std::chrono::steady_clock;

    explicit CProgramRun(std::vector<std::string> arguments) : m_arguments(std::move(arguments)) {}
    ~CProgramRun()
    {
        if (m_pid > 0) {
            kill(m_pid, SIGKILL);
            waitpid(m_pid, nullptr, 0);
        }
        CloseFd(m_outFd);
        CloseFd(m_errFd);
    }
    CProgramRun(const CProgramRun&) = delete;
    CProgramRun& operator=(const CProgramRun&) = delete;

    // The program runs as this user and group, with no supplementary groups
    // (a test of what an unprivileged user meets); the test must be root.
    void RunAs(uid_t user, gid_t group)
    {
        m_bRunAs = true;
        m_user = user;
        m_group = group;
    }

    bool Start()
    {
        std::vector<char*> argv;
        for (std::string& argument : m_arguments) {
            argv.push_back(argument.data());
        }
        argv.push_back(nullptr);
        int outPipe[2];
        int errPipe[2];
        if (pipe2(outPipe, O_CLOEXEC) != 0) {
            return false;
        }
        if (pipe2(errPipe, O_CLOEXEC) != 0) {
            close(outPipe[0]);
            close(outPipe[1]);
            return false;
        }
        m_pid = fork();
        if (m_pid == 0) {
            // Only async-signal-safe calls between fork and exec.
            const int devNull = open("/dev/null", O_RDONLY);
            dup2(devNull, STDIN_FILENO);
            dup2(outPipe[1], STDOUT_FILENO);
            dup2(errPipe[1], STDERR_FILENO);
            if (m_bRunAs && (setgroups(0, nullptr) != 0 || setgid(m_group) != 0 || setuid(m_user) != 0)) {
                _exit(126);
            }
            execv(argv[0], argv.data());
            _exit(127);
        }
        close(outPipe[1]);
        close(errPipe[1]);
        m_outFd = outPipe[0];
        m_errFd = errPipe[0];
        if (m_pid < 0) {
            CloseFd(m_outFd);
            CloseFd(m_errFd);
            return false;
        }
        return true;
    }

    void Signal(int signalNumber) const
    {
        if (m_pid > 0) {
            kill(m_pid, signalNumber);
        }
    }

    // Collects the output until the program ends; false if it had to be killed at the limit.
    bool Finish(std::chrono::milliseconds limit)
    {
        const Clock::time_point deadline = Clock::now() + limit;
        bool inTime = true;
        while (m_outFd >= 0 || m_errFd >= 0) {
            const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
            if (left.count() <= 0) {
                inTime = false;
                kill(m_pid, SIGKILL);
                break;
            }
            pollfd waits[2] = {{m_outFd, POLLIN, 0}, {m_errFd, POLLIN, 0}};
            if (poll(waits, 2, static_cast<int>(left.count())) < 0) {
                continue;
            }
            Drain(waits[0], m_outFd, m_out);
            Drain(waits[1], m_errFd, m_err);
        }
        int status = 0;
        waitpid(m_pid, &status, 0);
        m_pid = -1;
        m_exitStatus = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
        CloseFd(m_outFd);
        CloseFd(m_errFd);
        return inTime;
    }

    // Reads standard output until it holds count lines and then closes it, as a
    // reader that goes away early (`| head -3`) does; false if they did not come in time.
    bool CloseOutAfterLines(size_t count, std::chrono::milliseconds limit)
    {
        const Clock::time_point deadline = Clock::now() + limit;
        while (m_outFd >= 0 && static_cast<size_t>(std::count(m_out.begin(), m_out.end(), '\n')) < count) {
            const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
            if (left.count() <= 0) {
                return false;
            }
            pollfd wait = {m_outFd, POLLIN, 0};
            if (poll(&wait, 1, static_cast<int>(left.count())) > 0) {
                Drain(wait, m_outFd, m_out);
            }
        }
        const bool enough = static_cast<size_t>(std::count(m_out.begin(), m_out.end(), '\n')) >= count;
        CloseFd(m_outFd);
        return enough;
    }

    // The exit status, or -1 for a program ended by a signal.
    int ExitStatus() const { return m_exitStatus; }
    const std::string& Out() const { return m_out; }
    const std::string& Err() const { return m_err; }

private:
    static void CloseFd(int& fd)
    {
        if (fd >= 0) {
            close(fd);
            fd = -1;
        }
    }

    static void Drain(const pollfd& wait, int& fd, std::string& text)
    {
        if (fd < 0 || (wait.revents & (POLLIN | POLLHUP | POLLERR)) == 0) {
            return;
        }
        char buffer[4096];
        const ssize_t count = read(fd, buffer, sizeof(buffer));
        if (count > 0) {
            text.append(buffer, static_cast<size_t>(count));
        } else {
            CloseFd(fd);
        }
    }

    std::vector<std::string> m_arguments;
    bool m_bRunAs = false;
    uid_t m_user = 0;
    gid_t m_group = 0;
    pid_t m_pid = -1;
    int m_outFd = -1;
    int m_errFd = -1;
    int m_exitStatus = -1;
    std::string m_out;
    std::string m_err;
};
