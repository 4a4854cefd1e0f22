// trelliq-bench-highspeed: one real-time application upgrade of an 8 MiB image
// through the simulated high-speed product, in this process. Prints the rate,
// the job's wall time against its floor (every 512-byte write at the product's
// bulk pace plus the 0.1 ms pause after it, and the fixed pauses of the job:
// the pause after the upgrading line, the version reply's delay and the
// product's burning), their ratio, and the processor time spent per MiB.
//
// Benchmarks measure: the target is printed with PASS or FAIL, and the exit
// status is 0 whenever a measurement was made.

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
constexpr double kRatioTarget = 1.05;

Seconds ProcessorTime()
{
    timespec now{};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &now);
    return Seconds(static_cast<double>(now.tv_sec) + static_cast<double>(now.tv_nsec) / 1e9);
}

// The data phase: each write crosses at the bulk pace, then the engine pauses.
Seconds DataFloor(const CSimHighSpeedOptions& product, const CNxCustomTimings& timings, size_t imageSize,
                  int& writes)
{
    const size_t writeSize = CNxCustomUpgradeUtil::kDataWriteSize;
    writes = static_cast<int>((imageSize + writeSize - 1) / writeSize);
    const Seconds crossing = product.bulkBytesPerSecond > 0
                                 ? Seconds(static_cast<double>(imageSize) / static_cast<double>(product.bulkBytesPerSecond))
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
    auto product = std::make_shared<CSimHighSpeedProduct>(options);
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
            const bool flashed = product->Flash() == image;
            const double mebibytes = static_cast<double>(image.size()) / kMiB;
            std::printf("High-speed application upgrade, %zu bytes, bulk pace %.0f MB/s, pause %lld us a write\n",
                        image.size(), static_cast<double>(options.bulkBytesPerSecond) / kMB,
                        static_cast<long long>(timings.microTick.count()));
            std::printf("  result            %d (flash %s)\n", waiter.Result(),
                        flashed ? "holds the image" : "DOES NOT hold the image");
            std::printf("  writes            %d (the product counted %d with the header)\n", writes,
                        product->Writes());
            std::printf("  job time          %.3f s\n", job.count());
            std::printf("  rate              %.2f MB/s\n", static_cast<double>(image.size()) / kMB / job.count());
            std::printf("  floor             %.3f s (data %.3f s, fixed pauses %.3f s): %.2f MB/s\n",
                        floor.count(), dataFloor.count(), (floor - dataFloor).count(),
                        static_cast<double>(image.size()) / kMB / floor.count());
            std::printf("  processor time    %.1f ms per MiB (the pauses between writes keep it busy)\n",
                        processor.count() * 1000.0 / mebibytes);
            std::printf("  ratio             %.4f (target <= %.2f) %s\n", ratio, kRatioTarget,
                        ratio <= kRatioTarget && waiter.Result() == 1 && flashed ? "PASS" : "FAIL");
        }
    }
    bus.reset();
    GetDeviceManager().Reset();
    CNxPlatform::Install(nullptr);
    return status;
}
