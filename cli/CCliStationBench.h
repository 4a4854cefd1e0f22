#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "engine/CNxStation.h"

class CSimDeviceBus;
class CSimHidProduct;
class CSimHighSpeedProduct;

// The simulated bench of `trelliq-cli --simulate multi`: while it lives, a
// simulated device bus with nothing on it is in force in place of the
// machine's devices; once the stations listen, it plugs products of the
// chosen link in one after another, as an operator fills the cables of a
// production bench. The products keep their real pauses.
class CCliStationBench {
public:
    // Between two products going in.
    static constexpr std::chrono::milliseconds kAttachInterval{100};

    CCliStationBench(CNxStationLink link, int products);
    ~CCliStationBench();
    CCliStationBench(const CCliStationBench&) = delete;
    CCliStationBench& operator=(const CCliStationBench&) = delete;

    // Starts plugging the products in, on a thread of the bench's own.
    void AttachOneAfterAnother();

    // The USB location of product index (0-based): the ports of one hub.
    static std::string LocationOf(int index);

    // One line saying how many products hold image in their application
    // flash, by the padding rule of the link.
    std::string FlashVerdict(const std::vector<uint8_t>& image) const;

private:
    void AttachAll();

    const CNxStationLink m_link;
    std::shared_ptr<CSimDeviceBus> m_bus;
    std::vector<std::shared_ptr<CSimHidProduct>> m_hidProducts;
    std::vector<std::shared_ptr<CSimHighSpeedProduct>> m_highSpeedProducts;
    std::mutex m_mutex;
    std::condition_variable m_stopSignal;
    bool m_bStopping = false;
    std::thread m_attacher;
};
