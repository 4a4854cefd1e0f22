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
#include "links/CNxPlatform.h"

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

    // The channel's transfers, for the appearance it was opened on. A write
    // that knows when it crossed sets completed.
    virtual int Write(uint64_t appearance, const std::atomic<bool>& aborted, const uint8_t* data, int count,
                      CNxDeviceChannel::Limit limit, std::optional<Clock::time_point>& completed) = 0;
    // One transfer a read; what does not fit the read is dropped. A channel of
    // an appearance that has ended still reads what had reached the host
    // before the product went, where the port keeps such transfers.
    int Read(uint64_t appearance, const std::atomic<bool>& aborted, uint8_t* data, int count,
             CNxDeviceChannel::Limit limit);
    bool Broken(uint64_t appearance) const;
    // Wakes the transfers waiting on the device (a channel was aborted).
    void Wake();

protected:
    // The USB device strings a simulated product at location gives: a serial
    // number of its own per port, the bench as its maker, product as its name.
    static CNxUsbDeviceInfo SimulatedUsbDevice(const std::string& location, const std::string& product);

    CSimBusPort(std::shared_ptr<CSimNoticeHub> hub, std::string interfacePath, std::string usbPath);

    // Whether transfers that had reached the host stay readable on the handles
    // of an appearance after the product has gone: a HID driver reads the
    // interrupt endpoint all the time and keeps what it read for its open
    // handles, a bulk endpoint is only read while a transfer waits on it.
    void SetKeepsArrivedInput(bool keeps) { m_bKeepsArrivedInput = keeps; }

    // Holds one transfer for the host until arrival; dropped while the product is away.
    void QueueInput(std::vector<uint8_t> message, Clock::time_point arrival);
    void Appear();
    void Disappear();
    // For a kind of port that numbers its appearances further; called with m_mutex held.
    virtual void AppearedLocked() {}
    bool BrokenLocked(uint64_t appearance) const { return !m_bPresent || m_nAppearance != appearance; }
    // Whether appearance lasted until time: a transfer that crossed by then
    // completed, even when the product went away the moment it took it.
    bool LastedUntilLocked(uint64_t appearance, Clock::time_point time) const
    {
        return !BrokenLocked(appearance) || (m_nEndedAppearance == appearance && m_endedAt >= time);
    }

    mutable std::mutex m_mutex;
    std::condition_variable m_changed;
    bool m_bPresent = false;

private:
    struct PendingInput {
        std::vector<uint8_t> message;
        Clock::time_point arrival;
        uint64_t appearance = 0;
    };
    // The first transfer for a channel of appearance; end when there is none.
    std::deque<PendingInput>::iterator NextInputLocked(uint64_t appearance);

    const std::shared_ptr<CSimNoticeHub> m_hub;
    const std::string m_strInterfacePath;
    const std::string m_strUsbPath;

    uint64_t m_nAppearance = 0;
    // The appearance that ended last, and when.
    uint64_t m_nEndedAppearance = 0;
    Clock::time_point m_endedAt{};
    std::deque<PendingInput> m_input;
    std::atomic<int> m_nOpenChannels{0};
    bool m_bKeepsArrivedInput = false;
};
