#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>

#include "engine/CNxFirmwareFile.h"
#include "links/CNxDevicePort.h"

// The limits, counts and texts one engine gives its boot-loader session: the
// product's own pauses and waits (the engine's timings hold their values), and
// how the engine tells a failed data phase.
struct CNxHidSessionSettings {
    // Each data report paced: a busy pause after it and its own acknowledgement.
    bool pacedTransfer = false;
    // For the answer to a command of the exchange, counted from the command.
    std::chrono::milliseconds replyLimit{};
    // For the acknowledgement of one data report, and how often one lost is sent again.
    std::chrono::milliseconds ackWait{};
    int maxResends = 0;
    // Paced transfer: the pause after each data report (the longer one for a
    // product that verifies as it burns), how long its acknowledgement may take,
    // and how late after the pause it may come at the most (none: any time).
    std::chrono::milliseconds pacedPause{};
    std::chrono::milliseconds pacedPauseSkipVerify{};
    std::chrono::milliseconds pacedAckWait{};
    std::optional<std::chrono::milliseconds> pacedAckDeadline;
    // Whether the paced acknowledgement waits through the product's absence, for
    // the notices to reopen its port; otherwise a closed port ends it at once.
    bool pacedAckOutlastsAbsence = false;
    // For the answer once the image is burnt, and for the verification answer.
    std::chrono::milliseconds finalReplyWait{};
    std::chrono::milliseconds verifyReplyWait{};
    // A final answer this late comes from a product that has verified its flash already.
    std::chrono::milliseconds verifiedFinalReply{};
    // Whether the boot loader's '6' names the product as a '0' does, when no version was shown yet.
    bool lengthReplyNamesProduct = false;
    // Told when a paced acknowledgement does not come.
    std::string pacedAckMissingText;
    // Told after a failed data phase's own text (a time-out, a failed verification); empty: nothing.
    std::string failureEndingText;
};

// One conversation with the product's boot loader over its HID interface, for
// the engines that reach it there: the reply wait of the command exchange, the
// meaning of its reply codes, the application job's exchange, and its data
// phase with resends, paced transfer, final answer and verification. Its engine
// lends it the port, the image and its reports, and gives its own limits and
// texts; it runs on the engine's worker.
class CNxHidLoaderSession {
public:
    static constexpr int kBlockSize = 256;
    static constexpr int kChunkSize = 32;
    static constexpr int kChunksPerBlock = kBlockSize / kChunkSize;
    static constexpr int kReplyBufferSize = 64;
    static constexpr int kMaxReplyText = 30;

    // Commands of the application job.
    static constexpr uint8_t kCmdProbe = '1';
    static constexpr uint8_t kCmdRestartToLoader = 'B';

    // Reply codes; any other code is ignored by the command exchange.
    static constexpr uint8_t kReplyVersion = '0';
    static constexpr uint8_t kReplyProbe = '2';
    static constexpr uint8_t kReplyReady = '5';
    static constexpr uint8_t kReplyLengthWanted = '6';
    static constexpr uint8_t kReplyReadyPaced = '7';
    static constexpr uint8_t kReplyRefused = '8';
    static constexpr uint8_t kReplyVerified = 'G';

    // What the session borrows from its engine, which outlives it.
    struct Host {
        CNxDevicePort& port;
        CNxFirmwareFile& image;
        // Set for the whole job; the exchange runs while it is.
        const std::atomic<int>& busy;
        // Set when the engine lets its link go: waits that outlive a closed port end then.
        const std::atomic<bool>& linkClosed;
        std::function<void(const std::string&)> reportMessage;
        std::function<void(int)> reportProgress;
        std::function<bool()> stopRequested;
        // Closes the port after a lost acknowledgement and opens the job's product again.
        std::function<void()> reopenPort;
        // The engine's flag of a product that verifies as it burns (null: none
        // does); a data phase that ends with it set clears it and skips the verification.
        std::atomic<int>* skipVerify = nullptr;
    };

    // How the engine's own step after 'B' went.
    enum class RestartOutcome {
        kFailed,
        kAwaitReply,
        // The step read a reply already: it is in the report, to be acted on as if it came from the reply wait.
        kReplyInHand,
    };
    // Sends 'B' and follows the product's restart; the report is the exchange's reply buffer.
    using RestartStep = std::function<RestartOutcome(uint8_t* report)>;

    explicit CNxHidLoaderSession(Host host);

    // The application job's exchange: '1', then 'B' through the engine's
    // restart step, the length, and the data phase. 1 when the image was
    // written; 0 when the job failed (its own texts told, if any).
    int RunAppJob(const CNxHidSessionSettings& settings, const RestartStep& restart);
    // The data phase of an application job; 1 or 0.
    int TransferImage();

    // The next reply of the command exchange, or -1 when none came by the
    // deadline (ErrTimeout is reported unless the job is being stopped).
    int WaitForReply(uint8_t* report, std::chrono::steady_clock::time_point deadline);
    // Adds the version text of report to the job's version line and shows the line.
    void ShowVersion(const uint8_t* report);

    // Cleared at the start of each job: from the last data report to the end
    // of the job, the product's last answers are due on the port it has open.
    void BeginJob() { m_bLastAnswersDue = false; }
    bool LastAnswersDue() const { return m_bLastAnswersDue.load(); }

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

private:
    // The application job's states.
    enum AppState { kAppProbe = 0, kAppRestart = 2, kAppLength = 3, kAppData = 4, kAppFailed = 6 };
    // How a data phase ended.
    enum class Outcome {
        kWritten,
        // A broken write, a wrong or late acknowledgement, too many resends, a
        // short image: a transfer error, not told yet.
        kTransferFault,
        // The failure has told its own text.
        kTold,
        // A stop cut a wait short: nothing to tell.
        kStopped,
    };

    Outcome SendImage();
    // The acknowledgement of one paced data report.
    Outcome PacedAcknowledgement();
    // The final answer once the image is burnt, and the verification answer when one is due.
    Outcome FinalAnswers();
    bool Stopping() const;

    Host m_host;
    CNxHidSessionSettings m_settings;
    // The version line of the running job: it starts with the prefix and only grows.
    std::string m_strVersionLine;
    bool m_bVersionShown = false;
    std::atomic<bool> m_bLastAnswersDue{false};
};
