#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <string>

#include "links/CNxDeviceChannel.h"
#include "links/CNxPlatform.h"
#include "sim/CSimBusPort.h"
#include "sim/CSimHidLink.h"

class CSimHidProduct;
class CSimNoticeHub;

// A simulated HID product's place on the simulated device bus: a USB port at
// a location such as "1-4.2" with the product behind it. It tells the bus's
// receivers when the product comes and goes, holds the input reports on their
// way to the host, and serves the channels the host opens on it.
//
// Every time the product appears it gets a new node number, as a re-plugged
// hidraw device does; its interface path stays the same. A channel belongs to
// one appearance: once the product has gone, the channel is broken for good,
// though it still reads the input reports that had reached the host before.
class CSimBusHidDevice : public CSimBusPort, public CSimHidLink {
public:
    using Clock = CSimBusPort::Clock;

    CSimBusHidDevice(std::shared_ptr<CSimHidProduct> product, std::string location, std::shared_ptr<CSimNoticeHub> hub);
    ~CSimBusHidDevice() override;

    const std::string& Location() const { return m_strLocation; }
    const std::shared_ptr<CSimHidProduct>& Product() const { return m_product; }
    // The interface path of the product's HID interface.
    const std::string& HidPath() const { return InterfacePath(); }

    // The HID interface as the bus lists it; false while the product is away.
    bool GetInterface(CNxHidInterfaceInfo& info) const;
    // Whether path names this interface: its interface path (letter case
    // ignored) or its current node.
    bool Answers(const std::string& path) const;

    // The cable goes in: the product powers up and appears. Out: it loses power and disappears.
    void Plug();
    void Unplug();

    // An interrupt endpoint takes a report within a frame: no write outlasts a limit here.
    int Write(uint64_t appearance, const std::atomic<bool>& aborted, const uint8_t* data, int count,
              CNxDeviceChannel::Limit limit, std::optional<Clock::time_point>& completed) override;

    // CSimHidLink, for the product.
    void SendInputReport(const InputReport& report, Clock::time_point arrival) override;
    void Leave() override;
    void Return() override;

private:
    void AppearedLocked() override;

    const std::shared_ptr<CSimHidProduct> m_product;
    const std::string m_strLocation;

    int m_nNode = -1;
};
