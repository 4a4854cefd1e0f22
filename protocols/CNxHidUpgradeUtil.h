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
    static constexpr int kBlockSize = 256;
    static constexpr int kChunkSize = 32;
    static constexpr int kChunksPerBlock = kBlockSize / kChunkSize;
    static constexpr int kMaxResends = 5;
    static constexpr int kReplyBufferSize = 64;
    static constexpr int kMaxReplyText = 30;

    // Commands of an application job, then of a boot-loader job.
    static constexpr uint8_t kCmdAppProbe = '1';
    static constexpr uint8_t kCmdRestartToLoader = 'B';
    static constexpr uint8_t kCmdLoaderVersion = '0';
    static constexpr uint8_t kCmdLoaderProbe = '1';
    static constexpr uint8_t kCmdWriteLoader = 'A';

    // Reply codes; any other code is ignored by the command exchange.
    static constexpr uint8_t kReplyVersion = '0';
    static constexpr uint8_t kReplyProbe = '2';
    static constexpr uint8_t kReplyReady = '5';
    static constexpr uint8_t kReplyLengthWanted = '6';
    static constexpr uint8_t kReplyReadyPaced = '7';
    static constexpr uint8_t kReplyRefused = '8';
    static constexpr uint8_t kReplyVerified = 'G';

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

    // Waits by keeping the processor busy: the paced transfer's pauses are
    // too short and too exact for a sleep.
    static void BusyWaitMs(std::chrono::milliseconds duration);
    // The whole blocks an image of imageSize bytes takes; a partly filled last block counts.
    static int BlocksFor(int imageSize);
    // The length a length report announces: whole blocks, which for the largest
    // image is one past what an int holds.
    static uint32_t AnnouncedLength(int imageSize);
    // The text a reply carries (its length in byte 2, the text from byte 3).
    static std::string ReplyText(const uint8_t* report);

protected:
    int OpenLink() override;
    void CloseLink() override;
    CNxFailureReason LinkFailureReason() const override;

    // The data phase of an application job.
    int TransferImage();

private:
    // The application job's states; the boot loader's follow the same numbering rule.
    enum AppState { kAppProbe = 0, kAppRestart = 2, kAppLength = 3, kAppData = 4, kAppFailed = 6 };
    enum LoaderState {
        kLoaderVersion = 0,
        kLoaderProbe = 1,
        kLoaderWrite = 2,
        kLoaderLength = 3,
        kLoaderData = 4,
        kLoaderDone = 5,
        kLoaderFailed = 6,
    };

    // The next reply of the command exchange, or -1 when none came by the
    // deadline (ErrTimeout is reported unless the job is being stopped).
    int WaitForReply(uint8_t* report, std::chrono::steady_clock::time_point deadline);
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
    // Set from the last data report to the end of the job: the product's
    // notices no longer close or reopen the port (see OnDeviceNotice).
    std::atomic<bool> m_bLastAnswersDue{false};
};
