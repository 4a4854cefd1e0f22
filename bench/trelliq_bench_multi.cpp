// trelliq-bench-multi: 1, 4, 8 and 16 simultaneous real-time application
// upgrades of the same 4 MiB image through simulated high-speed products, in
// this process, each on a station of its own. The stations are filled as the
// products arrive and all start together when the last station gets its
// product (the auto-burn count is the number of stations). Prints the wall
// time of each run, from the first start to the last result, against one
// station alone, and the processor time each station cost: the stations share
// nothing but the host, so more of them should take hardly longer. Then the
// same on two processors only (the whole process pinned, as taskset -c 0,1
// would), as a small station PC has them.
//
// Benchmarks measure: the targets are printed with PASS or FAIL, and the exit
// status is 0 whenever a measurement was made.

#include <sched.h>
#include <time.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "bench/CBenchImage.h"
#include "bench/CBenchScratchImage.h"
#include "engine/CNxUpgradeCallback.h"
#include "jobs/CNxStationBoard.h"
#include "links/CDeviceListenerList.h"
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

constexpr size_t kImageSize = 4 * 1024 * 1024;
constexpr uint32_t kImageSeed = 24680u;
constexpr int kStationCounts[] = {1, 4, 8, 16};
constexpr auto kRunLimit = 300s;
// The processors of a small station PC.
constexpr int kSmallPcProcessors = 2;

struct Target {
    int stations;
    double ratio;
};
constexpr Target kFreeTargets[] = {{4, 1.02}, {16, 1.05}};
constexpr Target kPinnedTargets[] = {{4, 1.05}};

Seconds ProcessorTime()
{
    timespec now{};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &now);
    return Seconds(static_cast<double>(now.tv_sec) + static_cast<double>(now.tv_nsec) / 1e9);
}

// Pins every thread of the process, and so every thread made later, to the
// first count processors it may run on; false when it has fewer.
bool PinProcess(int count, std::string& shown)
{
    cpu_set_t allowed;
    CPU_ZERO(&allowed);
    if (sched_getaffinity(0, sizeof allowed, &allowed) != 0) {
        return false;
    }
    cpu_set_t chosen;
    CPU_ZERO(&chosen);
    int taken = 0;
    for (int cpu = 0; cpu < CPU_SETSIZE && taken < count; ++cpu) {
        if (CPU_ISSET(cpu, &allowed)) {
            CPU_SET(cpu, &chosen);
            shown += (taken == 0 ? "" : ",") + std::to_string(cpu);
            ++taken;
        }
    }
    if (taken < count) {
        return false;
    }
    for (const std::filesystem::directory_entry& task : std::filesystem::directory_iterator("/proc/self/task")) {
        const pid_t thread = static_cast<pid_t>(std::stol(task.path().filename().string()));
        if (sched_setaffinity(thread, sizeof chosen, &chosen) != 0) {
            return false;
        }
    }
    return true;
}

// The stations of one run: the board fed by the notice pump, one engine each,
// and when every job started and ended.
class CBenchStations : public CMsgHandler, public CNxStationOwner {
public:
    explicit CBenchStations(int stations) : m_board(stations, this)
    {
        m_board.SetLink(CNxStationLink::UsbHigh);
        m_board.SetAutoBurnCount(stations);
        for (int station = 0; station < stations; ++station) {
            m_sinks.push_back(std::make_unique<Sink>(*this));
            m_engines.push_back(std::make_unique<CNxCustomUpgradeUtil>());
        }
        GetDeviceListenerList().Add(this);
    }
    ~CBenchStations() override { GetDeviceListenerList().Remove(this); }

    void OnDeviceNotice(DeviceNotice notice) override { m_board.OnDeviceNotice(notice); }

    bool OnStartStation(int station, const std::string& devicePath, CNxStationLink link) override
    {
        (void)link;
        {
            std::lock_guard<std::mutex> lock(m_mutex);
            if (m_firstStart == Clock::time_point{}) {
                m_firstStart = Clock::now();
            }
        }
        const size_t index = static_cast<size_t>(station);
        if (m_engines[index]->StartUpgrade(m_strImagePath, CNxUpgradeUtil::kJobApp, m_sinks[index].get(), devicePath) !=
            1) {
            Ended(0);
            return false;
        }
        return true;
    }

    void SetImagePath(const std::string& path) { m_strImagePath = path; }

    // Waits until every station's job has ended; false at the limit.
    bool WaitForAll(std::chrono::seconds limit)
    {
        std::unique_lock<std::mutex> lock(m_mutex);
        return m_signal.wait_for(lock, limit, [this] { return m_nEnded == m_board.StationCount(); });
    }

    void StopAll()
    {
        for (const std::unique_ptr<CNxCustomUpgradeUtil>& engine : m_engines) {
            engine->CancelUpgrade();
            engine->WaitForJob();
        }
    }

    Seconds WallTime() const { return m_lastEnd - m_firstStart; }
    int Succeeded() const { return m_nSucceeded; }

private:
    class Sink : public CNxUpgradeCallback {
    public:
        explicit Sink(CBenchStations& owner) : m_owner(owner) {}
        void OnUpgradeResult(int result) override { m_owner.Ended(result); }

    private:
        CBenchStations& m_owner;
    };

    void Ended(int result)
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        ++m_nEnded;
        m_nSucceeded += result == 1 ? 1 : 0;
        m_lastEnd = Clock::now();
        m_signal.notify_all();
    }

    CNxStationBoard m_board;
    std::string m_strImagePath;
    std::vector<std::unique_ptr<Sink>> m_sinks;
    std::vector<std::unique_ptr<CNxCustomUpgradeUtil>> m_engines;
    std::mutex m_mutex;
    std::condition_variable m_signal;
    int m_nEnded = 0;
    int m_nSucceeded = 0;
    Clock::time_point m_firstStart{};
    Clock::time_point m_lastEnd{};
};

struct RunFigures {
    bool measured = false;
    Seconds wall{0};
    Seconds processor{0};
    int succeeded = 0;
    int flashed = 0;
};

// One run: stations products on the simulated bus, plugged in one after another.
RunFigures RunStations(int stations, const std::string& imagePath, const std::string& imageDigest)
{
    RunFigures figures;
    auto bus = std::make_shared<CSimDeviceBus>();
    GetDeviceManager().Reset();
    CNxPlatform::Install(bus);
    std::vector<std::shared_ptr<CSimHighSpeedProduct>> products;
    {
        CBenchStations bench(stations);
        bench.SetImagePath(imagePath);
        CNxNoticePump pump;
        GetDeviceManager().RegisterCustomNotifications(nullptr);
        if (!pump.Start()) {
            std::fprintf(stderr, "trelliq-bench-multi: cannot start the notice pump\n");
        } else {
            // The products keep their flash's digest alone: sixteen copies of the image would be the bench's own load.
            for (int index = 0; index < stations; ++index) {
                products.push_back(std::make_shared<CSimHighSpeedProduct>(CSimHighSpeedOptions{.keptImageLimit = 0}));
            }
            const Seconds processorAtStart = ProcessorTime();
            for (int index = 0; index < stations; ++index) {
                bus->AttachHighSpeed(products[static_cast<size_t>(index)], "3-1." + std::to_string(index + 1));
            }
            if (!bench.WaitForAll(kRunLimit)) {
                std::fprintf(stderr, "trelliq-bench-multi: %d stations did not end within %lld s\n", stations,
                             static_cast<long long>(kRunLimit.count()));
            } else {
                figures.measured = true;
                figures.processor = ProcessorTime() - processorAtStart;
                figures.wall = bench.WallTime();
                figures.succeeded = bench.Succeeded();
            }
            bench.StopAll();
            pump.Stop();
        }
    }
    for (const std::shared_ptr<CSimHighSpeedProduct>& product : products) {
        figures.flashed += product->FlashDigest() == imageDigest ? 1 : 0;
    }
    bus.reset();
    GetDeviceManager().Reset();
    CNxPlatform::Install(nullptr);
    return figures;
}

// One pass over the station counts; false when a run could not be measured.
bool RunPass(const char* title, const Target* targets, size_t targetCount, const std::string& imagePath,
             const std::string& imageDigest)
{
    std::printf("%s\n", title);
    Seconds alone{0};
    for (const int stations : kStationCounts) {
        const RunFigures figures = RunStations(stations, imagePath, imageDigest);
        if (!figures.measured) {
            return false;
        }
        if (stations == 1) {
            alone = figures.wall;
        }
        const double ratio = figures.wall / alone;
        const bool allGood = figures.succeeded == stations && figures.flashed == stations;
        std::printf(
            "  %2d station%s  wall %.3f s  x %.3f of one  CPU %.3f s a station  (%d of %d succeeded, %d "
            "flashes hold the image)",
            stations, stations == 1 ? " " : "s", figures.wall.count(), ratio, figures.processor.count() / stations,
            figures.succeeded, stations, figures.flashed);
        const Target* target = std::find_if(targets, targets + targetCount,
                                            [&](const Target& entry) { return entry.stations == stations; });
        if (target != targets + targetCount) {
            std::printf("  target <= %.2f %s", target->ratio, ratio <= target->ratio && allGood ? "PASS" : "FAIL");
        }
        std::printf("\n");
    }
    return true;
}

}  // namespace

int main()
{
    const std::vector<uint8_t> image = CBenchImage::Sample(kImageSize, kImageSeed);
    CBenchScratchImage scratch;
    if (!scratch.Create("trelliq-bench-multi", image)) {
        return 1;
    }
    const std::string& imagePath = scratch.Path();
    const std::string imageDigest = CSimFlashDigest::Of(image);

    std::printf("Simultaneous high-speed application upgrades, %zu bytes each, one station per product\n",
                image.size());
    if (!RunPass("On every processor of this machine:", kFreeTargets, std::size(kFreeTargets), imagePath,
                 imageDigest)) {
        return 1;
    }
    std::string pinned;
    if (!PinProcess(kSmallPcProcessors, pinned)) {
        std::printf("On %d processors: not measured (this machine lets the process have fewer)\n", kSmallPcProcessors);
        return 0;
    }
    const std::string title = "On " + std::to_string(kSmallPcProcessors) + " processors (" + pinned +
                              "), as a small station PC:";
    return RunPass(title.c_str(), kPinnedTargets, std::size(kPinnedTargets), imagePath, imageDigest) ? 0 : 1;
}
