#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "sim/CSimSerialLine.h"
#include "sim/CSimVComProductOptions.h"

class CSimDeviceBus;
class CSimHidProduct;

// A product whose running application shows itself as a USB virtual serial
// port: a real pseudo-terminal that the simulated device bus lists with a
// hardware id containing 27DD. A menu command over that port sends it into its
// boot loader: the serial port goes away and, a moment later, the boot loader
// appears on the bus at the product's USB location as a HID product (a
// CSimHidProduct in its boot loader). Once the boot loader has burnt a whole
// image, the product restarts into the application on a new serial port.
//
// The product plugs itself in at construction and runs a thread of its own
// until destruction; the bus must stay in force meanwhile. The accessors are
// thread-safe.
class CSimVComProduct {
public:
    using Clock = CSimSerialLine::Clock;
    using Reply = CSimVComProductOptions::Reply;

    CSimVComProduct(std::shared_ptr<CSimDeviceBus> bus, std::string location, CSimVComProductOptions options = {});
    ~CSimVComProduct();
    CSimVComProduct(const CSimVComProduct&) = delete;
    CSimVComProduct& operator=(const CSimVComProduct&) = delete;

    const std::string& Location() const { return m_strLocation; }
    // The application's serial port while it is on the bus, else empty.
    std::string PortPath() const;
    bool InBootLoader() const;
    int BootLoaderStarts() const;
    // Whole menu commands heard since power-up, whatever they were answered.
    int MenuCommandsHeard() const;

    // The boot loader's HID side: its flash, its jobs and its report counts.
    const std::shared_ptr<CSimHidProduct>& BootLoader() const { return m_bootLoader; }

private:
    // What the product's thread and the boot loader's job observer share; the
    // observer may outlive this object (the host may still hold the device).
    struct Shared {
        std::mutex mutex;
        std::condition_variable wake;
        bool stopping = false;
        int completedImages = 0;
    };

    void Run();
    // The application on a new serial port; true once it restarts into its boot loader.
    bool RunApplication();
    // The boot loader on the HID bus; true once it restarts into the application.
    bool RunBootLoader();
    // Sleeps for duration; false when the product is being destroyed meanwhile.
    bool Sleep(std::chrono::steady_clock::duration duration);
    // Waits until the product is being destroyed.
    void WaitForStop();
    Reply NextReply();
    void LeaveSerialBus();

    const std::shared_ptr<CSimDeviceBus> m_bus;
    const std::string m_strLocation;
    const CSimVComProductOptions m_options;
    const std::shared_ptr<Shared> m_shared;
    const std::shared_ptr<CSimHidProduct> m_bootLoader;

    mutable std::mutex m_lineMutex;  // guards the line pointer and the port path
    std::unique_ptr<CSimSerialLine> m_line;
    std::string m_strPortPath;

    std::atomic<bool> m_inBootLoader{false};
    std::atomic<int> m_bootLoaderStarts{0};
    std::atomic<int> m_menuCommands{0};
    size_t m_nextReply = 0;  // product thread only

    std::thread m_thread;
};
