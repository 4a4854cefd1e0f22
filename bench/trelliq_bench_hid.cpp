// trelliq-bench-hid: one real-time application upgrade of a 64 KiB image
// through the simulated HID product, in this process, with the product's mid-job
// restart into its boot loader. Prints the job's wall time against the floor:
// every report of the exchange at one report interval each way, plus the
// product's own delays (leaving the bus, its restart, burning, verifying).
//
// Benchmarks measure: the target is printed with PASS or FAIL, and the exit
// status is 0 whenever a measurement was made.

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
#include "protocols/CNxHidUpgradeUtil.h"
#include "sim/CSimDeviceBus.h"
#include "sim/CSimHidProduct.h"

namespace {

using Clock = std::chrono::steady_clock;
using Seconds = std::chrono::duration<double>;
using namespace std::chrono_literals;

constexpr size_t kImageSize = 64 * 1024;
constexpr uint32_t kImageSeed = 12345u;
constexpr const char* kLocation = "1-4.2";
constexpr auto kJobLimit = 120s;
constexpr double kRatioTarget = 1.02;

// Reports of an application job that the product does not verify as it burns:
// out '1', 'B', the length and every data report; in '2', '6', '5', every data
// report's acknowledgement but the last, the final '5' and 'G'.
constexpr int kCommandReportsOut = 3;
constexpr int kCommandReportsIn = 3;
constexpr int kClosingReportsIn = 2;

Seconds Floor(const CSimHidProductOptions& product, size_t imageSize, int& reportsOut, int& reportsIn)
{
    const size_t blockSize = CNxHidLoaderSession::kBlockSize;
    const int blocks = static_cast<int>((imageSize + blockSize - 1) / blockSize);
    const int chunks = blocks * CNxHidLoaderSession::kChunksPerBlock;
    reportsOut = kCommandReportsOut + chunks;
    reportsIn = kCommandReportsIn + (chunks - 1) + kClosingReportsIn;
    return Seconds(product.reportInterval) * (reportsOut + reportsIn) + product.leaveDelay + product.restartDelay +
           product.burnTime + product.verifyTime;
}

}  // namespace

int main()
{
    CSimHidProductOptions options;
    // The restart into the new application comes after the job; leave it out of the picture.
    options.startsApplicationAfterJob = false;

    const std::vector<uint8_t> image = CBenchImage::Sample(kImageSize, kImageSeed);
    CBenchScratchImage scratch;
    if (!scratch.Create("trelliq-bench-hid", image)) {
        return 1;
    }
    const std::string& imagePath = scratch.Path();

    auto bus = std::make_shared<CSimDeviceBus>();
    GetDeviceManager().Reset();
    CNxPlatform::Install(bus);
    auto product = std::make_shared<CSimHidProduct>(options);
    bus->Attach(product, kLocation);

    int status = 0;
    {
        CNxNoticePump pump;
        CBenchResultWaiter waiter;
        CNxHidUpgradeUtil engine;
        Clock::time_point started;
        const auto start = [&] { return engine.StartUpgrade(imagePath, CNxUpgradeUtil::kJobApp, &waiter, "") == 1; };
        if (!CBenchJob::Run("trelliq-bench-hid", pump, engine, start, waiter, kJobLimit, started)) {
            status = 1;
        } else {
            int reportsOut = 0;
            int reportsIn = 0;
            const Seconds job = waiter.Finished() - started;
            const Seconds floor = Floor(options, image.size(), reportsOut, reportsIn);
            const double ratio = job / floor;
            const bool flashed = product->ApplicationFlash() == CSimHidProduct::ExpectedApplicationFlash(image);
            std::printf("HID application upgrade, %zu bytes, report interval %lld us\n", image.size(),
                        static_cast<long long>(options.reportInterval.count()));
            std::printf("  result            %d (flash %s)\n", waiter.Result(),
                        flashed ? "holds the image" : "DOES NOT hold the image");
            std::printf("  reports           %d out, %d in (the product counted %d out, %d in)\n", reportsOut,
                        reportsIn, product->OutputReports(), product->InputReports());
            std::printf("  job time          %.3f s\n", job.count());
            std::printf("  floor             %.3f s\n", floor.count());
            std::printf("  ratio             %.4f (target <= %.2f) %s\n", ratio, kRatioTarget,
                        ratio <= kRatioTarget && waiter.Result() == 1 && flashed ? "PASS" : "FAIL");
        }
    }
    bus.reset();
    GetDeviceManager().Reset();
    CNxPlatform::Install(nullptr);
    return status;
}
