#pragma once

#include <chrono>
#include <cstdint>
#include <vector>

// Where a simulated high-speed product is attached, as the product sees it:
// the in-process device bus, or an emulated usbfs device. The product calls
// these with its own lock held: an implementation must not call back into it.
class CSimHighSpeedLink {
public:
    using Clock = std::chrono::steady_clock;

    virtual ~CSimHighSpeedLink() = default;

    // Hands the host one bulk IN transfer's bytes, which reach the host at
    // arrival and not before. Arrivals never decrease.
    virtual void SendBulkIn(const std::vector<uint8_t>& message, Clock::time_point arrival) = 0;
    // The cable is pulled: the product goes off the bus, the host's open
    // handles break and the transfers in flight fail.
    virtual void Leave() = 0;
};
