#pragma once

#include <array>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <mutex>
#include <string>

#include "engine/CNxUpgradeUtil.h"
#include "links/CMsgHandler.h"
#include "links/CNxComPort.h"
#include "links/CNxDevicePort.h"
#include "protocols/CNxHidLoaderSession.h"
#include "protocols/CNxManualResetEvent.h"

// The pauses and limits of a virtual-COM job. The defaults are the product's
// own; tests shorten them through SetTimings.
struct CNxVComTimings {
    // The menu command on the virtual serial port: the pause after each send,
    // the pause before each read of its answer, and how long the answer may
    // take from the first read.
    std::chrono::milliseconds commandPause{20};
    std::chrono::milliseconds answerReadPause{5};
    std::chrono::milliseconds answerLimit{1000};
    // The virtual serial port's own time-outs; one read of the answer is bounded by them.
    CNxSerialTimeouts port;

    // For the boot loader's HID interface to arrive once the menu command is
    // acknowledged, then for it to settle (waited whether it arrived or not).
    std::chrono::milliseconds loaderArrivalLimit{25000};
    std::chrono::milliseconds loaderSettle{1500};
    // After 'B': for a restart's arrival, then for it to settle (in every case).
    std::chrono::milliseconds restartArrivalLimit{1500};
    std::chrono::milliseconds restartSettle{600};

    // For the acknowledgement of one data report.
    std::chrono::milliseconds ackWait{1000};
    // Paced transfer: the pause after each data report, and how long its
    // acknowledgement may take, a product away included (it ends the job with a time-out).
    std::chrono::milliseconds pacedPause{2};
    std::chrono::milliseconds pacedAckLimit{20000};
    // For the answer once the image is burnt, and for the verification answer.
    std::chrono::milliseconds finalReplyWait{45000};
    std::chrono::milliseconds verifyReplyWait{45000};
    // A final answer this late comes from a product that has verified its flash already.
    std::chrono::milliseconds verifiedFinalReply{500};
    // For the answer to a command of the HID exchange, counted from the command:
    // a product that falls silent, or never comes back, ends the job with a time-out.
    std::chrono::milliseconds replyLimit{20000};
};

// Upgrades the application of a USB product that is running it. The running
// application shows itself as a USB virtual serial port: the engine finds it
// by its hardware id, commands the product into its boot loader over it, and
// then writes the image through the boot loader's HID interface, the one that
// appears on the same USB port as the serial port did.
//
// Its one job is the command upgrade (job kind 3, fixed at construction).
// Device notices arrive on the notice thread (a window's event loop, or a
// CNxNoticePump) while the job runs on the worker: a HID arrival wakes the
// worker, the removal of the open HID interface closes it, and the removal of
// any USB device closes the virtual serial port.
class CNxVComUpgradeUtil : public CNxUpgradeUtil, public CMsgHandler {
public:
    static constexpr uint32_t kComBaudRate = 9600;
    // The enter-boot-loader menu command: SYN, 'M', CR, "%NEWFW."; and the
    // product's acknowledgement: "%NEWFW", ACK.
    static constexpr std::array<uint8_t, 10> kMenuCommand = {0x16, 0x4D, 0x0D, '%', 'N', 'E', 'W', 'F', 'W', '.'};
    static constexpr std::array<uint8_t, 7> kMenuAnswer = {'%', 'N', 'E', 'W', 'F', 'W', 0x06};
    // Acknowledgements in a row before the last, unread send; answers that may go wrong in all.
    static constexpr int kAnswersNeeded = 2;
    static constexpr int kMaxMismatches = 10;

    static constexpr int kMaxResends = 5;

    CNxVComUpgradeUtil();
    ~CNxVComUpgradeUtil() override;

    // An empty image path takes the image appended to the program's own file.
    // No port is opened here: the job finds and opens both itself.
    int StartUpgrade(const std::string& imagePath, CNxUpgradeCallback* callback);

    // The second phase of CommandUpgrade, on the boot loader's HID interface.
    int UpgradeApp() override;
    int CommandUpgrade() override;

    void OnDeviceNotice(DeviceNotice notice) override;

    void SetTimings(const CNxVComTimings& timings) { m_timings = timings; }
    const CNxVComTimings& GetTimings() const { return m_timings; }

protected:
    int OpenLink() override;
    void CloseLink() override;

    // The command phase: 1 when the product acknowledged the menu command.
    int EnterNewFirmware();
    // 1 when the 7 bytes of an answer were read within the answer limit.
    int ReadCommandAnswer(uint8_t* answer);

private:
    // The HID phase's limits and texts for its session.
    CNxHidSessionSettings SessionSettings() const;
    // After 'B': a brief wait for the product to restart once more, then its settling.
    CNxHidLoaderSession::RestartOutcome RestartAgain();
    // Opens the HID port, unless the link has been let go: first the boot
    // loader on the virtual serial port's USB port, then that same interface.
    bool OpenHidPort();
    // Whether an interface path is on the commanded product's USB port (any,
    // while that is not known). With m_linkMutex held.
    bool AtProductsUsbPort(const std::string& devicePath) const;

    CNxDevicePort m_hidPort;
    CNxComPort m_comPort;
    // Set by a HID arrival during a job; cleared at the job's start and after 'B'.
    CNxManualResetEvent m_hArrived;
    CNxVComTimings m_timings;

    // Held while a notice or the worker opens or closes a port and while the
    // link is let go, so that no port is opened after the job has closed it.
    std::mutex m_linkMutex;
    // Set when the engine lets its link go (the job's end, or a stop from
    // another thread): waits that outlive a closed port end then.
    std::atomic<bool> m_bLinkClosed{true};
    // The USB port of the commanded virtual serial port, and the boot loader's
    // interface path there once opened. Guarded by m_linkMutex.
    std::string m_strUsbPort;
    std::string m_strJobHidPath;
    // The HID phase's conversation with the boot loader.
    CNxHidLoaderSession m_session;
};
