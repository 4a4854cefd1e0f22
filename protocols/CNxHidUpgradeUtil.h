#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <string>

#include "engine/CNxUpgradeUtil.h"
#include "links/CMsgHandler.h"
#include "links/CNxDevicePort.h"
#include "protocols/CNxHidLoaderSession.h"
#include "protocols/CNxManualResetEvent.h"

// The waits of the low-speed exchange. The defaults are the product's own;
// tests shorten them through SetTimings.
struct CNxHidTimings {
    // For the product to come back in its boot loader after 'B'.
    std::chrono::milliseconds restartLimit{8000};
    // For the acknowledgement of one data report.
    std::chrono::milliseconds ackWait{1000};
    // Paced transfer: the pause after each data report, and how late its acknowledgement may come after it.
    std::chrono::milliseconds pacedPause{2};
    std::chrono::milliseconds pacedPauseSkipVerify{12};
    std::chrono::milliseconds pacedAckDeadline{26};
    // For the answer once the image is burnt, and for the verification answer.
    std::chrono::milliseconds finalReplyWait{45000};
    std::chrono::milliseconds verifyReplyWait{45000};
    // A final answer this late comes from a product that has verified its flash already.
    std::chrono::milliseconds verifiedFinalReply{500};
    // For the answer to a command of the exchange, the boot loader's data
    // reports included, counted from the command: a product that falls silent
    // (or says only what the exchange ignores) ends the job with a time-out.
    std::chrono::milliseconds replyLimit{20000};
};

// Writes application or boot-loader firmware into a product through its
// low-speed HID interface. An application job restarts the product into its
// boot loader halfway: the engine follows its removal and return through the
// device notices, closing its port when the product goes and reopening it
// when the product comes back under the same interface path.
//
// Device notices arrive on the notice thread (a window's event loop, or a
// CNxNoticePump) while the job runs on the worker: the port is safe to close
// and reopen from either, and the arrival event is guarded.
class CNxHidUpgradeUtil : public CNxUpgradeUtil, public CMsgHandler {
public:
    static constexpr int kMaxResends = 5;

    // Commands of a boot-loader job; those of an application job are the session's.
    static constexpr uint8_t kCmdLoaderVersion = '0';
    static constexpr uint8_t kCmdLoaderProbe = '1';
    static constexpr uint8_t kCmdWriteLoader = 'A';

    CNxHidUpgradeUtil();
    ~CNxHidUpgradeUtil() override;

    // An empty device path finds the product by its HID identity; a node
    // (/dev/hidraw3) stands for the interface path behind it. The job then
    // keeps to that interface's USB port. An empty image path takes the image
    // appended to the program's own file.
    int StartUpgrade(const std::string& imagePath, int jobKind, CNxUpgradeCallback* callback,
                     const std::string& devicePath);

    int UpgradeApp() override;
    int UpgradeLoader() override;

    void OnDeviceNotice(DeviceNotice notice) override;

    void SetTimings(const CNxHidTimings& timings) { m_timings = timings; }
    const CNxHidTimings& GetTimings() const { return m_timings; }
    int GetSkipVerify() const { return m_bSkipVerify.load(); }

protected:
    int OpenLink() override;
    void CloseLink() override;
    CNxFailureReason LinkFailureReason() const override;

private:
    // The boot-loader job's states, numbered as the application job's are.
    enum LoaderState {
        kLoaderVersion = 0,
        kLoaderProbe = 1,
        kLoaderWrite = 2,
        kLoaderLength = 3,
        kLoaderData = 4,
        kLoaderDone = 5,
        kLoaderFailed = 6,
    };

    // The application job's limits and texts for its session.
    CNxHidSessionSettings SessionSettings() const;
    // After 'B': a reply that comes at once, then the product's return in its boot loader.
    CNxHidLoaderSession::RestartOutcome RestartIntoLoader(uint8_t* report);
    // Closes the port after a lost acknowledgement and opens the job's own product again.
    void ReopenPort();
    int BlockCount() const;

    CNxDevicePort m_port;
    std::string m_strDevicePath;
    // The interface path the job opened at its start: its product on its USB port.
    std::string m_strJobPath;
    std::atomic<int> m_bSkipVerify{0};
    CNxHidTimings m_timings;

    // Set by a HID arrival, cleared after 'B'; a wait for it ends early when the link is let go.
    CNxManualResetEvent m_hArrived;

    // Held while a notice or the worker reopens the port and while the link is
    // let go, so that no notice reopens the port after the job has closed it.
    std::mutex m_linkMutex;
    // Set when the engine lets its link go (the job's end, or a stop from
    // another thread): waits that outlive a closed port end then.
    std::atomic<bool> m_bLinkClosed{true};
    // The boot-loader conversation; from its last data report to the end of
    // the job the product's notices no longer close or reopen the port (see OnDeviceNotice).
    CNxHidLoaderSession m_session;
};
