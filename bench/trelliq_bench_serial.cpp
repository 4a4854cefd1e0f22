// trelliq-bench-serial: one real-time upgrade of a 256 KiB image through the
// simulated serial product at 115200 baud. Prints the job's wall time against
// the protocol's floor (the critical path of the exchange on the wire plus the
// pauses the product needs), and the host's CPU time during the job.
//
// The product runs in a child process forked before any thread exists, so the
// host process's CPU time is the engine's alone. Benchmarks measure: the
// targets are printed with PASS or FAIL, and the exit status is 0 whenever a
// measurement was made.

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <string>
#include <vector>

#include "protocols/CNxComUpgradeUtil.h"
#include "sim/CSimSerialBootLoader.h"

namespace {

using Clock = std::chrono::steady_clock;
using Seconds = std::chrono::duration<double>;
using namespace std::chrono_literals;

constexpr uint32_t kLineRate = 115200;
constexpr int kBitsPerByte = 10;  // start, 8 data bits, stop
constexpr size_t kDefaultImageSize = 256 * 1024;
// Short, so that the floor is the host's own exchange; the product's answer
// after verifying is still part of the path.
constexpr auto kProductVerifyTime = 50ms;
constexpr auto kProductStartLimit = 10s;
constexpr auto kProductEndLimit = 5s;
constexpr auto kChildPoll = 10ms;

constexpr double kRatioTarget = 1.01;
constexpr double kCpuPercentTarget = 2.0;

// Bytes on the critical path of each step, and how they are counted.
constexpr int kEchoBytes = 2;          // '8' out, '8' back
constexpr int kLengthStepBytes = 4 + 1;  // the length frame, its '7'
constexpr int kBlockStepBytes = CNxComUpgradeUtil::kFrameSize + 1;  // the frame, its 'G'
constexpr int kVerifyAnswerBytes = 1;  // the final 'G'

CSimBootLoaderOptions ProductOptions()
{
    CSimBootLoaderOptions options;
    options.blockWriteTime = std::chrono::microseconds::zero();
    options.verifyTime = kProductVerifyTime;
    return options;
}

Seconds LineTime(uint64_t bytes, uint32_t rate)
{
    return Seconds(static_cast<double>(bytes * kBitsPerByte) / rate);
}

// The least time the exchange can take with the engine's default timings.
Seconds ProtocolFloor(const CNxComTimings& timings, const CSimBootLoaderOptions& product, size_t imageSize)
{
    const uint64_t blocks = (imageSize + CNxComUpgradeUtil::kBlockSize - 1) / CNxComUpgradeUtil::kBlockSize;
    Seconds floor = timings.probeReplyWait + 2 * timings.rateSwitchSettle;
    floor += LineTime(kEchoBytes, kLineRate);
    floor += timings.afterAppEcho;
    // The version text arrives during the pause after the echo; a text shorter
    // than the read leaves the read to wait out its whole time-out.
    if (product.versionText.size() < static_cast<size_t>(CNxComUpgradeUtil::kVersionReadSize)) {
        floor += timings.port.readPerByte * CNxComUpgradeUtil::kVersionReadSize + timings.port.readConstant;
    }
    floor += LineTime(kLengthStepBytes, kLineRate);
    floor += LineTime(blocks * kBlockStepBytes, kLineRate);
    floor += product.verifyTime;
    floor += LineTime(kVerifyAnswerBytes, kLineRate);
    return floor;
}

Seconds CpuTime()
{
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    const auto toSeconds = [](const timeval& time) { return time.tv_sec + time.tv_usec / 1e6; };
    return Seconds(toSeconds(usage.ru_utime) + toSeconds(usage.ru_stime));
}

// The product's process: sends its port path, then lives until the host closes the pipe.
[[noreturn]] void RunProduct(int pathPipe, int lifePipe)
{
    {
        CSimSerialBootLoader product(ProductOptions());
        const std::string path = product.PortPath() + "\n";
        const bool sent = write(pathPipe, path.data(), path.size()) == static_cast<ssize_t>(path.size());
        close(pathPipe);
        char ignored = 0;
        while (sent && read(lifePipe, &ignored, 1) > 0) {
        }
    }
    _exit(0);
}

std::string ReadPortPath(int pathPipe)
{
    std::string path;
    const Clock::time_point deadline = Clock::now() + kProductStartLimit;
    for (;;) {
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

void EndProduct(pid_t child, int lifePipe)
{
    close(lifePipe);
    const Clock::time_point deadline = Clock::now() + kProductEndLimit;
    while (waitpid(child, nullptr, WNOHANG) == 0) {
        if (Clock::now() >= deadline) {
            kill(child, SIGKILL);
            waitpid(child, nullptr, 0);
            return;
        }
        usleep(std::chrono::duration_cast<std::chrono::microseconds>(kChildPoll).count());
    }
}

class ResultWaiter : public CNxUpgradeCallback {
public:
    void OnUpgradeResult(int result) override
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_result = result;
        m_arrived = true;
        m_signal.notify_all();
    }
    int Wait()
    {
        std::unique_lock<std::mutex> lock(m_mutex);
        m_signal.wait(lock, [this] { return m_arrived; });
        return m_result;
    }

private:
    std::mutex m_mutex;
    std::condition_variable m_signal;
    bool m_arrived = false;
    int m_result = 0;
};

const char* Verdict(bool pass)
{
    return pass ? "PASS" : "FAIL";
}

}  // namespace

int main(int argc, char** argv)
{
    size_t imageSize = kDefaultImageSize;
    if (argc == 3 && std::string(argv[1]) == "--image-size") {
        imageSize = std::strtoul(argv[2], nullptr, 10);
    } else if (argc != 1) {
        std::fprintf(stderr, "usage: %s [--image-size BYTES]\n", argv[0]);
        return 2;
    }

    int pathPipe[2];
    int lifePipe[2];
    if (pipe2(pathPipe, O_CLOEXEC) != 0 || pipe2(lifePipe, O_CLOEXEC) != 0) {
        std::perror("trelliq-bench-serial: pipe");
        return 1;
    }
    // Before any thread: the child starts the product's threads in a clean process.
    const pid_t child = fork();
    if (child < 0) {
        std::perror("trelliq-bench-serial: fork");
        return 1;
    }
    if (child == 0) {
        close(pathPipe[0]);
        close(lifePipe[1]);
        RunProduct(pathPipe[1], lifePipe[0]);
    }
    close(pathPipe[1]);
    close(lifePipe[0]);
    const std::string portPath = ReadPortPath(pathPipe[0]);
    close(pathPipe[0]);
    if (portPath.empty()) {
        std::fprintf(stderr, "trelliq-bench-serial: the simulated product did not start\n");
        EndProduct(child, lifePipe[1]);
        return 1;
    }

    char directoryPattern[] = "/tmp/trelliq-bench-XXXXXX";
    if (mkdtemp(directoryPattern) == nullptr) {
        std::perror("trelliq-bench-serial: mkdtemp");
        EndProduct(child, lifePipe[1]);
        return 1;
    }
    const std::filesystem::path directory = directoryPattern;
    const std::string imagePath = (directory / "image.bin").string();
    {
        std::vector<char> image(imageSize);
        uint32_t state = 12345;
        for (char& byte : image) {
            state = state * 1103515245u + 12345u;
            byte = static_cast<char>(state >> 16);
        }
        std::ofstream(imagePath, std::ios::binary).write(image.data(), static_cast<std::streamsize>(image.size()));
    }

    int result = 0;
    Seconds wall{};
    Seconds cpu{};
    CNxComTimings timings;
    {
        CNxComUpgradeUtil engine;
        timings = engine.GetTimings();
        ResultWaiter waiter;
        const Seconds cpuBefore = CpuTime();
        const Clock::time_point started = Clock::now();
        if (engine.StartUpgrade(CNxUpgradeUtil::kJobApp, imagePath, portPath, kLineRate, &waiter) == 1) {
            result = waiter.Wait();
            engine.WaitForJob();
        }
        wall = Clock::now() - started;
        cpu = CpuTime() - cpuBefore;
    }
    EndProduct(child, lifePipe[1]);
    std::error_code ignored;
    std::filesystem::remove_all(directory, ignored);

    if (result != 1) {
        std::fprintf(stderr, "trelliq-bench-serial: the job failed; nothing was measured\n");
        return 1;
    }
    const Seconds floor = ProtocolFloor(timings, ProductOptions(), imageSize);
    const double ratio = wall / floor;
    const double cpuPercent = 100.0 * cpu / wall;
    std::printf("serial upgrade of a %zu-byte image at %u baud, simulated product\n", imageSize, kLineRate);
    std::printf("wall time        %8.3f s\n", wall.count());
    std::printf("protocol floor   %8.3f s\n", floor.count());
    std::printf("ratio            %8.4f    target <= %.2f  %s\n", ratio, kRatioTarget, Verdict(ratio <= kRatioTarget));
    std::printf("host CPU         %8.3f %%  target <  %.0f %%   %s   (%.3f s of CPU)\n", cpuPercent,
                kCpuPercentTarget, Verdict(cpuPercent < kCpuPercentTarget), cpu.count());
    return 0;
}
