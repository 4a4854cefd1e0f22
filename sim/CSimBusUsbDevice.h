#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "links/CNxDeviceChannel.h"
#include "links/CNxPlatform.h"
#include "sim/CSimHighSpeedLink.h"

class CSimHighSpeedProduct;
class CSimNoticeHub;

// A simulated high-speed product's place on the simulated device bus: a USB
// port at a location such as "1-4.3" with the product behind it. It tells the
// bus's receivers when the product comes and goes, holds the bulk IN
// transfers on their way to the host, and serves the channels the host opens
// on the product's vendor interface. A channel belongs to one appearance:
// once the product has gone, the channel is broken for good.
class CSimBusUsbDevice : public CSimHighSpeedLink, public std::enable_shared_from_this<CSimBusUsbDevice> {
public:
    CSimBusUsbDevice(std::shared_ptr<CSimHighSpeedProduct> product, std::string location,
                     std::shared_ptr<CSimNoticeHub> hub);
    ~CSimBusUsbDevice() override;
    CSimBusUsbDevice(const CSimBusUsbDevice&) = delete;
    CSimBusUsbDevice& operator=(const CSimBusUsbDevice&) = delete;

    const std::string& Location() const { return m_strLocation; }
    const std::shared_ptr<CSimHighSpeedProduct>& Product() const { return m_product; }
    // The interface path of the product's vendor interface, and of the whole USB device.
    const std::string& InterfacePath() const { return m_strInterfacePath; }
    const std::string& UsbPath() const { return m_strUsbPath; }

    bool IsPresent() const;
    // The vendor interface as the bus lists it; false while the product is away.
    bool GetInterface(CNxCustomInterfaceInfo& info) const;
    // Whether path is this interface's path (letter case ignored).
    bool Answers(const std::string& path) const;

    // The cable goes in: the product powers up and appears. Out: it loses power and disappears.
    void Plug();
    void Unplug();

    // A channel on the interface as it is now; null while the product is away.
    std::shared_ptr<CNxDeviceChannel> Open();
    int OpenChannels() const { return m_nOpenChannels.load(); }
    void ChannelOpened() { ++m_nOpenChannels; }
    void ChannelClosed() { --m_nOpenChannels; }

    // The channel's transfers, for the appearance it was opened on.
    int Write(uint64_t appearance, const std::atomic<bool>& aborted, const uint8_t* data, int count,
              CNxDeviceChannel::Limit limit);
    int Read(uint64_t appearance, const std::atomic<bool>& aborted, uint8_t* data, int count,
             CNxDeviceChannel::Limit limit);
    bool Broken(uint64_t appearance) const;
    // Wakes the transfers waiting on the device (a channel was aborted).
    void Wake();

    // CSimHighSpeedLink, for the product.
    void SendBulkIn(const std::vector<uint8_t>& message, Clock::time_point arrival) override;
    void Leave() override;

private:
    struct PendingInput {
        std::vector<uint8_t> message;
        Clock::time_point arrival;
    };

    void Appear();
    void Disappear();
    bool BrokenLocked(uint64_t appearance) const { return !m_bPresent || m_nAppearance != appearance; }

    const std::shared_ptr<CSimHighSpeedProduct> m_product;
    const std::string m_strLocation;
    const std::shared_ptr<CSimNoticeHub> m_hub;
    const std::string m_strInterfacePath;
    const std::string m_strUsbPath;

    mutable std::mutex m_mutex;
    std::condition_variable m_changed;
    bool m_bPresent = false;
    uint64_t m_nAppearance = 0;
    std::deque<PendingInput> m_input;
    std::atomic<int> m_nOpenChannels{0};
};
