#pragma once

#include <array>
#include <chrono>
#include <cstdint>

// Where a simulated HID product is attached, as the product sees it: the
// in-process device bus, or an emulated hidraw device. The product calls these
// from its own thread, with its own lock held: an implementation must not call
// back into the product.
class CSimHidLink {
public:
    using Clock = std::chrono::steady_clock;
    static constexpr size_t kInputReportSize = 33;
    using InputReport = std::array<uint8_t, kInputReportSize>;

    virtual ~CSimHidLink() = default;

    // Hands the host an input report (byte 0 the report ID 0x00), which reaches
    // the host at arrival and not before. Arrivals never decrease.
    virtual void SendInputReport(const InputReport& report, Clock::time_point arrival) = 0;
    // The product goes off the bus (it restarts, or its cable is pulled): the
    // host's open handles break, and reports the host has not read are lost.
    virtual void Leave() = 0;
    // The product is back on the same port, under the same identity.
    virtual void Return() = 0;
};
