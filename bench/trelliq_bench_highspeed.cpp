// trelliq-bench-highspeed: one real-time application upgrade of an 8 MiB image
// through the simulated high-speed product, in this process. Prints the rate,
// the job's wall time against its floor (every 512-byte write at the product's
// bulk pace plus the 0.1 ms pause after it, and the fixed pauses of the job:
// the pause after the upgrading line, the version reply's delay and the
// product's burning), their ratio, and the processor time spent per MiB. Then
// the same job through `trelliq-cli --simulate --json`, timed from its first
// event to its result as they reach this process, against the same floor.
//
// Benchmarks measure: the target is printed with PASS or FAIL, and the exit
// status is 0 whenever a measurement was made.

#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>
#include <time.h>

#include <chrono>
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "bench/CBenchImage.h"
#include "bench/CBenchJob.h"
#include "bench/CBenchResultWaiter.h"
#include "bench/CBenchScratchImage.h"
#include "links/CNxDeviceManager.h"
#include "links/CNxNoticePump.h"
#include "links/CNxPlatform.h"
#include "protocols/CNxCustomUpgradeUtil.h"
#include "sim/CSimDeviceBus.h"
#include "sim/CSimFlashDigest.h"
#include "sim/CSimHighSpeedProduct.h"

namespace {

using Clock = std::chrono::steady_clock;
using Seconds = std::chrono::duration<double>;
using namespace std::chrono_literals;

constexpr size_t kImageSize = 8 * 1024 * 1024;
constexpr uint32_t kImageSeed = 12345u;
constexpr double kMiB = 1024.0 * 1024.0;
constexpr double kMB = 1e6;
constexpr const char* kLocation = "1-4.3";
constexpr auto kJobLimit = 120s;
constexpr double kRatioTarget = 1.01;
constexpr double kCliRatioTarget = 1.02;
constexpr double kProcessorPerMiBTarget = 70.0;  // ms

extern "C" char** environ;

struct CliFigures {
    bool measured = false;
    Seconds job{0};  // first event to result, as read here
    int events = 0;
    bool succeeded = false;
};

// The job through the command line with --json: its events are read from a
// pipe as they come, and the span from the first to the result is its time.
CliFigures RunThroughCli(const std::string& imagePath)
{
    CliFigures figures;
    int pipeEnds[2];
    if (pipe2(pipeEnds, O_CLOEXEC) != 0) {
        return figures;
    }
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, pipeEnds[1], STDOUT_FILENO);
    posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, "/dev/null", O_WRONLY, 0);
    std::vector<std::string> arguments = {TRELLIQ_CLI_PATH, "--simulate", "--json",     "--no-history", "upgrade",
                                          "--link",         "usb-high",   "--firmware", "app",          imagePath};
    std::vector<char*> argv;
    for (std::string& argument : arguments) {
        argv.push_back(argument.data());
    }
    argv.push_back(nullptr);
    pid_t child = 0;
    const int spawned = posix_spawn(&child, TRELLIQ_CLI_PATH, &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    close(pipeEnds[1]);
    if (spawned != 0) {
        close(pipeEnds[0]);
        return figures;
    }
    Clock::time_point first{};
    Clock::time_point result{};
    std::string line;
    char chunk[4096];
    for (;;) {
        const ssize_t count = read(pipeEnds[0], chunk, sizeof chunk);
        if (count <= 0) {
            break;
        }
        const Clock::time_point now = Clock::now();
        for (ssize_t index = 0; index < count; ++index) {
            if (chunk[index] != '\n') {
                line += chunk[index];
                continue;
            }
            if (figures.events++ == 0) {
                first = now;
            }
            if (line.find("\"event\":\"result\"") != std::string::npos) {
                result = now;
                figures.succeeded = line.find("\"result\":1") != std::string::npos;
            }
            line.clear();
        }
    }
    close(pipeEnds[0]);
    int status = 0;
    waitpid(child, &status, 0);
    figures.measured = result != Clock::time_point{} && WIFEXITED(status);
    figures.job = result - first;
    return figures;
}

Seconds ProcessorTime()
{
    timespec now{};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &now);
    return Seconds(static_cast<double>(now.tv_sec) + static_cast<double>(now.tv_nsec) / 1e9);
}

// The data phase: each write crosses at the bulk pace, then the engine pauses.
Seconds DataFloor(const CSimHighSpeedOptions& product, const CNxCustomTimings& timings, size_t imageSize, int& writes)
{
    const size_t writeSize = CNxCustomUpgradeUtil::kDataWriteSize;
    writes = static_cast<int>((imageSize + writeSize - 1) / writeSize);
    const Seconds crossing = product.bulkBytesPerSecond > 0 ? Seconds(static_cast<double>(imageSize) /
                                                                      static_cast<double>(product.bulkBytesPerSecond))
                                                            : Seconds(0);
    return crossing + Seconds(timings.microTick) * writes;
}

Seconds FixedPauses(const CSimHighSpeedOptions& product, const CNxCustomTimings& timings)
{
    return Seconds(timings.upgradingPause) + Seconds(product.versionDelay) + Seconds(product.burnTime);
}

}  // namespace

int main()
{
    const CSimHighSpeedOptions options;
    const CNxCustomTimings timings;

    const std::vector<uint8_t> image = CBenchImage::Sample(kImageSize, kImageSeed);
    CBenchScratchImage scratch;
    if (!scratch.Create("trelliq-bench-highspeed", image)) {
        return 1;
    }
    const std::string& imagePath = scratch.Path();

    auto bus = std::make_shared<CSimDeviceBus>();
    GetDeviceManager().Reset();
    CNxPlatform::Install(bus);
    // The product keeps its flash's digest alone, as under --simulate.
    CSimHighSpeedOptions kept = options;
    kept.keptImageLimit = 0;
    auto product = std::make_shared<CSimHighSpeedProduct>(kept);
    bus->AttachHighSpeed(product, kLocation);

    int status = 0;
    {
        CNxNoticePump pump;
        CBenchResultWaiter waiter;
        CNxCustomUpgradeUtil engine;
        Seconds processorAtStart{0};
        Clock::time_point started;
        const auto start = [&] {
            processorAtStart = ProcessorTime();
            return engine.StartUpgrade(imagePath, CNxUpgradeUtil::kJobApp, &waiter, "") == 1;
        };
        if (!CBenchJob::Run("trelliq-bench-highspeed", pump, engine, start, waiter, kJobLimit, started)) {
            status = 1;
        } else {
            const Seconds processor = ProcessorTime() - processorAtStart;
            int writes = 0;
            const Seconds job = waiter.Finished() - started;
            const Seconds dataFloor = DataFloor(options, timings, image.size(), writes);
            const Seconds floor = dataFloor + FixedPauses(options, timings);
            const double ratio = job / floor;
            const bool flashed = product->FlashDigest() == CSimFlashDigest::Of(image);
            const double mebibytes = static_cast<double>(image.size()) / kMiB;
            std::printf("High-speed application upgrade, %zu bytes, bulk pace %.0f MB/s, pause %lld us a write\n",
                        image.size(), static_cast<double>(options.bulkBytesPerSecond) / kMB,
                        static_cast<long long>(timings.microTick.count()));
            std::printf("  result            %d (flash %s)\n", waiter.Result(),
                        flashed ? "holds the image" : "DOES NOT hold the image");
            std::printf("  writes            %d (the product counted %d with the header)\n", writes, product->Writes());
            std::printf("  job time          %.3f s\n", job.count());
            std::printf("  rate              %.2f MB/s\n", static_cast<double>(image.size()) / kMB / job.count());
            std::printf("  floor             %.3f s (data %.3f s, fixed pauses %.3f s): %.2f MB/s\n", floor.count(),
                        dataFloor.count(), (floor - dataFloor).count(),
                        static_cast<double>(image.size()) / kMB / floor.count());
            const double processorPerMiB = processor.count() * 1000.0 / mebibytes;
            std::printf("  processor time    %.1f ms per MiB, engine and product (target <= %.0f) %s\n",
                        processorPerMiB, kProcessorPerMiBTarget,
                        processorPerMiB <= kProcessorPerMiBTarget ? "PASS" : "FAIL");
            std::printf("  ratio             %.4f (target <= %.2f) %s\n", ratio, kRatioTarget,
                        ratio <= kRatioTarget && waiter.Result() == 1 && flashed ? "PASS" : "FAIL");

            const CliFigures cli = RunThroughCli(imagePath);
            if (!cli.measured) {
                std::printf("  through trelliq-cli --simulate --json: not measured\n");
            } else {
                const double cliRatio = cli.job / floor;
                std::printf(
                    "  through trelliq-cli --simulate --json: %.3f s, %d events, ratio %.4f (target <= %.2f) "
                    "%s\n",
                    cli.job.count(), cli.events, cliRatio, kCliRatioTarget,
                    cliRatio <= kCliRatioTarget && cli.succeeded ? "PASS" : "FAIL");
            }
        }
    }
    bus.reset();
    GetDeviceManager().Reset();
    CNxPlatform::Install(nullptr);
    return status;
}
