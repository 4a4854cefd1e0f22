#pragma once

#include <chrono>
#include <cstdint>
#include <optional>

// One open device, as the platform layer provides it. A CNxDevicePort holds
// a channel while it is open; Abort may come from any thread and makes every
// waiting and every later transfer return at once, so a close never races a
// transfer on a reused descriptor: the channel's resources are released only
// when the last holder lets it go.
class CNxDeviceChannel {
public:
    using Limit = std::optional<std::chrono::milliseconds>;  // empty: no limit

    virtual ~CNxDeviceChannel() = default;

    // Writes count bytes, waiting at most limit; returns the bytes written
    // (fewer on a time-out, 0 once aborted).
    virtual int Write(const uint8_t* data, int count, Limit limit) = 0;
    // The moment the last write that moved bytes completed, as the device's
    // completion told it, which can come well before the writer wakes; empty
    // where the channel cannot tell. Asked by the writer after its Write.
    virtual std::optional<std::chrono::steady_clock::time_point> LastWriteCompleted() const { return std::nullopt; }

    // Reads into data. A stream device (a serial port) collects until count bytes
    // have arrived or the limit has passed; a report device (HID, bulk USB) ends
    // with the first report. Returns the bytes read, or -1 when the limit passed
    // before the read completed (a stream read that timed out returns what it has,
    // which callers that asked for no time-out read as a completion).
    virtual int Read(uint8_t* data, int count, Limit limit) = 0;

    virtual void Abort() = 0;
    virtual bool Aborted() const = 0;
    // True once the device has gone away (hang-up, unplugged, I/O error):
    // transfers then return at once, so callers can stop retrying.
    virtual bool Broken() const = 0;

    // Serial line control; false on devices that are not serial ports.
    // Configure applies raw 8N1 at baudRate with no flow control and RTS
    // cleared, then discards both queues; SetBaudRate changes only the rate and
    // discards the transmit queue.
    virtual bool ConfigureSerial(uint32_t baudRate)
    {
        (void)baudRate;
        return false;
    }
    virtual bool SetSerialBaudRate(uint32_t baudRate)
    {
        (void)baudRate;
        return false;
    }
};
