#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <memory>

#include "links/CNxDeviceChannel.h"

// A device channel on a Linux file descriptor. Every wait polls the descriptor
// together with a wake-up eventfd, so Abort ends waiting transfers at once and
// makes every later one return at once. The descriptor is closed only when the
// last holder lets the channel go, so a close never races a transfer on a
// descriptor number the system has handed out again.
class CNxLinuxFdChannel : public CNxDeviceChannel {
public:
    enum class Mode {
        Stream,  // a serial port: a read collects until the count or the limit
        Report,  // a device of reports (bulk USB and similar): a read ends with the first report
        // A HID device (hidraw): reports as in Report mode, but every input
        // report starts with its report ID. Devices without numbered reports
        // deliver theirs without it; the channel then puts the ID 0x00 back in
        // front. Output reports go out as written, byte 0 being the report ID.
        HidReport,
    };

    // Takes ownership of fd (closed here on failure too); null when the
    // wake-up descriptor cannot be made. fd must be non-blocking. In HidReport
    // mode the device's report descriptor says whether its reports are numbered.
    static std::shared_ptr<CNxLinuxFdChannel> Create(int fd, Mode mode);

    // Whether fd answers the HID report-descriptor requests (a hidraw node).
    static bool IsHidDevice(int fd);
    // Whether a HID report descriptor declares report IDs (a Report ID item).
    static bool HasNumberedReports(const uint8_t* descriptor, int size);

    CNxLinuxFdChannel(int fd, int wakeFd, Mode mode, bool addReportId = false);
    ~CNxLinuxFdChannel() override;
    CNxLinuxFdChannel(const CNxLinuxFdChannel&) = delete;
    CNxLinuxFdChannel& operator=(const CNxLinuxFdChannel&) = delete;

    int Write(const uint8_t* data, int count, Limit limit) override;
    int Read(uint8_t* data, int count, Limit limit) override;

    void Abort() override;
    bool Aborted() const override { return m_bAborted.load(); }
    bool Broken() const override { return m_bBroken.load(); }

    bool ConfigureSerial(uint32_t baudRate) override;
    bool SetSerialBaudRate(uint32_t baudRate) override;

    int Descriptor() const { return m_fd; }

private:
    using Clock = std::chrono::steady_clock;

    enum class WaitResult { Ready, TimedOut, Aborted, Broken };

    // Waits until fd shows events, the deadline (none: no limit) passes, the
    // channel is aborted or the device goes away.
    WaitResult WaitFor(short events, const Clock::time_point* deadline);
    void MarkBroken() { m_bBroken.store(true); }

    int ReadStream(uint8_t* data, int count, const Clock::time_point* deadline);
    int ReadReport(uint8_t* data, int count, const Clock::time_point* deadline);
    int ReadHidReport(uint8_t* data, int count, const Clock::time_point* deadline);

    const int m_fd;
    const int m_wakeFd;
    const Mode m_mode;
    // HidReport mode, a device without numbered reports: reads get the ID 0x00 in front.
    const bool m_bAddReportId;
    std::atomic<bool> m_bAborted{false};
    std::atomic<bool> m_bBroken{false};
};
