#pragma once

#include <chrono>
#include <string>

// The link a station board starts its jobs on: the product's HID interface at
// low speed, or its own interface at high speed.
enum class CNxStationLink { None, UsbLow, UsbHigh };

// One station of a station board: the cable a product is plugged into, and
// what is known of the product on it.
//
//   free      connected 0, started 0   (at start; after its product's removal)
//   assigned  connected 1, started 0   (an arrival took it)
//   started   connected 1, started 1   (an Upgrade command started its job; it
//                                        stays so after the job until removal)
//
// A started station keeps its product while the product restarts: during its
// job (into its boot loader), and once right after a successful job (into its
// new application). It is then away until it comes back at the same port.
struct CNxStation {
    using Clock = std::chrono::steady_clock;

    int m_nStation = 0;
    // The interface path of the assigned product.
    std::string m_strDevicePath;
    int m_bConnected = 0;
    int m_bStarted = 0;
    // The product's class text (HID or high-speed).
    std::string m_strInterfaceClass;
    // The link of the station's job, while it runs and after it.
    CNxStationLink m_jobLink = CNxStationLink::None;
    // From the start of the station's job to its result.
    int m_bJobRunning = 0;
    // The result of the station's last job (1 or 0), -1 before its first.
    int m_nLastResult = -1;
    // Its product has left and the station waits for it at the same port.
    int m_bAway = 0;
    Clock::time_point m_awaySince{};
    // Until when a departure and return of the product is its restart after
    // its job; the epoch when none is expected.
    Clock::time_point m_restartBy{};
};
