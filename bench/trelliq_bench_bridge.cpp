// trelliq-bench-bridge: the serial benchmark's job (a 256 KiB application at
// 115200 baud) through simulated products behind a USB-serial bridge that
// holds each answer 0, 1 and 16 ms, as its latency timer does. Prints each
// job's wall time and its ratio to the protocol's floor without a bridge: the
// cost of a bridge's latency timer, which is set to 1 ms with low-latency mode
// and left at 16 ms by drivers that refuse it.
//
// Benchmarks measure: the targets are printed with PASS or FAIL, and the exit
// status is 0 whenever a measurement was made.

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <optional>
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

constexpr const char* kProgram = "trelliq-bench-bridge";
constexpr size_t kDefaultImageSize = 256 * 1024;
constexpr uint32_t kImageSeed = 13579u;
constexpr auto kJobLimit = 600s;

struct Bridge {
    std::chrono::milliseconds latency;
    std::optional<double> target;  // none: reported only
};
const Bridge kBridges[] = {
    {0ms, 1.01},
    {1ms, 1.04},
    {16ms, std::nullopt},
};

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

    // Every product's process before any thread of this one.
    std::vector<std::unique_ptr<CBenchSerialProduct>> products;
    for (const Bridge& bridge : kBridges) {
        CSimBootLoaderOptions options = CBenchSerialProduct::BenchOptions();
        options.bridgeLatency = bridge.latency;
        products.push_back(std::make_unique<CBenchSerialProduct>());
        if (!products.back()->Start(kProgram, options)) {
            return 1;
        }
    }
    CBenchScratchImage scratch;
    if (!scratch.Create(kProgram, CBenchImage::Sample(imageSize, kImageSeed))) {
        return 1;
    }

    CNxComUpgradeUtil engine;
    const Seconds floor =
        CBenchSerialProduct::ProtocolFloor(engine.GetTimings(), CBenchSerialProduct::BenchOptions(), imageSize);
    std::printf("serial upgrade of a %zu-byte image at %u baud behind a USB-serial bridge, simulated product\n",
                imageSize, CBenchSerialProduct::kLineRate);
    std::printf("  floor without a bridge   %.3f s\n", floor.count());
    for (size_t index = 0; index < std::size(kBridges); ++index) {
        const Bridge& bridge = kBridges[index];
        CBenchResultWaiter waiter;
        const Clock::time_point started = Clock::now();
        if (engine.StartUpgrade(CNxUpgradeUtil::kJobApp, scratch.Path(), products[index]->PortPath(),
                                CBenchSerialProduct::kLineRate, &waiter) != 1 ||
            !waiter.Wait(kJobLimit) || waiter.Result() != 1) {
            engine.CancelUpgrade();
            engine.WaitForJob();
            std::fprintf(stderr, "%s: the job behind a %lld ms bridge failed; nothing was measured\n", kProgram,
                         static_cast<long long>(bridge.latency.count()));
            return 1;
        }
        const Seconds wall = Clock::now() - started;
        engine.WaitForJob();
        const double ratio = wall / floor;
        std::printf("  answers held %2lld ms      wall %.3f s  ratio %.4f",
                    static_cast<long long>(bridge.latency.count()), wall.count(), ratio);
        if (bridge.target) {
            std::printf("  target <= %.2f  %s", *bridge.target, ratio <= *bridge.target ? "PASS" : "FAIL");
        } else {
            std::printf("  (reported only)");
        }
        std::printf("\n");
    }
    return 0;
}
