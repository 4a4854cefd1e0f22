#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "links/CNxDeviceChannel.h"

class CSimNoticeHub;

// What every simulated product's place on the simulated device bus shares:
// its coming and going (each appearance numbered, announced to the bus's
// receivers), the transfers on their way to the host, the reads that take
// them, and the channels the host opens. A channel belongs to one
// appearance: once the product has gone, the channel is broken for good.
// A product's own kind of port adds its interface and how writes cross.
class CSimBusPort : public std::enable_shared_from_this<CSimBusPort> {
public:
    using Clock = std::chrono::steady_clock;

    virtual ~CSimBusPort();
    CSimBusPort(const CSimBusPort&) = delete;
    CSimBusPort& operator=(const CSimBusPort&) = delete;

    // The interface path of the product's interface the host opens, and of the whole USB device.
    const std::string& InterfacePath() const { return m_strInterfacePath; }
    const std::string& UsbPath() const { return m_strUsbPath; }

    bool IsPresent() const;

    // A channel on the product as it is now; null while it is away.
    std::shared_ptr<CNxDeviceChannel> Open();
    // Channels that are neither aborted nor let go: the host's open handles.
    int OpenChannels() const { return m_nOpenChannels.load(); }
    void ChannelOpened() { ++m_nOpenChannels; }
    void ChannelClosed() { --m_nOpenChannels; }

    // The channel's transfers, for the appearance it was opened on.
    virtual int Write(uint64_t appearance, const std::atomic<bool>& aborted, const uint8_t* data, int count,
                      CNxDeviceChannel::Limit limit) = 0;
    // One transfer a read; what does not fit the read is dropped.
    int Read(uint64_t appearance, const std::atomic<bool>& aborted, uint8_t* data, int count,
             CNxDeviceChannel::Limit limit);
    bool Broken(uint64_t appearance) const;
    // Wakes the transfers waiting on the device (a channel was aborted).
    void Wake();

protected:
    CSimBusPort(std::shared_ptr<CSimNoticeHub> hub, std::string interfacePath, std::string usbPath);

    // Holds one transfer for the host until arrival; dropped while the product is away.
    void QueueInput(std::vector<uint8_t> message, Clock::time_point arrival);
    void Appear();
    void Disappear();
    // For a kind of port that numbers its appearances further; called with m_mutex held.
    virtual void AppearedLocked() {}
    bool BrokenLocked(uint64_t appearance) const { return !m_bPresent || m_nAppearance != appearance; }

    mutable std::mutex m_mutex;
    std::condition_variable m_changed;
    bool m_bPresent = false;

private:
    struct PendingInput {
        std::vector<uint8_t> message;
        Clock::time_point arrival;
    };

    const std::shared_ptr<CSimNoticeHub> m_hub;
    const std::string m_strInterfacePath;
    const std::string m_strUsbPath;

    uint64_t m_nAppearance = 0;
    std::deque<PendingInput> m_input;
    std::atomic<int> m_nOpenChannels{0};
};
