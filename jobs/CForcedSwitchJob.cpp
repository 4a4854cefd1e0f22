#include "jobs/CForcedSwitchJob.h"

#include <system_error>

#include "engine/CNxUpgradeMessages.h"
#include "links/CNxDeviceManager.h"
#include "links/CNxPortLookup.h"

namespace {

constexpr uint8_t kHidCmdBiosVersion = '0';
constexpr uint8_t kHidCmdHighSpeed = 0x80;
constexpr uint8_t kHidReplyHighSpeed = 0x81;

}  // namespace

CForcedSwitchJob::CForcedSwitchJob(CForcedSwitchCallback* callback) : m_pCallback(callback)
{
}

CForcedSwitchJob::~CForcedSwitchJob()
{
    Stop();
}

std::string CForcedSwitchJob::LineText(CForcedSwitchCallback::Line line)
{
    switch (line) {
    case CForcedSwitchCallback::Line::Version:
        return CNxUpgradeMessages::MsgVersionInfo();
    case CForcedSwitchCallback::Line::NoBiosVersion:
        return "获取BIOS版本失败！！\r\n";
    case CForcedSwitchCallback::Line::NoAnswer:
        return "设备无响应！！\r\n";
    case CForcedSwitchCallback::Line::EnteringHighSpeed:
        return "准备进入高速升级 ...\r\n";
    case CForcedSwitchCallback::Line::NoHighSpeedInterface:
        return CNxUpgradeMessages::ErrOpenPort();
    }
    return {};
}

bool CForcedSwitchJob::Start(const std::string& devicePath)
{
    if (m_bRunning) {
        return false;
    }
    if (m_worker.joinable()) {
        m_worker.join();
    }
    m_product.Reset();
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_openFailure = {};
    }
    // The product leaves its HID interface and comes back as its high-speed one.
    GetDeviceManager().RegisterHidNotifications(nullptr);
    GetDeviceManager().RegisterCustomNotifications(nullptr);
    m_bRunning = true;
    try {
        m_worker = std::thread(&CForcedSwitchJob::Run, this, devicePath);
    } catch (const std::system_error&) {
        m_bRunning = false;
        return false;
    }
    return true;
}

void CForcedSwitchJob::Stop()
{
    m_product.Stop();
    if (m_worker.joinable()) {
        m_worker.join();
    }
}

CNxFailureReason CForcedSwitchJob::OpenFailure() const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_openFailure;
}

void CForcedSwitchJob::Run(std::string devicePath)
{
    std::string highSpeedPath;
    CProductJobOutcome outcome = Switch(devicePath, highSpeedPath);
    m_product.Close();
    if (m_product.IsStopping()) {
        outcome = CProductJobOutcome::Stopped;
        highSpeedPath.clear();
    }
    m_bRunning = false;
    if (m_pCallback != nullptr) {
        m_pCallback->OnSwitchResult(outcome, highSpeedPath);
    }
}

CProductJobOutcome CForcedSwitchJob::Switch(const std::string& devicePath, std::string& highSpeedPath)
{
    using Line = CForcedSwitchCallback::Line;
    CFollowedHidProduct::Report report{};
    if (!m_product.Open(devicePath, false)) {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_openFailure = m_product.OpenFailure();
        return CProductJobOutcome::NotOpened;
    }
    // The product comes back as its high-speed interface on the same USB port.
    const std::string usbPort = m_product.UsbPort();
    m_product.Send(kHidCmdBiosVersion);
    if (!m_product.IsOpen() || !m_product.Read(report, m_waits.answerWait)) {
        Report(Line::NoBiosVersion, LineText(Line::NoBiosVersion));
        return CProductJobOutcome::Failed;
    }
    Report(Line::Version, LineText(Line::Version) + CFollowedHidProduct::ReportText(report) + "\r\n");

    m_product.ExpectReturn();
    m_product.Send(kHidCmdHighSpeed);
    report.fill(0);
    if (!m_product.IsOpen() || !m_product.Read(report, m_waits.answerWait)) {
        Report(Line::NoAnswer, LineText(Line::NoAnswer));
        return CProductJobOutcome::Failed;
    }
    // Another answer is not told, and the switch goes on.
    if (report[CFollowedHidProduct::kReplyCodeByte] == kHidReplyHighSpeed) {
        Report(Line::EnteringHighSpeed, LineText(Line::EnteringHighSpeed));
    }
    // The product comes back as the high-speed device; its HID interface's
    // removal has closed the port meanwhile.
    if (!m_product.WaitForReturn(m_waits.returnLimit)) {
        Report(Line::NoAnswer, LineText(Line::NoAnswer));
        return CProductJobOutcome::Failed;
    }
    if (!m_product.Pause(m_waits.afterReturn)) {
        return CProductJobOutcome::Stopped;
    }
    // Never another product's high-speed interface: none on that port fails as a closed port does.
    if (!FindCustomDevicePathAt(usbPort, highSpeedPath)) {
        highSpeedPath.clear();
        Report(Line::NoHighSpeedInterface, LineText(Line::NoHighSpeedInterface));
        return CProductJobOutcome::Failed;
    }
    return CProductJobOutcome::Done;
}

void CForcedSwitchJob::Report(CForcedSwitchCallback::Line line, const std::string& text)
{
    if (m_pCallback != nullptr && !m_product.IsStopping()) {
        m_pCallback->OnSwitchLine(line, text);
    }
}
