#include "protocols/CNxHidUpgradeUtil.h"

#include <algorithm>
#include <cstring>

#include "links/CDeviceListenerList.h"
#include "links/CNxDeviceManager.h"
#include "links/CNxHidReports.h"
#include "protocols/CNxComUpgradeUtil.h"

namespace {

using Clock = std::chrono::steady_clock;
using Session = CNxHidLoaderSession;

}  // namespace

CNxHidUpgradeUtil::CNxHidUpgradeUtil()
    : m_session({.port = m_port,
                 .image = m_image,
                 .busy = m_bBusy,
                 .linkClosed = m_bLinkClosed,
                 .reportMessage = [this](const std::string& text) { ReportMessage(text); },
                 .reportProgress = [this](int percent) { ReportProgress(percent); },
                 .stopRequested = [this] { return StopRequested(); },
                 .reopenPort = [this] { ReopenPort(); },
                 .skipVerify = &m_bSkipVerify})
{
    GetDeviceListenerList().Add(this);
}

CNxHidUpgradeUtil::~CNxHidUpgradeUtil()
{
    // No notice may reach the engine once it starts coming apart.
    GetDeviceListenerList().Remove(this);
    StopWorker();
    m_port.Close();
}

int CNxHidUpgradeUtil::StartUpgrade(const std::string& imagePath, int jobKind, CNxUpgradeCallback* callback,
                                    const std::string& devicePath)
{
    GetDeviceManager().RegisterHidNotifications(nullptr);
    if (!ReserveForStart(callback)) {
        return 0;
    }
    m_strDevicePath = devicePath;
    return BeginUpgrade(jobKind, imagePath, callback);
}

int CNxHidUpgradeUtil::OpenLink()
{
    std::lock_guard<std::mutex> lock(m_linkMutex);
    m_bLinkClosed = false;
    m_session.BeginJob();
    // The job keeps to the USB port it starts on: a node is taken as the
    // interface path behind it, which the product keeps across its restart.
    if (!OpenHidDevice(m_port, HidInterfacePathOf(m_strDevicePath))) {
        return 0;
    }
    m_strJobPath = m_port.GetPath();
    return 1;
}

CNxFailureReason CNxHidUpgradeUtil::LinkFailureReason() const
{
    return m_port.GetOpenFailure();
}

void CNxHidUpgradeUtil::CloseLink()
{
    {
        std::lock_guard<std::mutex> lock(m_linkMutex);
        m_bLinkClosed = true;
        m_port.Close();
    }
    m_hArrived.Wake();
}

void CNxHidUpgradeUtil::OnDeviceNotice(DeviceNotice notice)
{
    if (!m_bBusy.load()) {
        return;
    }
    std::lock_guard<std::mutex> lock(m_linkMutex);
    if (m_bLinkClosed.load()) {
        return;
    }
    // Once the image is sent, the product's last answers are read from the
    // handle they came on: its restart into the new application right after
    // them must not close that handle (and throw them away) before the worker
    // has read them. A gone product's handle ends the reads by itself.
    const bool ours = SameDevicePath(m_port.GetPath(), notice.devicePath) && !m_session.LastAnswersDue();
    if (notice.code == NOTICE_ARRIVAL) {
        if (InterfaceClassOf(notice.devicePath) == HID_CLASS_GUID) {
            m_hArrived.Set();
        }
        if (ours) {
            OpenHidDevice(m_port, notice.devicePath);
        }
    } else if (notice.code == NOTICE_REMOVAL && ours) {
        m_port.Close();
    }
}

int CNxHidUpgradeUtil::BlockCount() const
{
    return Session::BlocksFor(m_image.GetSize());
}

CNxHidSessionSettings CNxHidUpgradeUtil::SessionSettings() const
{
    CNxHidSessionSettings settings;
    settings.pacedTransfer = PacedTransfer();
    settings.replyLimit = m_timings.replyLimit;
    settings.ackWait = m_timings.ackWait;
    settings.maxResends = kMaxResends;
    settings.pacedPause = m_timings.pacedPause;
    settings.pacedPauseSkipVerify = m_timings.pacedPauseSkipVerify;
    settings.pacedAckWait = m_timings.ackWait;
    settings.pacedAckDeadline = m_timings.pacedAckDeadline;
    settings.finalReplyWait = m_timings.finalReplyWait;
    settings.verifyReplyWait = m_timings.verifyReplyWait;
    settings.verifiedFinalReply = m_timings.verifiedFinalReply;
    // The boot loader's '6' may carry the version text as a '0' does.
    settings.lengthReplyNamesProduct = true;
    // Every failure of the data phase that has no text of its own is a transfer error.
    settings.pacedAckMissingText = m_messages.ErrTransfer();
    return settings;
}

void CNxHidUpgradeUtil::ReopenPort()
{
    // The job's own product again, on whatever node it has now.
    std::lock_guard<std::mutex> lock(m_linkMutex);
    m_port.Close();
    if (!m_bLinkClosed.load()) {
        OpenHidDevice(m_port, m_strJobPath);
    }
}

CNxHidLoaderSession::RestartOutcome CNxHidUpgradeUtil::RestartIntoLoader(uint8_t* report)
{
    // Cleared before 'B' goes out: a product that is back before the write
    // returns must still count as back.
    m_hArrived.Clear();
    if (!SendHidCommand(m_port, Session::kCmdRestartToLoader)) {
        return Session::RestartOutcome::kFailed;
    }
    std::memset(report, 0, Session::kReplyBufferSize);
    if (PollHidReply(m_port, report)) {
        const uint8_t code = report[1];
        if (code == Session::kReplyLengthWanted) {
            return Session::RestartOutcome::kReplyInHand;
        }
        if (code != Session::kReplyVersion) {
            return Session::RestartOutcome::kAwaitReply;
        }
        // A product that names itself before restarting verifies as it burns.
        m_session.ShowVersion(report);
        m_bSkipVerify = 1;
    }
    if (!m_hArrived.Wait(m_timings.restartLimit, m_bLinkClosed)) {
        return Session::RestartOutcome::kFailed;
    }
    return Session::RestartOutcome::kAwaitReply;
}

int CNxHidUpgradeUtil::UpgradeApp()
{
    m_bBusy = 1;
    return FinishUpgrade(
        m_session.RunAppJob(SessionSettings(), [this](uint8_t* report) { return RestartIntoLoader(report); }));
}

int CNxHidUpgradeUtil::UpgradeLoader()
{
    m_bBusy = 1;
    const int blocks = BlockCount();
    int state = kLoaderVersion;
    bool awaitingReply = false;
    int blockNumber = 0;
    int chunk = 0;
    int progressSum = 0;
    std::string versionLine = m_messages.MsgVersionInfo();
    uint8_t report[Session::kReplyBufferSize] = {};
    // Filled once: a short last block keeps the tail of the block before.
    uint8_t block[Session::kBlockSize] = {};
    Clock::time_point replyDeadline;

    while (m_bBusy.load()) {
        if (!awaitingReply) {
            switch (state) {
            case kLoaderVersion:
            case kLoaderProbe:
            case kLoaderWrite: {
                const uint8_t command = state == kLoaderVersion ? kCmdLoaderVersion
                                        : state == kLoaderProbe ? kCmdLoaderProbe
                                                                : kCmdWriteLoader;
                if (!SendHidCommand(m_port, command)) {
                    return FinishUpgrade(0);
                }
                break;
            }
            case kLoaderLength:
                if (!SendHidLength(m_port, Session::AnnouncedLength(m_image.GetSize()))) {
                    return FinishUpgrade(0);
                }
                ReportMessage(m_messages.MsgUpgrading());
                break;
            case kLoaderData:
                if (chunk == 0) {
                    ++blockNumber;
                    progressSum += 100;
                    if (blockNumber > blocks) {
                        if (m_bSkipVerify.exchange(0) == 1) {
                            state = kLoaderDone;
                        } else {
                            uint8_t code = 0;
                            if (!ReadHidReply(m_port, code, m_timings.verifyReplyWait)) {
                                ReportMessage(m_messages.ErrTimeout());
                                state = kLoaderFailed;
                            } else if (code == Session::kReplyVerified) {
                                state = kLoaderDone;
                            } else {
                                ReportMessage(m_messages.ErrTransfer());
                                state = kLoaderFailed;
                            }
                        }
                        continue;
                    }
                    // A file that ends before its recorded length would send stale bytes as image.
                    if (!m_image.ReadBlock(block, Session::kBlockSize)) {
                        ReportMessage(m_messages.ErrTransfer());
                        return FinishUpgrade(0);
                    }
                    ReportProgress(progressSum / blocks);
                }
                if (!SendHidData(m_port, block + chunk * Session::kChunkSize)) {
                    return FinishUpgrade(0);
                }
                chunk = (chunk + 1) % Session::kChunksPerBlock;
                break;
            case kLoaderDone:
                return FinishUpgrade(1);
            default:
                return FinishUpgrade(0);
            }
            awaitingReply = true;
            replyDeadline = Clock::now() + m_timings.replyLimit;
        }

        const int code = m_session.WaitForReply(report, replyDeadline);
        if (code < 0) {
            return FinishUpgrade(0);
        }
        switch (code) {
        case Session::kReplyVersion: {
            versionLine += Session::ReplyText(report);
            ReportMessage(versionLine + "\r\n");
            const int skip = CNxComUpgradeUtil::SkipVerifyFor(versionLine);
            if (skip >= 0) {
                m_bSkipVerify = skip;
            }
            state = kLoaderProbe;
            awaitingReply = false;
            break;
        }
        case Session::kReplyProbe:
            state = kLoaderWrite;
            awaitingReply = false;
            break;
        case Session::kReplyReady:
            state = kLoaderData;
            awaitingReply = false;
            break;
        case Session::kReplyLengthWanted:
            state = kLoaderLength;
            awaitingReply = false;
            break;
        case Session::kReplyRefused:
            ReportMessage(m_messages.ErrBadLoaderFile());
            state = kLoaderFailed;
            awaitingReply = false;
            break;
        default:
            break;
        }
    }
    return FinishUpgrade(0);
}
