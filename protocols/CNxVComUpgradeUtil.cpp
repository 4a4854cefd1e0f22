#include "protocols/CNxVComUpgradeUtil.h"

#include <algorithm>
#include <cstring>

#include "links/CDeviceListenerList.h"
#include "links/CNxDeviceManager.h"
#include "links/CNxHidReports.h"
#include "links/CNxInterfacePath.h"
#include "links/CNxPortLookup.h"

namespace {

using Clock = std::chrono::steady_clock;
using Session = CNxHidLoaderSession;

}  // namespace

CNxVComUpgradeUtil::CNxVComUpgradeUtil()
    : m_session({.port = m_hidPort,
                 .image = m_image,
                 .busy = m_bBusy,
                 .linkClosed = m_bLinkClosed,
                 .reportMessage = [this](const std::string& text) { ReportMessage(text); },
                 .reportProgress = [this](int percent) { ReportProgress(percent); },
                 .stopRequested = [this] { return StopRequested(); },
                 // The same boot loader again; whether it opened shows at the next write.
                 .reopenPort =
                     [this] {
                         m_hidPort.Close();
                         OpenHidPort();
                     }})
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
    m_session.BeginJob();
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

CNxHidSessionSettings CNxVComUpgradeUtil::SessionSettings() const
{
    CNxHidSessionSettings settings;
    settings.pacedTransfer = PacedTransfer();
    settings.replyLimit = m_timings.replyLimit;
    settings.ackWait = m_timings.ackWait;
    settings.maxResends = kMaxResends;
    settings.pacedPause = m_timings.pacedPause;
    settings.pacedPauseSkipVerify = m_timings.pacedPause;
    // The paced acknowledgement has no deadline after the pause, only a limit
    // that a product away, coming back, must meet too.
    settings.pacedAckWait = m_timings.pacedAckLimit;
    settings.pacedAckOutlastsAbsence = true;
    settings.finalReplyWait = m_timings.finalReplyWait;
    settings.verifyReplyWait = m_timings.verifyReplyWait;
    settings.verifiedFinalReply = m_timings.verifiedFinalReply;
    // A failed data phase ends with a transfer error whatever it said before.
    settings.pacedAckMissingText = m_messages.ErrTimeout();
    settings.failureEndingText = m_messages.ErrTransfer();
    return settings;
}

CNxHidLoaderSession::RestartOutcome CNxVComUpgradeUtil::RestartAgain()
{
    // The product may restart once more; it is waited for only briefly, and
    // counts as back even when it is back before the write returns.
    m_hArrived.Clear();
    if (!SendHidCommand(m_hidPort, Session::kCmdRestartToLoader)) {
        return Session::RestartOutcome::kFailed;
    }
    m_hArrived.Wait(m_timings.restartArrivalLimit, m_bLinkClosed);
    if (!Pause(m_timings.restartSettle)) {
        return Session::RestartOutcome::kFailed;
    }
    return Session::RestartOutcome::kAwaitReply;
}

int CNxVComUpgradeUtil::UpgradeApp()
{
    return FinishUpgrade(m_session.RunAppJob(SessionSettings(), [this](uint8_t*) { return RestartAgain(); }));
}
