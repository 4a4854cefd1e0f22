#pragma once

#include <condition_variable>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

class CSimDeviceBus;
class CSimHidProduct;
class CSimHighSpeedProduct;
class CSimSerialBootLoader;

// The simulated product bench of `trelliq-cli --simulate`: while it lives, a
// simulated device bus is in force in place of the machine's devices, with
// one HID product and one high-speed product plugged in and one serial
// product registered on a pseudo-terminal of its own. The products keep their
// real pauses.
class CCliSimulatedBench {
public:
    static constexpr const char* kHidLocation = "1-4.2";
    static constexpr const char* kHighSpeedLocation = "1-4.3";
    static constexpr const char* kSerialName = "ttySIM0";

    // What the low-speed product does when told to switch to high speed.
    enum class LowSpeed {
        StaysLowSpeed,        // restarts and comes back on its HID interface
        SwitchesToHighSpeed,  // leaves its HID interface and comes back as a high-speed product at its place
    };

    explicit CCliSimulatedBench(LowSpeed lowSpeed = LowSpeed::StaysLowSpeed);
    ~CCliSimulatedBench();
    CCliSimulatedBench(const CCliSimulatedBench&) = delete;
    CCliSimulatedBench& operator=(const CCliSimulatedBench&) = delete;

    // The serial product's port; empty when no pseudo-terminal could be made.
    std::string SerialPortPath() const;

    // One line saying whether the product on link holds the image at
    // imagePath in the region a job of jobKind writes, by the padding rule of
    // that link and kind, after a job that succeeded or not. Compared by
    // digest: neither side is copied whole.
    std::string FlashVerdict(const std::string& link, int jobKind, const std::string& imagePath,
                             bool jobSucceeded) const;

private:
    // Plugs the switched product in at the low-speed product's place once that has left.
    void WatchForSwitch();

    std::shared_ptr<CSimDeviceBus> m_bus;
    std::shared_ptr<CSimHidProduct> m_hidProduct;
    std::shared_ptr<CSimHighSpeedProduct> m_highSpeedProduct;
    std::unique_ptr<CSimSerialBootLoader> m_serialProduct;
    // The product that came back at high speed, once it has; under m_watchMutex.
    std::shared_ptr<CSimHighSpeedProduct> m_switchedProduct;
    mutable std::mutex m_watchMutex;
    std::condition_variable m_watchSignal;
    bool m_bStopWatching = false;
    std::thread m_watcher;
};
