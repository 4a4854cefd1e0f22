#include "cli/CCliForcedSwitch.h"

#include <atomic>
#include <optional>

#include "cli/CCliDeviceChoice.h"
#include "cli/CCliEventLog.h"
#include "cli/CCliFailureText.h"
#include "cli/CCliInterruptWatcher.h"
#include "engine/CNxUpgradeMessages.h"
#include "jobs/CForcedSwitchJob.h"
#include "links/CNxNoticePump.h"

namespace {

constexpr const char* kSwitchFailedCode = "switch-failed";
constexpr const char* kNotOpenedCode = "not-opened";
constexpr const char* kDeviceMonitorCode = "device-monitor";
constexpr const char* kInterruptedCode = "interrupted";
// The low-speed product is the one switched: --device names it as list shows it under usb-low.
constexpr const char* kLowSpeedLink = "usb-low";

}  // namespace

CCliForcedSwitch::CCliForcedSwitch(std::ostream& out, std::ostream& err, bool json)
    : m_out(out), m_err(err), m_bJson(json)
{
}

int CCliForcedSwitch::Run(const std::string& device, std::string& highSpeedPath)
{
    const CCliDeviceChoice::Choice choice =
        CCliDeviceChoice::Choose(kLowSpeedLink, device, CCliDeviceChoice::PresentFor(kLowSpeedLink));
    if (choice.error) {
        ShowError(*choice.error);
        return kExitNotStarted;
    }
    // The product's leaving and its return reach the switch through the pump.
    CNxNoticePump pump;
    if (!pump.Start()) {
        ShowError(CCliError(kDeviceMonitorCode, "cannot follow the arrival and removal of devices"));
        return kExitNotStarted;
    }
    CForcedSwitchJob job(this);
    job.SetWaits(m_waits);
    std::atomic<bool> interrupted{false};
    std::optional<CCliInterruptWatcher> watcher;
    if (m_bWatchInterrupts) {
        watcher.emplace([&] {
            if (!interrupted.exchange(true)) {
                ShowError(CCliError(kInterruptedCode, "interrupted, stopping the switch to high speed"));
            }
            job.Cancel();
        });
    }
    if (!job.Start(choice.path)) {
        ShowError(CCliError(kNotOpenedCode, "cannot start the switch: the system gave no thread for it"));
        return kExitNotStarted;
    }
    CProductJobOutcome outcome = CProductJobOutcome::Stopped;
    {
        std::unique_lock<std::mutex> lock(m_mutex);
        m_ended.wait(lock, [this] { return m_bEnded; });
        outcome = m_outcome;
        highSpeedPath = m_strHighSpeedPath;
    }
    job.Stop();
    watcher.reset();
    if (interrupted) {
        return kExitInterrupted;
    }
    switch (outcome) {
    case CProductJobOutcome::Done:
        return kExitSwitched;
    case CProductJobOutcome::NotOpened: {
        CCliError error = CCliFailureText::Explain(job.OpenFailure(), {kLowSpeedLink, "the product's ids"});
        if (error.Code().empty()) {
            error = CCliError(kNotOpenedCode, "cannot reach a product attached at low speed");
        }
        ShowError(error);
        return kExitNotStarted;
    }
    case CProductJobOutcome::Failed:
    case CProductJobOutcome::Stopped:
        break;
    }
    ShowError(CCliError(kSwitchFailedCode,
                        "the product did not come back as its high-speed interface; nothing was written "
                        "(check the cable, or upgrade it with --link usb-low)"));
    return kExitFailed;
}

void CCliForcedSwitch::OnSwitchLine(Line line, std::string text)
{
    (void)line;
    const nlohmann::json event = CCliReporter::MessageEvent(text, m_outputs.english);
    if (m_outputs.eventLog != nullptr) {
        m_outputs.eventLog->Write(event);
    }
    if (m_bJson) {
        m_out << event.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace) << '\n' << std::flush;
    } else {
        m_out << CCliReporter::TextLine(m_outputs.english ? CNxUpgradeMessages::English(text) : text) << std::flush;
    }
}

void CCliForcedSwitch::OnSwitchResult(CProductJobOutcome outcome, std::string highSpeedPath)
{
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_outcome = outcome;
        m_strHighSpeedPath = std::move(highSpeedPath);
        m_bEnded = true;
    }
    m_ended.notify_all();
}

void CCliForcedSwitch::ShowError(const CCliError& error)
{
    if (m_outputs.eventLog != nullptr) {
        m_outputs.eventLog->Write(error.Event());
    }
    if (m_bJson) {
        m_out << error.JsonLine() << std::flush;
    } else {
        m_err << error.TextLines() << std::flush;
    }
}
