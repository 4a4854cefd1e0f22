#pragma once

#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <ostream>
#include <string>
#include <thread>

class CSimDeviceBus;
class CSimHidProduct;
class CSimHighSpeedProduct;
class CSimSerialBootLoader;

// The simulated product bench of `trelliq --simulate`: a serial product on a
// pseudo-terminal listed as a port, a product attached at low speed that the
// forced switch moves over to high speed, a product attached at high speed,
// and a sample image to write. Put in force before any window or link exists,
// taken out of force when it goes.
class CDemoBench {
public:
    static constexpr const char* kSerialPortName = "ttySIM0";
    static constexpr const char* kHidLocation = "1-4.2";
    static constexpr const char* kHighSpeedLocation = "1-4.3";
    // How often the bench looks whether the low-speed product has left for good,
    // and how long it must stay away for that: longer than any restart of it.
    static constexpr std::chrono::milliseconds kWatchInterval{50};
    static constexpr std::chrono::milliseconds kSwitchedAfter{2000};
    // 64 KiB less 536 bytes: not a whole number of 256-byte blocks.
    static constexpr size_t kSampleImageSize = 65000;

    CDemoBench();
    ~CDemoBench();
    CDemoBench(const CDemoBench&) = delete;
    CDemoBench& operator=(const CDemoBench&) = delete;

    // False, with the reason on err, when the bench could not be set up; what
    // it offers is told on out.
    bool Start(std::ostream& out, std::ostream& err);

    const std::string& SampleImagePath() const { return m_strSampleImage; }
    // The bus the bench put in force; null before Start.
    CSimDeviceBus* Bus() const { return m_bus.get(); }
    // Whether the low-speed product shows its HID interface now.
    bool LowSpeedPresent() const;

private:
    bool WriteSampleImage(std::ostream& err);
    // The low-speed product, told to switch, leaves its HID interface for good:
    // the bench then plugs a high-speed product in at its place, as the real
    // product comes back as its high-speed device.
    void WatchForSwitch();

    std::shared_ptr<CSimDeviceBus> m_bus;
    std::unique_ptr<CSimSerialBootLoader> m_serialProduct;
    std::shared_ptr<CSimHidProduct> m_hidProduct;
    std::shared_ptr<CSimHighSpeedProduct> m_highSpeedProduct;
    std::shared_ptr<CSimHighSpeedProduct> m_switchedProduct;
    std::mutex m_watchMutex;
    std::condition_variable m_watchSignal;
    bool m_bStopWatching = false;
    std::thread m_watcher;
    std::string m_strDirectory;
    std::string m_strSampleImage;
};
