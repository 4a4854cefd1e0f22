#include "protocols/CNxHidUpgradeUtil.h"

#include <algorithm>
#include <cstring>

#include "links/CDeviceListenerList.h"
#include "links/CNxDeviceManager.h"
#include "links/CNxHidReports.h"
#include "protocols/CNxComUpgradeUtil.h"

namespace {

using Clock = std::chrono::steady_clock;

// Where a reply carries its text: the length, then the text itself.
constexpr int kReplyTextLengthAt = 2;
constexpr int kReplyTextAt = 3;

}  // namespace

CNxHidUpgradeUtil::CNxHidUpgradeUtil()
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
    m_bLastAnswersDue = false;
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
    const bool ours = SameDevicePath(m_port.GetPath(), notice.devicePath) && !m_bLastAnswersDue.load();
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

void CNxHidUpgradeUtil::BusyWaitMs(std::chrono::milliseconds duration)
{
    const Clock::time_point end = Clock::now() + duration;
    while (Clock::now() < end) {
    }
}

int CNxHidUpgradeUtil::BlocksFor(int imageSize)
{
    return imageSize / kBlockSize + (imageSize % kBlockSize != 0 ? 1 : 0);
}

uint32_t CNxHidUpgradeUtil::AnnouncedLength(int imageSize)
{
    return static_cast<uint32_t>(BlocksFor(imageSize)) * uint32_t{kBlockSize};
}

int CNxHidUpgradeUtil::BlockCount() const
{
    return BlocksFor(m_image.GetSize());
}

std::string CNxHidUpgradeUtil::ReplyText(const uint8_t* report)
{
    const int length = std::min<int>(report[kReplyTextLengthAt], kMaxReplyText);
    return std::string(reinterpret_cast<const char*>(report + kReplyTextAt), static_cast<size_t>(length));
}

int CNxHidUpgradeUtil::WaitForReply(uint8_t* report, Clock::time_point deadline)
{
    std::memset(report, 0, kReplyBufferSize);
    const auto left = std::max(Clock::duration::zero(), deadline - Clock::now());
    const int code =
        WaitHidReply(m_port, report, std::chrono::duration_cast<std::chrono::milliseconds>(left), &m_bLinkClosed);
    if (code < 0 && !m_bLinkClosed.load() && !StopRequested()) {
        ReportMessage(m_messages.ErrTimeout());
    }
    return code;
}

int CNxHidUpgradeUtil::UpgradeApp()
{
    m_bBusy = 1;
    int state = kAppProbe;
    bool awaitingReply = false;
    bool versionShown = false;
    // A reply the restart step has read already, to be acted on as if it came from the reply wait.
    bool replyInHand = false;
    std::string versionLine = m_messages.MsgVersionInfo();
    uint8_t report[kReplyBufferSize] = {};
    // Replies with codes the exchange ignores do not put the limit off.
    Clock::time_point replyDeadline;

    while (m_bBusy.load()) {
        if (!awaitingReply) {
            switch (state) {
            case kAppProbe:
                if (!SendHidCommand(m_port, kCmdAppProbe)) {
                    return FinishUpgrade(0);
                }
                break;
            case kAppRestart: {
                // Cleared before 'B' goes out: a product that is back before the
                // write returns must still count as back.
                m_hArrived.Clear();
                if (!SendHidCommand(m_port, kCmdRestartToLoader)) {
                    return FinishUpgrade(0);
                }
                bool awaitReturn = true;
                std::memset(report, 0, kReplyBufferSize);
                if (PollHidReply(m_port, report)) {
                    const uint8_t code = report[1];
                    if (code == kReplyVersion) {
                        // A product that names itself before restarting verifies as it burns.
                        versionLine += ReplyText(report) + "\r\n";
                        ReportMessage(versionLine);
                        versionShown = true;
                        m_bSkipVerify = 1;
                    } else if (code == kReplyLengthWanted) {
                        replyInHand = true;
                        awaitReturn = false;
                    } else {
                        awaitReturn = false;
                    }
                }
                if (awaitReturn && !m_hArrived.Wait(m_timings.restartLimit, m_bLinkClosed)) {
                    return FinishUpgrade(0);
                }
                break;
            }
            case kAppLength:
                if (!SendHidLength(m_port, AnnouncedLength(m_image.GetSize()))) {
                    return FinishUpgrade(0);
                }
                break;
            case kAppData:
                return FinishUpgrade(TransferImage() ? 1 : 0);
            default:
                return FinishUpgrade(0);
            }
            awaitingReply = true;
            replyDeadline = Clock::now() + m_timings.replyLimit;
        }

        int code = 0;
        if (replyInHand) {
            replyInHand = false;
            code = report[1];
        } else {
            code = WaitForReply(report, replyDeadline);
            if (code < 0) {
                return FinishUpgrade(0);
            }
        }
        switch (code) {
        case kReplyVersion:
            versionLine += ReplyText(report) + "\r\n";
            ReportMessage(versionLine);
            versionShown = true;
            break;
        case kReplyProbe:
            state = kAppRestart;
            awaitingReply = false;
            break;
        case kReplyReady:
            state = kAppData;
            awaitingReply = false;
            break;
        case kReplyRefused:
            ReportMessage(m_messages.ErrBadAppFile());
            state = kAppFailed;
            awaitingReply = false;
            break;
        case kReplyLengthWanted:
            if (!versionShown) {
                versionLine += ReplyText(report) + "\r\n";
                ReportMessage(versionLine);
            }
            state = kAppLength;
            awaitingReply = false;
            break;
        case kReplyReadyPaced:
            if (m_bWindowsXP.load()) {
                state = kAppData;
                awaitingReply = false;
            }
            break;
        default:
            break;
        }
    }
    return FinishUpgrade(0);
}

int CNxHidUpgradeUtil::TransferImage()
{
    ReportMessage(m_messages.MsgUpgrading());
    const int blocks = BlockCount();
    const bool paced = m_bWindowsXP.load() != 0;
    int resends = 0;
    uint8_t block[kBlockSize];

    for (int blockNumber = 1; blockNumber <= blocks; ++blockNumber) {
        std::memset(block, 0xFF, sizeof block);
        // A file that ends before its recorded length would send padding as image.
        if (!m_image.ReadBlock(block, kBlockSize)) {
            ReportMessage(m_messages.ErrTransfer());
            return 0;
        }
        for (int chunk = 0; chunk < kChunksPerBlock; ++chunk) {
            const uint8_t* payload = block + chunk * kChunkSize;
            for (;;) {
                if (!SendHidData(m_port, payload)) {
                    ReportMessage(m_messages.ErrTransfer());
                    return 0;
                }
                uint8_t code = 0;
                if (paced) {
                    BusyWaitMs(m_bSkipVerify.load() ? m_timings.pacedPauseSkipVerify : m_timings.pacedPause);
                    const Clock::time_point paused = Clock::now();
                    if (!ReadHidReply(m_port, code, m_timings.ackWait) || code != kReplyReady ||
                        Clock::now() - paused > m_timings.pacedAckDeadline) {
                        ReportMessage(m_messages.ErrTransfer());
                        return 0;
                    }
                    break;
                }
                // The last report's answer is the final one, once the image is burnt.
                if (blockNumber == blocks && chunk == kChunksPerBlock - 1) {
                    break;
                }
                if (ReadHidReply(m_port, code, m_timings.ackWait)) {
                    if (code != kReplyReady) {
                        ReportMessage(m_messages.ErrTransfer());
                        return 0;
                    }
                    resends = 0;
                    break;
                }
                // A read that a stop cut short lost no acknowledgement: the job ends as stopped jobs do.
                if (m_bLinkClosed.load() || StopRequested()) {
                    return 0;
                }
                if (++resends > kMaxResends) {
                    ReportMessage(m_messages.ErrTransfer());
                    return 0;
                }
                {
                    // The job's own product again, on whatever node it has now.
                    std::lock_guard<std::mutex> lock(m_linkMutex);
                    m_port.Close();
                    if (!m_bLinkClosed.load()) {
                        OpenHidDevice(m_port, m_strJobPath);
                    }
                }
                ReportMessage(m_messages.MsgResend());
            }
        }
        ReportProgress(blockNumber * 100 / blocks);
    }

    m_bLastAnswersDue = true;
    ReportMessage(m_messages.MsgBurning());
    const Clock::time_point burning = Clock::now();
    uint8_t code = 0;
    if (!ReadHidReply(m_port, code, m_timings.finalReplyWait)) {
        ReportMessage(m_messages.ErrTimeout());
        return 0;
    }
    if (code != kReplyReady) {
        ReportMessage(m_messages.ErrTransfer());
        return 0;
    }
    if (m_bSkipVerify.exchange(0) == 1) {
        return 1;
    }
    if (Clock::now() - burning >= m_timings.verifiedFinalReply) {
        return 1;
    }
    ReportMessage(m_messages.MsgFlashVerifying());
    if (!ReadHidReply(m_port, code, m_timings.verifyReplyWait)) {
        ReportMessage(m_messages.ErrTimeout());
        return 0;
    }
    if (code == kReplyVerified) {
        return 1;
    }
    ReportMessage(m_messages.ErrFlashVerify());
    return 0;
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
    uint8_t report[kReplyBufferSize] = {};
    // Filled once: a short last block keeps the tail of the block before.
    uint8_t block[kBlockSize] = {};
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
                if (!SendHidLength(m_port, AnnouncedLength(m_image.GetSize()))) {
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
                            } else if (code == kReplyVerified) {
                                state = kLoaderDone;
                            } else {
                                ReportMessage(m_messages.ErrTransfer());
                                state = kLoaderFailed;
                            }
                        }
                        continue;
                    }
                    // A file that ends before its recorded length would send stale bytes as image.
                    if (!m_image.ReadBlock(block, kBlockSize)) {
                        ReportMessage(m_messages.ErrTransfer());
                        return FinishUpgrade(0);
                    }
                    ReportProgress(progressSum / blocks);
                }
                if (!SendHidData(m_port, block + chunk * kChunkSize)) {
                    return FinishUpgrade(0);
                }
                chunk = (chunk + 1) % kChunksPerBlock;
                break;
            case kLoaderDone:
                return FinishUpgrade(1);
            default:
                return FinishUpgrade(0);
            }
            awaitingReply = true;
            replyDeadline = Clock::now() + m_timings.replyLimit;
        }

        const int code = WaitForReply(report, replyDeadline);
        if (code < 0) {
            return FinishUpgrade(0);
        }
        switch (code) {
        case kReplyVersion: {
            versionLine += ReplyText(report);
            ReportMessage(versionLine + "\r\n");
            const int skip = CNxComUpgradeUtil::SkipVerifyFor(versionLine);
            if (skip >= 0) {
                m_bSkipVerify = skip;
            }
            state = kLoaderProbe;
            awaitingReply = false;
            break;
        }
        case kReplyProbe:
            state = kLoaderWrite;
            awaitingReply = false;
            break;
        case kReplyReady:
            state = kLoaderData;
            awaitingReply = false;
            break;
        case kReplyLengthWanted:
            state = kLoaderLength;
            awaitingReply = false;
            break;
        case kReplyRefused:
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
