#pragma once

#include <windows.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <memory>
#include <mutex>
#include <vector>

#include "links/CNxDeviceChannel.h"

// A device channel on a Windows file handle opened for overlapped I/O. Every
// transfer waits on its own completion event together with the channel's
// abort event, so Abort (which also cancels the handle's pending transfers)
// ends waiting transfers at once and makes every later one return at once.
// The handle is closed only when the last holder lets the channel go.
class CNxWindowsHandleChannel : public CNxDeviceChannel {
public:
    enum class Mode {
        // A serial port: a read collects until the count or the limit; the
        // port's own time-outs end a transfer, set afresh for each limit.
        Stream,
        // A HID interface: a read ends with the first input report, byte 0
        // being its report ID; a write sends one output report, padded to
        // the interface's report length.
        Report,
    };

    // Takes ownership of handle (closed here on failure too); null when the
    // events cannot be made. Report mode needs the interface's report lengths.
    static std::shared_ptr<CNxWindowsHandleChannel> Create(HANDLE handle, Mode mode, int inputReportLength = 0,
                                                           int outputReportLength = 0);

    CNxWindowsHandleChannel(HANDLE handle, HANDLE abortEvent, HANDLE readEvent, HANDLE writeEvent, Mode mode,
                            int inputReportLength, int outputReportLength);
    ~CNxWindowsHandleChannel() override;
    CNxWindowsHandleChannel(const CNxWindowsHandleChannel&) = delete;
    CNxWindowsHandleChannel& operator=(const CNxWindowsHandleChannel&) = delete;

    int Write(const uint8_t* data, int count, Limit limit) override;
    int Read(uint8_t* data, int count, Limit limit) override;

    void Abort() override;
    bool Aborted() const override { return m_bAborted.load(); }
    bool Broken() const override { return m_bBroken.load(); }

    bool ConfigureSerial(uint32_t baudRate) override;
    bool SetSerialBaudRate(uint32_t baudRate) override;

    // How long a transfer may outlast the port's own time-out before it is
    // cancelled: the time-out is the driver's, this wait only bounds a driver
    // that never ends it.
    static constexpr std::chrono::milliseconds kDriverGrace{2000};

private:
    using Clock = std::chrono::steady_clock;
    enum class Direction { Read, Write };

    // Runs one overlapped transfer to its end: its completion, the deadline
    // (the transfer is then cancelled) or Abort. The bytes moved, or -1 when
    // the deadline came first.
    int Transfer(Direction direction, uint8_t* data, DWORD count, const Clock::time_point* deadline);
    // Sets the serial port's time-out for the direction's next transfer (0: none).
    bool SetSerialTimeout(Direction direction, DWORD milliseconds);
    void NoteFailure(DWORD error);

    int ReadReport(uint8_t* data, int count, const Clock::time_point* deadline);
    int WriteReport(const uint8_t* data, int count, const Clock::time_point* deadline);

    const HANDLE m_handle;
    const HANDLE m_abortEvent;
    const HANDLE m_readEvent;
    const HANDLE m_writeEvent;
    const Mode m_mode;
    const int m_nInputReportLength;
    const int m_nOutputReportLength;
    std::atomic<bool> m_bAborted{false};
    std::atomic<bool> m_bBroken{false};

    std::mutex m_timeoutMutex;  // reads and writes come from different threads
    COMMTIMEOUTS m_timeouts{};
    bool m_bTimeoutsKnown = false;

    std::vector<uint8_t> m_inputReport;   // the reading thread's
    std::vector<uint8_t> m_outputReport;  // the writing thread's
};
