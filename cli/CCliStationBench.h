#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "jobs/CNxStation.h"

class CSimDeviceBus;
class CSimHidProduct;
class CSimHighSpeedProduct;

// The simulated bench of `trelliq-cli --simulate multi`: while it lives, a
// simulated device bus with nothing on it is in force in place of the
// machine's devices; once the stations listen, it plugs products of the
// chosen link in one after another, as an operator fills the cables of a
// production bench. Whenever a station's job has ended it takes that
// product off (a low-speed one once it is back in its new application) and
// plugs a new one in at the same port, until the run has had its products.
// The products keep their real pauses.
class CCliStationBench {
public:
    // Between two products going in.
    static constexpr std::chrono::milliseconds kAttachInterval{100};
    // From a product taken off to the next one plugged in at its port.
    static constexpr std::chrono::milliseconds kSwapPause{200};
    // Longest wait for a low-speed product to be back from its restart before it is taken off anyway.
    static constexpr std::chrono::milliseconds kBackLimit{10000};
    static constexpr std::chrono::milliseconds kBackPoll{10};

    // stations products go in first; products in all (0: no end) once the
    // upgraded ones are replaced.
    CCliStationBench(CNxStationLink link, int stations, int products);
    ~CCliStationBench();
    CCliStationBench(const CCliStationBench&) = delete;
    CCliStationBench& operator=(const CCliStationBench&) = delete;

    // Starts plugging the products in, on a thread of the bench's own.
    void AttachOneAfterAnother();
    // The job of the product at devicePath has ended: it is replaced, while
    // the run has products left. From any thread.
    void OnJobEnded(const std::string& devicePath);

    // The USB location of station index (0-based): the ports of one hub.
    static std::string LocationOf(int index);

    // One line saying how many of the products plugged in hold the image at
    // imagePath in their application flash, by the padding rule of the link,
    // and how many were written more than once. Compared by digest: neither
    // the image nor any product's flash is copied whole.
    std::string FlashVerdict(const std::string& imagePath) const;

private:
    void Run();
    // Plugs a new product in at location; false when the run has had all its products.
    bool PlugNew(const std::string& location);
    // Takes the product at location off once it is ready to be (a low-speed one back in its application).
    void TakeOff(const std::string& location);
    // Sleeps unless the bench stops meanwhile; false when it stops.
    bool Pause(std::chrono::milliseconds pause);

    const CNxStationLink m_link;
    const int m_nStations;
    const int m_nProducts;
    std::shared_ptr<CSimDeviceBus> m_bus;
    mutable std::mutex m_mutex;
    std::condition_variable m_signal;
    bool m_bStopping = false;
    std::deque<std::string> m_swaps;  // locations whose product's job has ended
    // Every product plugged in, with where it went.
    std::vector<std::pair<std::string, std::shared_ptr<CSimHidProduct>>> m_hidProducts;
    std::vector<std::pair<std::string, std::shared_ptr<CSimHighSpeedProduct>>> m_highSpeedProducts;
    std::thread m_worker;
};
