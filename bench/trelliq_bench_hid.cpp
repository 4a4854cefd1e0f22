// trelliq-bench-hid: one real-time application upgrade of a 64 KiB image
// through the simulated HID product, in this process, with the product's mid-job
// restart into its boot loader. Prints the job's wall time against the floor:
// every report of the exchange at one report interval each way, plus the
// product's own delays (leaving the bus, its restart, burning, verifying).
//
// Benchmarks measure: the target is printed with PASS or FAIL, and the exit
// status is 0 whenever a measurement was made.

#include <stdlib.h>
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
#include "protocols/CNxHidUpgradeUtil.h"
#include "sim/CSimDeviceBus.h"
#include "sim/CSimHidProduct.h"

namespace {

using Clock = std::chrono::steady_clock;
using Seconds = std::chrono::duration<double>;
using namespace std::chrono_literals;

constexpr size_t kImageSize = 64 * 1024;
constexpr const char* kLocation = "1-4.2";
constexpr auto kJobLimit = 120s;
constexpr double kRatioTarget = 1.02;

// Reports of an application job that the product does not verify as it burns:
// out '1', 'B', the length and every data report; in '2', '6', '5', every data
// report's acknowledgement but the last, the final '5' and 'G'.
constexpr int kCommandReportsOut = 3;
constexpr int kCommandReportsIn = 3;
constexpr int kClosingReportsIn = 2;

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

Seconds Floor(const CSimHidProductOptions& product, size_t imageSize, int& reportsOut, int& reportsIn)
{
    const size_t blockSize = CNxHidUpgradeUtil::kBlockSize;
    const int blocks = static_cast<int>((imageSize + blockSize - 1) / blockSize);
    const int chunks = blocks * CNxHidUpgradeUtil::kChunksPerBlock;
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

    char directory[] = "/tmp/trelliq-bench-hid-XXXXXX";
    if (mkdtemp(directory) == nullptr) {
        std::fprintf(stderr, "trelliq-bench-hid: cannot make a scratch directory\n");
        return 1;
    }
    const std::string imagePath = std::string(directory) + "/app.bin";
    const std::vector<uint8_t> image = SampleImage();
    if (!WriteImage(imagePath, image)) {
        std::fprintf(stderr, "trelliq-bench-hid: cannot write %s\n", imagePath.c_str());
        return 1;
    }

    auto bus = std::make_shared<CSimDeviceBus>();
    GetDeviceManager().Reset();
    CNxPlatform::Install(bus);
    auto product = std::make_shared<CSimHidProduct>(options);
    bus->Attach(product, kLocation);

    int status = 0;
    {
        CNxNoticePump pump;
        ResultWaiter waiter;
        CNxHidUpgradeUtil engine;
        if (!pump.Start()) {
            std::fprintf(stderr, "trelliq-bench-hid: cannot start the notice pump\n");
            status = 1;
        } else {
            const Clock::time_point started = Clock::now();
            if (engine.StartUpgrade(imagePath, CNxUpgradeUtil::kJobApp, &waiter, "") != 1) {
                std::fprintf(stderr, "trelliq-bench-hid: the job did not start\n");
                status = 1;
            } else if (!waiter.Wait(kJobLimit)) {
                std::fprintf(stderr, "trelliq-bench-hid: no result within %lld s\n",
                             static_cast<long long>(kJobLimit.count()));
                engine.CancelUpgrade();
                status = 1;
            } else {
                engine.WaitForJob();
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
    }
    bus.reset();
    GetDeviceManager().Reset();
    CNxPlatform::Install(nullptr);
    std::remove(imagePath.c_str());
    rmdir(directory);
    return status;
}
