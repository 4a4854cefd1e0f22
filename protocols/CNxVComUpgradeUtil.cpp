#include "protocols/CNxVComUpgradeUtil.h"

#include <algorithm>
#include <cstring>

#include "links/CDeviceListenerList.h"
#include "links/CNxDeviceManager.h"
#include "links/CNxHidReports.h"
#include "links/CNxInterfacePath.h"
#include "links/CNxPortLookup.h"
#include "protocols/CNxHidUpgradeUtil.h"

namespace {

using Clock = std::chrono::steady_clock;

}  // namespace

CNxVComUpgradeUtil::CNxVComUpgradeUtil()
{
    m_nJobKind = kJobCommand;
    GetDeviceListenerList().Add(this);
}

CNxVComUpgradeUtil::~CNxVComUpgradeUtil()
{
    // No notice may reach the engine once it starts coming apart.
    GetDeviceListenerList().Remove(this);
    StopWorker();
    m_hidPort.Close();
    m_comPort.Close();
}

int CNxVComUpgradeUtil::StartUpgrade(const std::string& imagePath, CNxUpgradeCallback* callback)
{
    GetDeviceManager().RegisterHidNotifications(nullptr);
    if (!ReserveForStart(callback)) {
        return 0;
    }
    return BeginUpgrade(-1, imagePath, callback);
}

int CNxVComUpgradeUtil::OpenLink()
{
    std::lock_guard<std::mutex> lock(m_linkMutex);
    m_bLinkClosed = false;
    return 1;
}

void CNxVComUpgradeUtil::CloseLink()
{
    {
        std::lock_guard<std::mutex> lock(m_linkMutex);
        m_bLinkClosed = true;
        m_hidPort.Close();
        m_comPort.Close();
    }
    m_hArrived.Wake();
}

bool CNxVComUpgradeUtil::OpenHidPort()
{
    std::lock_guard<std::mutex> lock(m_linkMutex);
    if (m_bLinkClosed.load()) {
        return false;
    }
    if (!m_strJobHidPath.empty()) {
        return OpenHidDevice(m_hidPort, m_strJobHidPath);
    }
    // The boot loader of the commanded product, on the USB port of its virtual
    // serial port: never another product with the same ids.
    std::string path;
    if (!FindHidDeviceAt(m_strUsbPort, path) || !OpenHidDevice(m_hidPort, path)) {
        return false;
    }
    m_strJobHidPath = path;
    return true;
}

bool CNxVComUpgradeUtil::AtProductsUsbPort(const std::string& devicePath) const
{
    return m_strUsbPort.empty() || CNxInterfacePath::UsbPortOf(devicePath) == m_strUsbPort;
}

void CNxVComUpgradeUtil::OnDeviceNotice(DeviceNotice notice)
{
    if (!m_bBusy.load()) {
        return;
    }
    std::lock_guard<std::mutex> lock(m_linkMutex);
    if (m_bLinkClosed.load()) {
        return;
    }
    const std::string interfaceClass = InterfaceClassOf(notice.devicePath);
    // The boot loader's interface once the job has opened it (a path left from
    // an earlier job is not this job's).
    const bool ours = !m_strJobHidPath.empty() && SameDevicePath(m_strJobHidPath, notice.devicePath);
    if (notice.code == NOTICE_ARRIVAL) {
        if (interfaceClass == HID_CLASS_GUID && AtProductsUsbPort(notice.devicePath)) {
            m_hArrived.Set();
        }
        // The boot loader back on its USB port, on whatever node it has now.
        if (ours) {
            OpenHidDevice(m_hidPort, m_strJobHidPath);
        }
    } else if (notice.code == NOTICE_REMOVAL) {
        if (ours) {
            m_hidPort.Close();
        }
        // Whichever USB device went, it may have been the one behind the virtual serial port.
        if (interfaceClass == USB_CLASS_GUID) {
            m_comPort.Close();
        }
    }
}

int CNxVComUpgradeUtil::CommandUpgrade()
{
    {
        std::lock_guard<std::mutex> lock(m_linkMutex);
        m_strUsbPort.clear();
        m_strJobHidPath.clear();
    }
    m_hArrived.Clear();
    if (!EnterNewFirmware()) {
        ReportMessage(m_messages.ErrHandshake());
        return FinishUpgrade(0);
    }
    ReportMessage(m_messages.MsgBurnFirmware() + m_image.GetLabel());

    // The product restarts into its boot loader on the same USB port; one that
    // is there already without a new arrival is found by the search all the same.
    m_hArrived.Wait(m_timings.loaderArrivalLimit, m_bLinkClosed);
    if (!Pause(m_timings.loaderSettle)) {
        return FinishUpgrade(0);
    }
    if (!OpenHidPort()) {
        ReportMessage(m_messages.ErrOpenPort());
        m_hidPort.Close();
        return FinishUpgrade(0);
    }
    return UpgradeApp();
}

int CNxVComUpgradeUtil::EnterNewFirmware()
{
    std::string portName;
    std::string usbPort;
    if (!FindComPort(portName, usbPort)) {
        ReportMessage(m_messages.ErrNoDevice());
        return 0;
    }
    bool opened = false;
    {
        std::lock_guard<std::mutex> lock(m_linkMutex);
        if (m_bLinkClosed.load()) {
            return 0;
        }
        // The product re-enumerates there as its boot loader.
        m_strUsbPort = usbPort;
        m_comPort.SetTimeouts(m_timings.port);
        opened = m_comPort.Open(portName, kComBaudRate) == 1;
        if (!opened) {
            // A port that opened but refused its settings is half open.
            m_comPort.Close();
        }
    }
    if (!opened) {
        ReportMessage(m_messages.ErrOpenPort());
        return 0;
    }

    int acknowledged = 0;
    int mismatches = 0;
    for (;;) {
        // A short write is not tested: the answer tells whether the command got through.
        m_comPort.Write(kMenuCommand.data(), static_cast<int>(kMenuCommand.size()));
        if (!Pause(m_timings.commandPause)) {
            break;
        }
        // The product is restarting: the answer to this last send is not read.
        if (acknowledged == kAnswersNeeded) {
            m_comPort.Close();
            return 1;
        }
        std::array<uint8_t, kMenuAnswer.size()> answer{};
        ReadCommandAnswer(answer.data());
        if (answer == kMenuAnswer) {
            ++acknowledged;
        } else {
            ++mismatches;
            acknowledged = 0;
        }
        if (mismatches > kMaxMismatches || StopRequested()) {
            break;
        }
    }
    m_comPort.Close();
    return 0;
}

int CNxVComUpgradeUtil::ReadCommandAnswer(uint8_t* answer)
{
    const Clock::time_point start = Clock::now();
    for (;;) {
        if (!Pause(m_timings.answerReadPause)) {
            return 0;
        }
        // Bounded by the port's read time-outs; a closed port reads nothing at once.
        const int count = m_comPort.Read(answer, static_cast<int>(kMenuAnswer.size()));
        if (Clock::now() - start > m_timings.answerLimit) {
            return 0;
        }
        if (count == static_cast<int>(kMenuAnswer.size())) {
            return 1;
        }
    }
}

int CNxVComUpgradeUtil::WaitForReply(uint8_t* report, Clock::time_point deadline)
{
    std::memset(report, 0, kReplyBufferSize);
    const auto left = std::max(Clock::duration::zero(), deadline - Clock::now());
    const int code = WaitHidReply(m_hidPort, report, std::chrono::duration_cast<std::chrono::milliseconds>(left),
                                  &m_bLinkClosed);
    if (code < 0 && !m_bLinkClosed.load() && !StopRequested()) {
        ReportMessage(m_messages.ErrTimeout());
    }
    return code;
}

int CNxVComUpgradeUtil::UpgradeApp()
{
    std::string versionLine = m_messages.MsgVersionInfo();
    int state = kAppProbe;
    bool awaitingReply = false;
    uint8_t report[kReplyBufferSize] = {};
    Clock::time_point replyDeadline;

    while (m_bBusy.load()) {
        if (!awaitingReply) {
            switch (state) {
            case kAppProbe:
                if (!SendHidCommand(m_hidPort, kCmdProbe)) {
                    return FinishUpgrade(0);
                }
                break;
            case kAppRestart:
                // The product may restart once more; it is waited for only briefly,
                // and counts as back even when it is back before the write returns.
                m_hArrived.Clear();
                if (!SendHidCommand(m_hidPort, kCmdRestartToLoader)) {
                    return FinishUpgrade(0);
                }
                m_hArrived.Wait(m_timings.restartArrivalLimit, m_bLinkClosed);
                if (!Pause(m_timings.restartSettle)) {
                    return FinishUpgrade(0);
                }
                break;
            case kAppLength:
                if (!SendHidLength(m_hidPort, CNxHidUpgradeUtil::AnnouncedLength(m_image.GetSize()))) {
                    return FinishUpgrade(0);
                }
                break;
            case kAppData:
                if (!TransferImage()) {
                    ReportMessage(m_messages.ErrTransfer());
                    return FinishUpgrade(0);
                }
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
        case kReplyVersion:
            // The line only grows: a second version shows the first again.
            versionLine += CNxHidUpgradeUtil::ReplyText(report) + "\r\n";
            ReportMessage(versionLine);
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
            state = kAppLength;
            awaitingReply = false;
            break;
        case kReplyReadyPaced:
            if (m_bWindowsXP.load()) {
                state = kAppData;
                awaitingReply = false;
            }
            break;
        case kReplyRefused:
            ReportMessage(m_messages.ErrBadAppFile());
            state = kAppFailed;
            awaitingReply = false;
            break;
        default:
            break;
        }
    }
    return FinishUpgrade(0);
}

int CNxVComUpgradeUtil::TransferImage()
{
    ReportMessage(m_messages.MsgUpgrading());
    const int blocks = CNxHidUpgradeUtil::BlocksFor(m_image.GetSize());
    const bool paced = m_bWindowsXP.load() != 0;
    int resends = 0;
    uint8_t block[kBlockSize];
    uint8_t report[kReplyBufferSize];

    for (int blockNumber = 1; blockNumber <= blocks; ++blockNumber) {
        // A short last block goes out padded with 0xFF.
        std::memset(block, 0xFF, sizeof block);
        // A file that ends before its recorded length would send padding as image.
        if (!m_image.ReadBlock(block, kBlockSize)) {
            return 0;
        }
        for (int chunk = 0; chunk < kChunksPerBlock; ++chunk) {
            const uint8_t* payload = block + chunk * kChunkSize;
            for (;;) {
                if (!SendHidData(m_hidPort, payload)) {
                    return 0;
                }
                if (paced) {
                    CNxHidUpgradeUtil::BusyWaitMs(m_timings.pacedPause);
                    // A product away comes back under the same path and the notice reopens the port.
                    const int code = WaitHidReply(m_hidPort, report, m_timings.pacedAckLimit, &m_bLinkClosed);
                    if (code < 0 && !m_bLinkClosed.load() && !StopRequested()) {
                        ReportMessage(m_messages.ErrTimeout());
                    }
                    if (code != kReplyReady) {
                        return 0;
                    }
                    break;
                }
                // The last report's answer is the final one, once the image is burnt.
                if (blockNumber == blocks && chunk == kChunksPerBlock - 1) {
                    break;
                }
                uint8_t code = 0;
                if (ReadHidReply(m_hidPort, code, m_timings.ackWait)) {
                    if (code != kReplyReady) {
                        return 0;
                    }
                    resends = 0;
                    break;
                }
                if (++resends > kMaxResends) {
                    return 0;
                }
                // The same boot loader again; whether it opened shows at the next write.
                m_hidPort.Close();
                OpenHidPort();
                ReportMessage(m_messages.MsgResend());
            }
        }
        ReportProgress(blockNumber * 100 / blocks);
    }

    ReportMessage(m_messages.MsgBurning());
    const Clock::time_point burning = Clock::now();
    uint8_t code = 0;
    if (!ReadHidReply(m_hidPort, code, m_timings.finalReplyWait)) {
        ReportMessage(m_messages.ErrTimeout());
        return 0;
    }
    if (code != kReplyReady) {
        return 0;
    }
    if (Clock::now() - burning >= m_timings.verifiedFinalReply) {
        return 1;
    }
    ReportMessage(m_messages.MsgFlashVerifying());
    if (!ReadHidReply(m_hidPort, code, m_timings.verifyReplyWait)) {
        ReportMessage(m_messages.ErrTimeout());
        return 0;
    }
    if (code == kReplyVerified) {
        return 1;
    }
    ReportMessage(m_messages.ErrFlashVerify());
    return 0;
}
