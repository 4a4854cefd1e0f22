// trelliq-bench-serial: one real-time upgrade of a 256 KiB image through the
// simulated serial product at 115200 baud. Prints the job's wall time against
// the protocol's floor (the critical path of the exchange on the wire plus the
// pauses the product needs), and the host's CPU time during the job.
//
// The product runs in a child process forked before any thread exists, so the
// host process's CPU time is the engine's alone. Benchmarks measure: the
// targets are printed with PASS or FAIL, and the exit status is 0 whenever a
// measurement was made.

#include <sys/resource.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "bench/CBenchImage.h"
#include "bench/CBenchResultWaiter.h"
#include "bench/CBenchScratchImage.h"
#include "bench/CBenchSerialProduct.h"
#include "protocols/CNxComUpgradeUtil.h"

namespace {

using Clock = std::chrono::steady_clock;
using Seconds = std::chrono::duration<double>;
using namespace std::chrono_literals;

constexpr const char* kProgram = "trelliq-bench-serial";
constexpr size_t kDefaultImageSize = 256 * 1024;
constexpr uint32_t kImageSeed = 12345u;
constexpr auto kJobLimit = 600s;

constexpr double kRatioTarget = 1.01;
constexpr double kCpuPercentTarget = 2.0;

Seconds CpuTime()
{
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    const auto toSeconds = [](const timeval& time) { return time.tv_sec + time.tv_usec / 1e6; };
    return Seconds(toSeconds(usage.ru_utime) + toSeconds(usage.ru_stime));
}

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

    // Before any thread: the child starts the product's threads in a clean process.
    const CSimBootLoaderOptions options = CBenchSerialProduct::BenchOptions();
    CBenchSerialProduct product;
    if (!product.Start(kProgram, options)) {
        return 1;
    }
    CBenchScratchImage scratch;
    if (!scratch.Create(kProgram, CBenchImage::Sample(imageSize, kImageSeed))) {
        return 1;
    }

    int result = 0;
    Seconds wall{};
    Seconds cpu{};
    CNxComTimings timings;
    {
        CNxComUpgradeUtil engine;
        timings = engine.GetTimings();
        CBenchResultWaiter waiter;
        const Seconds cpuBefore = CpuTime();
        const Clock::time_point started = Clock::now();
        if (engine.StartUpgrade(CNxUpgradeUtil::kJobApp, scratch.Path(), product.PortPath(),
                                CBenchSerialProduct::kLineRate, &waiter) == 1 &&
            waiter.Wait(kJobLimit)) {
            result = waiter.Result();
            engine.WaitForJob();
        }
        wall = Clock::now() - started;
        cpu = CpuTime() - cpuBefore;
    }

    if (result != 1) {
        std::fprintf(stderr, "%s: the job failed; nothing was measured\n", kProgram);
        return 1;
    }
    const Seconds floor = CBenchSerialProduct::ProtocolFloor(timings, options, imageSize);
    const double ratio = wall / floor;
    const double cpuPercent = 100.0 * cpu / wall;
    std::printf("serial upgrade of a %zu-byte image at %u baud, simulated product\n", imageSize,
                CBenchSerialProduct::kLineRate);
    std::printf("wall time        %8.3f s\n", wall.count());
    std::printf("protocol floor   %8.3f s\n", floor.count());
    std::printf("ratio            %8.4f    target <= %.2f  %s\n", ratio, kRatioTarget, Verdict(ratio <= kRatioTarget));
    std::printf("host CPU         %8.3f %%  target <  %.0f %%   %s   (%.3f s of CPU)\n", cpuPercent, kCpuPercentTarget,
                Verdict(cpuPercent < kCpuPercentTarget), cpu.count());
    return 0;
}
