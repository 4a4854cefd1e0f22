// trelliq-bench-highspeed: one real-time application upgrade of an 8 MiB image
// through the simulated high-speed product, in this process. Prints the rate,
// the job's wall time against its floor (every 512-byte write at the product's
// bulk pace plus the 0.1 ms pause after it, and the fixed pauses of the job:
// the pause after the upgrading line, the version reply's delay and the
// product's burning), their ratio, and the processor time spent per MiB.
//
// Benchmarks measure: the target is printed with PASS or FAIL, and the exit
// status is 0 whenever a measurement was made.

#include <stdlib.h>
#include <time.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "engine/CNxUpgradeCallback.h"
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
constexpr double kMiB = 1024.0 * 1024.0;
constexpr double kMB = 1e6;
constexpr const char* kLocation = "1-4.3";
constexpr auto kJobLimit = 120s;
constexpr double kRatioTarget = 1.05;

// Waits for the job's result and notes when it came.
class ResultWaiter : public CNxUpgradeCallback {
public:
    void OnUpgradeResult(int result) override
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_nResult = result;
        m_finished = Clock::now();
        m_bDone = true;
        m_signal.notify_all();
    }
    bool Wait(std::chrono::seconds limit)
    {
        std::unique_lock<std::mutex> lock(m_mutex);
        return m_signal.wait_for(lock, limit, [this] { return m_bDone; });
    }
    int Result() const { return m_nResult; }
    Clock::time_point Finished() const { return m_finished; }

private:
    std::mutex m_mutex;
    std::condition_variable m_signal;
    bool m_bDone = false;
    int m_nResult = -1;
    Clock::time_point m_finished;
};

std::vector<uint8_t> SampleImage()
{
    std::vector<uint8_t> image(kImageSize);
    uint32_t state = 12345u;
    for (uint8_t& byte : image) {
        state = state * 1103515245u + 12345u;
        byte = static_cast<uint8_t>(state >> 16);
    }
    return image;
}

bool WriteImage(const std::string& path, const std::vector<uint8_t>& image)
{
    FILE* file = std::fopen(path.c_str(), "wb");
    if (file == nullptr) {
        return false;
    }
    const bool written = std::fwrite(image.data(), 1, image.size(), file) == image.size();
    return std::fclose(file) == 0 && written;
}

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

    char directory[] = "/tmp/trelliq-bench-highspeed-XXXXXX";
    if (mkdtemp(directory) == nullptr) {
        std::fprintf(stderr, "trelliq-bench-highspeed: cannot make a scratch directory\n");
        return 1;
    }
    const std::string imagePath = std::string(directory) + "/app.bin";
    const std::vector<uint8_t> image = SampleImage();
    if (!WriteImage(imagePath, image)) {
        std::fprintf(stderr, "trelliq-bench-highspeed: cannot write %s\n", imagePath.c_str());
        return 1;
    }

    auto bus = std::make_shared<CSimDeviceBus>();
    GetDeviceManager().Reset();
    CNxPlatform::Install(bus);
    auto product = std::make_shared<CSimHighSpeedProduct>(options);
    bus->AttachHighSpeed(product, kLocation);

    int status = 0;
    {
        CNxNoticePump pump;
        ResultWaiter waiter;
        CNxCustomUpgradeUtil engine;
        if (!pump.Start()) {
            std::fprintf(stderr, "trelliq-bench-highspeed: cannot start the notice pump\n");
            status = 1;
        } else {
            const Seconds processorAtStart = ProcessorTime();
            const Clock::time_point started = Clock::now();
            if (engine.StartUpgrade(imagePath, CNxUpgradeUtil::kJobApp, &waiter, "") != 1) {
                std::fprintf(stderr, "trelliq-bench-highspeed: the job did not start\n");
                status = 1;
            } else if (!waiter.Wait(kJobLimit)) {
                std::fprintf(stderr, "trelliq-bench-highspeed: no result within %lld s\n",
                             static_cast<long long>(kJobLimit.count()));
                engine.CancelUpgrade();
                status = 1;
            } else {
                engine.WaitForJob();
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
    }
    bus.reset();
    GetDeviceManager().Reset();
    CNxPlatform::Install(nullptr);
    std::remove(imagePath.c_str());
    rmdir(directory);
    return status;
}
