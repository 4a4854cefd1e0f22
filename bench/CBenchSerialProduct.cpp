/*
 * Forks a child that runs the simulated boot loader, and works out the least time a job against it
 * can take. Two pipes join the processes: the child sends its port path on one, and on the other
 * it only waits for the end of file. Start returns once the path has arrived, and End closes the
 * second pipe, then reaps the child, by force after a limit.
 */
#include "bench/CBenchSerialProduct.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>

#include "sim/CSimSerialBootLoader.h"

namespace {

using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

constexpr int kBitsPerByte = 10;  // start, 8 data bits, stop
// Short, so that the floor is the host's own exchange; the product's answer
// after verifying is still part of the path.
constexpr auto kProductVerifyTime = 50ms;
constexpr auto kProductStartLimit = 10s;
constexpr auto kProductEndLimit = 5s;
constexpr auto kChildPoll = 10ms;

// Bytes on the critical path of each step.
constexpr int kEchoBytes = 2;                                       // '8' out, '8' back
constexpr int kLengthStepBytes = 4 + 1;                             // the length frame, its '7'
constexpr int kBlockStepBytes = CNxComUpgradeUtil::kFrameSize + 1;  // the frame, its 'G'
constexpr int kVerifyAnswerBytes = 1;                               // the final 'G'

CBenchSerialProduct::Seconds LineTime(uint64_t bytes, uint32_t rate)
{
    // Ten bits go on the wire for each byte: 1152 bytes at 115200 baud take 11520 / 115200 = 0.1
    // s.
    return CBenchSerialProduct::Seconds(static_cast<double>(bytes * kBitsPerByte) / rate);
}

// The product's process: sends its port path, then lives until the host closes the pipe.
[[noreturn]] void RunProduct(const CSimBootLoaderOptions& options, int pathPipe, int lifePipe)
{
    {
        CSimSerialBootLoader product(options);
        const std::string path = product.PortPath() + "\n";
        const bool sent = write(pathPipe, path.data(), path.size()) == static_cast<ssize_t>(path.size());
        close(pathPipe);
        char ignored = 0;
        // Nothing is written to this pipe, so read blocks until no process holds its write end,
        // then returns 0. After a failed send the loop is skipped and the child ends.
        while (sent && read(lifePipe, &ignored, 1) > 0) {
        }
    }
    // The inner scope has already destroyed the product; _exit then skips the exit handlers and
    // the stdio buffers copied from the parent, which would otherwise be run or flushed twice.
    _exit(0);
}

std::string ReadPortPath(int pathPipe)
{
    std::string path;
    const Clock::time_point deadline = Clock::now() + kProductStartLimit;
    for (;;) {
        // Worked out again for each byte, so the limit covers the whole path and not each wait. A
        // path cut off before its newline is dropped and comes back empty.
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
        pollfd wait{pathPipe, POLLIN, 0};
        if (left.count() <= 0 || poll(&wait, 1, static_cast<int>(left.count())) <= 0) {
            return {};
        }
        char c = 0;
        if (read(pathPipe, &c, 1) != 1) {
            return {};
        }
        if (c == '\n') {
            return path;
        }
        path += c;
    }
}

}  // namespace

CBenchSerialProduct::~CBenchSerialProduct()
{
    End();
}

bool CBenchSerialProduct::Start(const char* program, const CSimBootLoaderOptions& options)
{
    int pathPipe[2];
    int lifePipe[2];
    if (pipe2(pathPipe, O_CLOEXEC) != 0) {
        std::fprintf(stderr, "%s: pipe: %m\n", program);
        return false;
    }
    if (pipe2(lifePipe, O_CLOEXEC) != 0) {
        std::fprintf(stderr, "%s: pipe: %m\n", program);
        close(pathPipe[0]);
        close(pathPipe[1]);
        return false;
    }
    m_child = fork();
    if (m_child < 0) {
        std::fprintf(stderr, "%s: fork: %m\n", program);
        for (const int fd : {pathPipe[0], pathPipe[1], lifePipe[0], lifePipe[1]}) {
            close(fd);
        }
        return false;
    }
    if (m_child == 0) {
        // fork copies all four ends, and close-on-exec does not act without an exec. With its own
        // copy of the life pipe's write end open, the child could never read the end of file.
        close(pathPipe[0]);
        close(lifePipe[1]);
        RunProduct(options, pathPipe[1], lifePipe[0]);
    }
    // With the parent's write end closed, a child that dies early gives ReadPortPath an end of
    // file at once instead of a wait for the full limit.
    close(pathPipe[1]);
    close(lifePipe[0]);
    m_lifePipe = lifePipe[1];
    m_strPortPath = ReadPortPath(pathPipe[0]);
    close(pathPipe[0]);
    if (m_strPortPath.empty()) {
        std::fprintf(stderr, "%s: the simulated product did not start\n", program);
        End();
        return false;
    }
    return true;
}

void CBenchSerialProduct::End()
{
    if (m_lifePipe >= 0) {
        close(m_lifePipe);
        m_lifePipe = -1;
    }
    // Covers a child never started, a failed fork and a repeated call. Going on with -1 would make
    // waitpid take any child and kill signal every process it may.
    if (m_child <= 0) {
        return;
    }
    const Clock::time_point deadline = Clock::now() + kProductEndLimit;
    // waitpid gives 0 only while the child still runs; its pid or an error ends the loop. After
    // SIGKILL the blocking call reaps the child, so no zombie stays.
    while (waitpid(m_child, nullptr, WNOHANG) == 0) {
        if (Clock::now() >= deadline) {
            kill(m_child, SIGKILL);
            waitpid(m_child, nullptr, 0);
            break;
        }
        usleep(static_cast<useconds_t>(std::chrono::duration_cast<std::chrono::microseconds>(kChildPoll).count()));
    }
    m_child = -1;
}

CSimBootLoaderOptions CBenchSerialProduct::BenchOptions()
{
    CSimBootLoaderOptions options;
    // ProtocolFloor has no term for block writes, which fits a product whose write time is zero.
    options.blockWriteTime = std::chrono::microseconds::zero();
    options.verifyTime = kProductVerifyTime;
    return options;
}

CBenchSerialProduct::Seconds CBenchSerialProduct::ProtocolFloor(const CNxComTimings& timings,
                                                                const CSimBootLoaderOptions& options, size_t imageSize)
{
    // Rounds up, as a partly filled block still costs a whole frame: one byte more than kBlockSize
    // gives 2 blocks, and an empty image gives 0.
    const uint64_t blocks = (imageSize + CNxComUpgradeUtil::kBlockSize - 1) / CNxComUpgradeUtil::kBlockSize;
    Seconds floor = timings.probeReplyWait + 2 * timings.rateSwitchSettle;
    floor += LineTime(kEchoBytes, kLineRate);
    floor += timings.afterAppEcho;
    // The version text arrives during the pause after the echo; a text shorter
    // than the read leaves the read to wait out its whole time-out.
    if (options.versionText.size() < static_cast<size_t>(CNxComUpgradeUtil::kVersionReadSize)) {
        floor += timings.port.readPerByte * CNxComUpgradeUtil::kVersionReadSize + timings.port.readConstant;
    }
    floor += LineTime(kLengthStepBytes, kLineRate);
    floor += LineTime(blocks * kBlockStepBytes, kLineRate);
    floor += options.verifyTime;
    floor += LineTime(kVerifyAnswerBytes, kLineRate);
    return floor;
}
