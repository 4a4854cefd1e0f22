#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <string>

#include "links/CNxDeviceChannel.h"
#include "links/CNxPlatform.h"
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
// one appearance: once the product has gone, the channel is broken for good.
class CSimBusHidDevice : public CSimHidLink, public std::enable_shared_from_this<CSimBusHidDevice> {
public:
    CSimBusHidDevice(std::shared_ptr<CSimHidProduct> product, std::string location,
                     std::shared_ptr<CSimNoticeHub> hub);
    ~CSimBusHidDevice() override;
    CSimBusHidDevice(const CSimBusHidDevice&) = delete;
    CSimBusHidDevice& operator=(const CSimBusHidDevice&) = delete;

    const std::string& Location() const { return m_strLocation; }
    const std::shared_ptr<CSimHidProduct>& Product() const { return m_product; }
    // The interface path of the product's HID interface, and of the whole USB device.
    const std::string& HidPath() const { return m_strHidPath; }
    const std::string& UsbPath() const { return m_strUsbPath; }

    bool IsPresent() const;
    // The HID interface as the bus lists it; false while the product is away.
    bool GetInterface(CNxHidInterfaceInfo& info) const;
    // Whether path names this interface: its interface path (letter case
    // ignored) or its current node.
    bool Answers(const std::string& path) const;

    // The cable goes in: the product powers up and appears. Out: it loses power and disappears.
    void Plug();
    void Unplug();

    // A channel on the product as it is now; null while it is away.
    std::shared_ptr<CNxDeviceChannel> Open();
    // Channels that are neither aborted nor let go: the host's open handles.
    int OpenChannels() const { return m_nOpenChannels.load(); }
    void ChannelOpened() { ++m_nOpenChannels; }
    void ChannelClosed() { --m_nOpenChannels; }

    // The channel's transfers, for the appearance it was opened on.
    int Write(uint64_t appearance, const std::atomic<bool>& aborted, const uint8_t* data, int count);
    int Read(uint64_t appearance, const std::atomic<bool>& aborted, uint8_t* data, int count,
             CNxDeviceChannel::Limit limit);
    bool Broken(uint64_t appearance) const;
    // Wakes the transfers waiting on the device (a channel was aborted).
    void Wake();

    // CSimHidLink, for the product.
    void SendInputReport(const InputReport& report, Clock::time_point arrival) override;
    void Leave() override;
    void Return() override;

private:
    struct PendingInput {
        InputReport report;
        Clock::time_point arrival;
    };

    void Appear();
    void Disappear();
    bool BrokenLocked(uint64_t appearance) const { return !m_bPresent || m_nAppearance != appearance; }

    const std::shared_ptr<CSimHidProduct> m_product;
    const std::string m_strLocation;
    const std::shared_ptr<CSimNoticeHub> m_hub;
    const std::string m_strHidPath;
    const std::string m_strUsbPath;

    mutable std::mutex m_mutex;
    std::condition_variable m_changed;
    bool m_bPresent = false;
    uint64_t m_nAppearance = 0;
    int m_nNode = -1;
    std::deque<PendingInput> m_input;
    std::atomic<int> m_nOpenChannels{0};
};
