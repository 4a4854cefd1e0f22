#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "links/CNxDeviceChannel.h"
#include "links/CNxPlatform.h"
#include "sim/CSimBusPort.h"
#include "sim/CSimHighSpeedLink.h"

class CSimHighSpeedProduct;
class CSimNoticeHub;

// A simulated high-speed product's place on the simulated device bus: a USB
// port at a location such as "1-4.3" with the product behind it. It tells the
// bus's receivers when the product comes and goes, holds the bulk IN
// transfers on their way to the host, and serves the channels the host opens
// on the product's vendor interface. A channel belongs to one appearance:
// once the product has gone, the channel is broken for good.
class CSimBusUsbDevice : public CSimBusPort, public CSimHighSpeedLink {
public:
    using Clock = CSimBusPort::Clock;

    CSimBusUsbDevice(std::shared_ptr<CSimHighSpeedProduct> product, std::string location,
                     std::shared_ptr<CSimNoticeHub> hub);
    ~CSimBusUsbDevice() override;

    const std::string& Location() const { return m_strLocation; }
    const std::shared_ptr<CSimHighSpeedProduct>& Product() const { return m_product; }

    // The vendor interface as the bus lists it; false while the product is away.
    bool GetInterface(CNxCustomInterfaceInfo& info) const;
    // Whether path is this interface's path (letter case ignored).
    bool Answers(const std::string& path) const;

    // The cable goes in: the product powers up and appears. Out: it loses power and disappears.
    void Plug();
    void Unplug();

    int Write(uint64_t appearance, const std::atomic<bool>& aborted, const uint8_t* data, int count,
              CNxDeviceChannel::Limit limit, std::optional<Clock::time_point>& completed) override;

    // CSimHighSpeedLink, for the product.
    void SendBulkIn(const std::vector<uint8_t>& message, Clock::time_point arrival) override;
    void Leave() override;

private:
    const std::shared_ptr<CSimHighSpeedProduct> m_product;
    const std::string m_strLocation;
};
