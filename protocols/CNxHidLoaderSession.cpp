#include "protocols/CNxHidLoaderSession.h"

#include <algorithm>
#include <cstring>
#include <utility>

#include "engine/CNxUpgradeMessages.h"
#include "links/CNxHidReports.h"

namespace {

using Clock = std::chrono::steady_clock;
using Messages = CNxUpgradeMessages;

// Where a reply carries its text: the length, then the text itself.
constexpr int kReplyTextLengthAt = 2;
constexpr int kReplyTextAt = 3;

}  // namespace

CNxHidLoaderSession::CNxHidLoaderSession(Host host) : m_host(std::move(host))
{
}

void CNxHidLoaderSession::BusyWaitMs(std::chrono::milliseconds duration)
{
    const Clock::time_point end = Clock::now() + duration;
    while (Clock::now() < end) {
    }
}

int CNxHidLoaderSession::BlocksFor(int imageSize)
{
    return imageSize / kBlockSize + (imageSize % kBlockSize != 0 ? 1 : 0);
}

uint32_t CNxHidLoaderSession::AnnouncedLength(int imageSize)
{
    return static_cast<uint32_t>(BlocksFor(imageSize)) * uint32_t{kBlockSize};
}

std::string CNxHidLoaderSession::ReplyText(const uint8_t* report)
{
    const int length = std::min<int>(report[kReplyTextLengthAt], kMaxReplyText);
    return std::string(reinterpret_cast<const char*>(report + kReplyTextAt), static_cast<size_t>(length));
}

bool CNxHidLoaderSession::Stopping() const
{
    return m_host.linkClosed.load() || m_host.stopRequested();
}

int CNxHidLoaderSession::WaitForReply(uint8_t* report, Clock::time_point deadline)
{
    std::memset(report, 0, kReplyBufferSize);
    const auto left = std::max(Clock::duration::zero(), deadline - Clock::now());
    const int code = WaitHidReply(m_host.port, report, std::chrono::duration_cast<std::chrono::milliseconds>(left),
                                  &m_host.linkClosed);
    if (code < 0 && !Stopping()) {
        m_host.reportMessage(Messages::ErrTimeout());
    }
    return code;
}

void CNxHidLoaderSession::ShowVersion(const uint8_t* report)
{
    m_strVersionLine += ReplyText(report) + "\r\n";
    m_host.reportMessage(m_strVersionLine);
    m_bVersionShown = true;
}

int CNxHidLoaderSession::RunAppJob(const CNxHidSessionSettings& settings, const RestartStep& restart)
{
    m_settings = settings;
    m_strVersionLine = Messages::MsgVersionInfo();
    m_bVersionShown = false;
    int state = kAppProbe;
    bool awaitingReply = false;
    bool replyInHand = false;
    uint8_t report[kReplyBufferSize] = {};
    // Replies with codes the exchange ignores do not put the limit off.
    Clock::time_point replyDeadline;

    while (m_host.busy.load()) {
        if (!awaitingReply) {
            switch (state) {
            case kAppProbe:
                if (!SendHidCommand(m_host.port, kCmdProbe)) {
                    return 0;
                }
                break;
            case kAppRestart: {
                const RestartOutcome outcome = restart(report);
                if (outcome == RestartOutcome::kFailed) {
                    return 0;
                }
                replyInHand = outcome == RestartOutcome::kReplyInHand;
                break;
            }
            case kAppLength:
                if (!SendHidLength(m_host.port, AnnouncedLength(m_host.image.GetSize()))) {
                    return 0;
                }
                break;
            case kAppData:
                return TransferImage();
            default:
                return 0;
            }
            awaitingReply = true;
            replyDeadline = Clock::now() + m_settings.replyLimit;
        }

        int code = 0;
        if (replyInHand) {
            replyInHand = false;
            code = report[1];
        } else {
            code = WaitForReply(report, replyDeadline);
            if (code < 0) {
                return 0;
            }
        }
        switch (code) {
        case kReplyVersion:
            // The line only grows: a second version shows the first again.
            ShowVersion(report);
            break;
        case kReplyProbe:
            state = kAppRestart;
            awaitingReply = false;
            break;
        case kReplyReady:
            state = kAppData;
            awaitingReply = false;
            break;
        case kReplyLengthWanted:
            if (m_settings.lengthReplyNamesProduct && !m_bVersionShown) {
                ShowVersion(report);
            }
            state = kAppLength;
            awaitingReply = false;
            break;
        case kReplyReadyPaced:
            if (m_settings.pacedTransfer) {
                state = kAppData;
                awaitingReply = false;
            }
            break;
        case kReplyRefused:
            m_host.reportMessage(Messages::ErrBadAppFile());
            state = kAppFailed;
            awaitingReply = false;
            break;
        default:
            break;
        }
    }
    return 0;
}

int CNxHidLoaderSession::TransferImage()
{
    const Outcome outcome = SendImage();
    if (outcome == Outcome::kWritten) {
        return 1;
    }
    if (outcome == Outcome::kTransferFault) {
        m_host.reportMessage(Messages::ErrTransfer());
    } else if (!m_settings.failureEndingText.empty()) {
        m_host.reportMessage(m_settings.failureEndingText);
    }
    return 0;
}

CNxHidLoaderSession::Outcome CNxHidLoaderSession::SendImage()
{
    m_host.reportMessage(Messages::MsgUpgrading());
    const int blocks = BlocksFor(m_host.image.GetSize());
    int resends = 0;
    uint8_t block[kBlockSize];

    for (int blockNumber = 1; blockNumber <= blocks; ++blockNumber) {
        // A short last block goes out padded with 0xFF.
        std::memset(block, 0xFF, sizeof block);
        // A file that ends before its recorded length would send padding as image.
        if (!m_host.image.ReadBlock(block, kBlockSize)) {
            return Outcome::kTransferFault;
        }
        for (int chunk = 0; chunk < kChunksPerBlock; ++chunk) {
            const uint8_t* payload = block + chunk * kChunkSize;
            for (;;) {
                if (!SendHidData(m_host.port, payload)) {
                    return Outcome::kTransferFault;
                }
                if (m_settings.pacedTransfer) {
                    const Outcome acknowledged = PacedAcknowledgement();
                    if (acknowledged != Outcome::kWritten) {
                        return acknowledged;
                    }
                    break;
                }
                // The last report's answer is the final one, once the image is burnt.
                if (blockNumber == blocks && chunk == kChunksPerBlock - 1) {
                    break;
                }
                uint8_t code = 0;
                if (ReadHidReply(m_host.port, code, m_settings.ackWait)) {
                    if (code != kReplyReady) {
                        return Outcome::kTransferFault;
                    }
                    resends = 0;
                    break;
                }
                // A read that a stop cut short lost no acknowledgement: the job ends as stopped jobs do.
                if (Stopping()) {
                    return Outcome::kStopped;
                }
                if (++resends > m_settings.maxResends) {
                    return Outcome::kTransferFault;
                }
                m_host.reopenPort();
                m_host.reportMessage(Messages::MsgResend());
            }
        }
        m_host.reportProgress(blockNumber * 100 / blocks);
    }
    return FinalAnswers();
}

CNxHidLoaderSession::Outcome CNxHidLoaderSession::PacedAcknowledgement()
{
    const bool skipsVerify = m_host.skipVerify != nullptr && m_host.skipVerify->load() != 0;
    BusyWaitMs(skipsVerify ? m_settings.pacedPauseSkipVerify : m_settings.pacedPause);
    const Clock::time_point paused = Clock::now();
    int code = -1;
    if (m_settings.pacedAckOutlastsAbsence) {
        // A product away comes back under the same path and the notice reopens the port.
        uint8_t report[kReplyBufferSize] = {};
        code = WaitHidReply(m_host.port, report, m_settings.pacedAckWait, &m_host.linkClosed);
    } else {
        uint8_t read = 0;
        if (ReadHidReply(m_host.port, read, m_settings.pacedAckWait)) {
            code = read;
        }
    }
    if (code < 0) {
        if (Stopping()) {
            return Outcome::kStopped;
        }
        m_host.reportMessage(m_settings.pacedAckMissingText);
        return Outcome::kTold;
    }
    if (code != kReplyReady) {
        return Outcome::kTransferFault;
    }
    if (m_settings.pacedAckDeadline && Clock::now() - paused > *m_settings.pacedAckDeadline) {
        return Outcome::kTransferFault;
    }
    return Outcome::kWritten;
}

CNxHidLoaderSession::Outcome CNxHidLoaderSession::FinalAnswers()
{
    m_bLastAnswersDue = true;
    m_host.reportMessage(Messages::MsgBurning());
    const Clock::time_point burning = Clock::now();
    uint8_t code = 0;
    if (!ReadHidReply(m_host.port, code, m_settings.finalReplyWait)) {
        m_host.reportMessage(Messages::ErrTimeout());
        return Outcome::kTold;
    }
    if (code != kReplyReady) {
        return Outcome::kTransferFault;
    }
    if (m_host.skipVerify != nullptr && m_host.skipVerify->exchange(0) == 1) {
        return Outcome::kWritten;
    }
    if (Clock::now() - burning >= m_settings.verifiedFinalReply) {
        return Outcome::kWritten;
    }
    m_host.reportMessage(Messages::MsgFlashVerifying());
    if (!ReadHidReply(m_host.port, code, m_settings.verifyReplyWait)) {
        m_host.reportMessage(Messages::ErrTimeout());
        return Outcome::kTold;
    }
    if (code == kReplyVerified) {
        return Outcome::kWritten;
    }
    m_host.reportMessage(Messages::ErrFlashVerify());
    return Outcome::kTold;
}
