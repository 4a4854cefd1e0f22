#pragma once

#include <atomic>
#include <chrono>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "links/CNxDeviceChannel.h"
#include "links/CNxFailureReason.h"

// Any device path with blocking transfers that a Close from another thread
// ends at once: the waiting call then returns 0.
class CNxDevicePort {
public:
    CNxDevicePort() = default;
    virtual ~CNxDevicePort();
    CNxDevicePort(const CNxDevicePort&) = delete;
    CNxDevicePort& operator=(const CNxDevicePort&) = delete;

    // Closes first (with a 50 ms pause) when open; 1 when the path opened.
    int OpenPath(const std::string& path);
    // 1 at once when open; an empty path takes the high-speed interface
    // FindCustomDevicePath finds (0 when there is none), then OpenPath.
    int OpenDevice(const std::string& path);
    // 1 if it was open, else 0. Waiting transfers in other threads return 0.
    virtual int Close();

    // Bytes written; 0 when closed, or closed while waiting.
    int Write(const void* buffer, int count);
    // As Write, waiting at most milliseconds: fewer bytes than count when the
    // limit passed first (the transfer is withdrawn), 0 when closed. With
    // completedAt, also the moment the write completed: the device's own
    // account where the channel has one, else when the write returned.
    int WriteTimeout(const void* buffer, int count, int milliseconds,
                     std::chrono::steady_clock::time_point* completedAt = nullptr);
    // Bytes read; 0 when closed, or closed while waiting. A serial port's
    // time-outs bound the wait, a device path waits for the device's report.
    int Read(void* buffer, int count);
    // 1 with the count read (possibly 0) in received, 0 on time-out or close.
    // A read that timed out delivers nothing, now or later: bytes that arrive
    // after it stay queued for the next read. On a serial port, bytes that
    // arrived before the limit without completing the count are dropped; a
    // read ended by the port's own time-out counts as completed.
    int ReadTimeout(void* buffer, int count, int* received, int milliseconds);

    std::string GetPath() const;
    // Why the last open failed, as the platform saw it; empty after a successful open.
    CNxFailureReason GetOpenFailure() const;
    // For the lookups that find no device to open before the port sees a path.
    void SetOpenFailure(const CNxFailureReason& failure);
    int IsOpen() const { return m_bOpen.load(); }
    // Open, and the device has neither been closed nor gone away.
    bool IsUsable() const;

protected:
    // How the path is opened: as a plain device here, as a serial port in CNxComPort.
    virtual std::shared_ptr<CNxDeviceChannel> OpenChannel(const std::string& path, CNxFailureReason& failure);
    // The bound of a read or write of count bytes; none on a device path.
    virtual CNxDeviceChannel::Limit ReadLimit(int count) const;
    virtual CNxDeviceChannel::Limit WriteLimit(int count) const;
    // The open channel, held by the caller for the length of one transfer.
    std::shared_ptr<CNxDeviceChannel> Channel() const;

    std::string m_strPath;
    std::atomic<int> m_bOpen{0};

private:
    mutable std::mutex m_channelMutex;
    std::shared_ptr<CNxDeviceChannel> m_hDevice;
    CNxFailureReason m_openFailure;
    // Where ReadTimeout reads, so an incomplete read never reaches the caller.
    std::mutex m_scratchMutex;
    std::vector<uint8_t> m_scratch;
};
