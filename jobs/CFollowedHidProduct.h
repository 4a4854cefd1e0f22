#pragma once

#include <array>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <string>

#include "links/CMsgHandler.h"
#include "links/CNxDevicePort.h"
#include "links/CNxHidReports.h"

// The product's low-speed HID interface as a job outside the engines talks to
// it, followed across a restart: while the job has it open, the device
// notices close its port on a removal and note the product's return (an
// arrival on the same USB port), reopening the port when asked to. Listens to
// the process-wide listener list for as long as it lives.
//
// The job's worker calls everything but OnDeviceNotice (the notice thread)
// and Stop (any thread); every wait ends at once on Stop.
class CFollowedHidProduct : public CMsgHandler {
public:
    using Report = std::array<uint8_t, kHidInputReportSize>;
    // A report's text is at most this many bytes: the report ends there.
    static constexpr int kMaxReportText = 30;
    static constexpr int kReplyCodeByte = 1;

    CFollowedHidProduct();
    ~CFollowedHidProduct() override;
    CFollowedHidProduct(const CFollowedHidProduct&) = delete;
    CFollowedHidProduct& operator=(const CFollowedHidProduct&) = delete;

    // Before a job: clears an earlier Stop.
    void Reset();
    // Opens the product (empty path: the one found by its ids) and follows it;
    // reopenOnReturn: its port opens again on its return.
    bool Open(const std::string& path, bool reopenOnReturn);
    // Closes the port and follows nothing any more.
    void Close();
    CNxFailureReason OpenFailure() const { return m_port.GetOpenFailure(); }
    // The USB port of the product followed, empty when the system gives none.
    std::string UsbPort() const;
    bool IsOpen() const { return m_port.IsOpen() != 0; }

    bool Send(uint8_t command);
    // A report within limit; false when none came, the port is closed or the job stopped.
    bool Read(Report& report, std::chrono::milliseconds limit);

    // From now on the product's next return counts.
    void ExpectReturn();
    bool HasReturned() const { return m_bReturned.load(); }
    // Until the product has come back, limit passes or the job stops; true when it came back.
    bool WaitForReturn(std::chrono::milliseconds limit);
    // A pause that Stop cuts short; false then.
    bool Pause(std::chrono::milliseconds duration);

    // Ends every wait at once and closes the port (a read in progress returns).
    void Stop();
    bool IsStopping() const { return m_bStopping.load(); }

    // The text of a report: its length byte's count of bytes from byte 3, at most kMaxReportText.
    static std::string ReportText(const Report& report);

    void OnDeviceNotice(DeviceNotice notice) override;

private:
    // Waits until done() holds, the limit passes or the job stops; true when done() held.
    template <class Done>
    bool WaitFor(std::chrono::milliseconds limit, Done done);

    CNxDevicePort m_port;
    // Held by a notice while it reopens the port, and by Close.
    std::mutex m_openMutex;
    mutable std::mutex m_mutex;
    std::condition_variable m_signal;
    // Under m_mutex: what is followed (empty path: nothing), and how.
    std::string m_strPath;
    std::string m_strUsbPort;
    bool m_bFollowing = false;
    bool m_bReopenOnReturn = false;
    std::atomic<bool> m_bReturned{false};
    std::atomic<bool> m_bStopping{false};
};
