// trelliq-soak-hid: thousands of low-speed application jobs on several
// simulated stations at once, each product restarting into its boot loader
// and, after its last answer, into its new application, as on a production
// bench. The engine's and the products' pauses are shortened through their
// settings so that rare orderings of the last answer, the product's restart and
// the host's own steps come up in minutes. Prints how every job ended and the
// status lines of each one that failed.
//
//   trelliq-soak-hid [--jobs N] [--stations K] [--leave-ms L]
//
// A soak, not a test: it asserts nothing, and its exit status says only
// whether every job succeeded (0) or not (1).

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "bench/CBenchImage.h"
#include "bench/CBenchScratchImage.h"
#include "engine/CNxUpgradeCallback.h"
#include "links/CNxDeviceManager.h"
#include "links/CNxNoticePump.h"
#include "links/CNxPlatform.h"
#include "protocols/CNxHidUpgradeUtil.h"
#include "sim/CSimDeviceBus.h"
#include "sim/CSimHidProduct.h"

namespace {

using namespace std::chrono_literals;

constexpr const char* kProgram = "trelliq-soak-hid";
constexpr size_t kImageSize = 700;
constexpr uint32_t kImageSeed = 4242u;
constexpr int kDefaultJobs = 3000;
constexpr int kDefaultStations = 8;
// Far above one shortened job; a job still running then has hung.
constexpr auto kJobLimit = 30s;
// The product must be back in its application before the next job starts.
constexpr auto kBackLimit = 5s;
constexpr auto kBackPoll = 1ms;
// Then the notices of its restart have reached the engine, as they have by
// the time an operator starts the next job.
constexpr auto kNoticesSettle = 100ms;

// The waits of the engine, short enough that a lost answer ends a job quickly.
CNxHidTimings SoakEngineTimings()
{
    CNxHidTimings timings;
    timings.restartLimit = 2000ms;
    timings.finalReplyWait = 2000ms;
    timings.verifyReplyWait = 2000ms;
    timings.replyLimit = 2000ms;
    return timings;
}

CSimHidProductOptions SoakProductOptions(std::chrono::milliseconds leaveDelay)
{
    CSimHidProductOptions options;
    options.reportInterval = 100us;
    options.leaveDelay = leaveDelay;
    options.restartDelay = 20ms;
    // Answered well before the engine's 500 ms rule: every job waits for 'G'.
    options.burnTime = 10ms;
    options.verifyTime = 2ms;
    return options;
}

// One station's callback: the job's status lines and its result.
class CSoakStation : public CNxUpgradeCallback {
public:
    void OnUpgradeMessage(std::string text) override
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_log += text;
    }
    void OnUpgradeResult(int result) override
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_nResult = result;
    }
    void Reset()
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_log.clear();
        m_nResult = -1;
    }
    int Result()
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_nResult;
    }
    std::string Log()
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_log;
    }

private:
    std::mutex m_mutex;
    std::string m_log;
    int m_nResult = -1;
};

struct Tally {
    std::mutex mutex;
    int succeeded = 0;
    int failed = 0;
    int hung = 0;
    int flashWrong = 0;
    std::map<std::string, int> failures;  // the failed jobs' logs, by how often each came
};

bool ProductBack(CSimDeviceBus& bus, const CSimHidProduct& product, const std::string& location)
{
    if (product.CurrentMode() != CSimHidProduct::Mode::Application) {
        return false;
    }
    const std::string path = bus.HidPathAt(location);
    for (const CNxHidInterfaceInfo& present : bus.EnumerateHidInterfaces()) {
        if (present.path == path) {
            return true;
        }
    }
    return false;
}

void RunStation(CSimDeviceBus& bus, int index, const std::string& imagePath, const std::vector<uint8_t>& expected,
                std::chrono::milliseconds leaveDelay, std::atomic<int>& jobsLeft, Tally& tally)
{
    const std::string location = "2-1." + std::to_string(index + 1);
    auto product = std::make_shared<CSimHidProduct>(SoakProductOptions(leaveDelay));
    bus.Attach(product, location);
    const std::string path = bus.HidPathAt(location);
    CNxHidUpgradeUtil engine;
    engine.SetTimings(SoakEngineTimings());
    CSoakStation station;
    while (jobsLeft.fetch_sub(1) > 0) {
        const auto backBy = std::chrono::steady_clock::now() + kBackLimit;
        while (!ProductBack(bus, *product, location) && std::chrono::steady_clock::now() < backBy) {
            std::this_thread::sleep_for(kBackPoll);
        }
        std::this_thread::sleep_for(kNoticesSettle);
        station.Reset();
        const size_t jobsBefore = product->Jobs().size();
        if (engine.StartUpgrade(imagePath, CNxUpgradeUtil::kJobApp, &station, path) != 1) {
            std::lock_guard<std::mutex> lock(tally.mutex);
            ++tally.failed;
            ++tally.failures["(not started) " + station.Log()];
            continue;
        }
        const auto limit = std::chrono::steady_clock::now() + kJobLimit;
        while (engine.IsBusy() != 0 && std::chrono::steady_clock::now() < limit) {
            std::this_thread::sleep_for(kBackPoll);
        }
        if (engine.IsBusy() != 0) {
            engine.CancelUpgrade();
        }
        engine.WaitForJob();
        const bool flashed = product->WaitForJobs(static_cast<int>(jobsBefore) + 1, kBackLimit) &&
                             product->ApplicationFlash() == expected;
        std::lock_guard<std::mutex> lock(tally.mutex);
        const int result = station.Result();
        if (result == 1) {
            ++tally.succeeded;
            tally.flashWrong += flashed ? 0 : 1;
        } else {
            ++(result < 0 ? tally.hung : tally.failed);
            const std::string productSaw = product->Jobs().empty() ? "none" : product->Jobs().back().outcome;
            ++tally.failures[station.Log() + "    (the product's last job: " + productSaw + ")\n"];
        }
    }
}

int NumberAfter(int argc, char** argv, const char* option, int fallback)
{
    for (int index = 1; index + 1 < argc; ++index) {
        if (std::strcmp(argv[index], option) == 0) {
            return std::atoi(argv[index + 1]);
        }
    }
    return fallback;
}

}  // namespace

int main(int argc, char** argv)
{
    const int jobs = NumberAfter(argc, argv, "--jobs", kDefaultJobs);
    const int stations = NumberAfter(argc, argv, "--stations", kDefaultStations);
    const std::chrono::milliseconds leaveDelay{
        NumberAfter(argc, argv, "--leave-ms", static_cast<int>(CSimHidProductOptions{}.leaveDelay.count()))};

    const std::vector<uint8_t> image = CBenchImage::Sample(kImageSize, kImageSeed);
    CBenchScratchImage scratch;
    if (!scratch.Create(kProgram, image)) {
        return 1;
    }
    const std::vector<uint8_t> expected = CSimHidProduct::ExpectedApplicationFlash(image);

    auto bus = std::make_shared<CSimDeviceBus>();
    GetDeviceManager().Reset();
    CNxPlatform::Install(bus);
    Tally tally;
    const auto started = std::chrono::steady_clock::now();
    {
        CNxNoticePump pump;
        if (!pump.Start()) {
            std::fprintf(stderr, "%s: cannot start the notice pump\n", kProgram);
            return 1;
        }
        std::atomic<int> jobsLeft{jobs};
        std::vector<std::thread> threads;
        for (int index = 0; index < stations; ++index) {
            threads.emplace_back(RunStation, std::ref(*bus), index, std::cref(scratch.Path()), std::cref(expected),
                                 leaveDelay, std::ref(jobsLeft), std::ref(tally));
        }
        for (std::thread& thread : threads) {
            thread.join();
        }
    }
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
    bus.reset();
    GetDeviceManager().Reset();
    CNxPlatform::Install(nullptr);

    std::printf("%d low-speed jobs on %d stations in %.1f s (product leaves %lld ms after its last answer)\n",
                tally.succeeded + tally.failed + tally.hung, stations, seconds,
                static_cast<long long>(leaveDelay.count()));
    std::printf("  succeeded %d (flash wrong after success: %d), failed %d, without a result %d\n", tally.succeeded,
                tally.flashWrong, tally.failed, tally.hung);
    for (const auto& [log, count] : tally.failures) {
        std::printf("--- %d job(s) ended so:\n%s", count, log.c_str());
    }
    return tally.failed + tally.hung + tally.flashWrong == 0 ? 0 : 1;
}
