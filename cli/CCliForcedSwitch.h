#pragma once

#include <condition_variable>
#include <mutex>
#include <ostream>
#include <string>

#include "cli/CCliError.h"
#include "cli/CCliReporter.h"
#include "jobs/CForcedSwitchCallback.h"
#include "jobs/CProductWaits.h"

// `trelliq-cli upgrade --link usb-high --force-high-speed`, its first half:
// switches the product attached at low speed over to its high-speed
// interface, showing the switch's lines as status lines, and names the
// interface it came back as for the high-speed job that follows.
class CCliForcedSwitch : private CForcedSwitchCallback {
public:
    static constexpr int kExitSwitched = 0;
    static constexpr int kExitFailed = 1;
    static constexpr int kExitNotStarted = 2;
    static constexpr int kExitInterrupted = 130;

    CCliForcedSwitch(std::ostream& out, std::ostream& err, bool json);

    void SetWatchInterrupts(bool watch) { m_bWatchInterrupts = watch; }
    void SetOutputs(const CCliReporter::Outputs& outputs) { m_outputs = outputs; }
    void SetWaits(const CProductWaits& waits) { m_waits = waits; }

    // device: the low-speed product as list shows it (empty: the one present).
    // kExitSwitched with the high-speed interface's path in highSpeedPath.
    int Run(const std::string& device, std::string& highSpeedPath);

private:
    void OnSwitchLine(Line line, std::string text) override;
    void OnSwitchResult(CProductJobOutcome outcome, std::string highSpeedPath) override;
    void ShowError(const CCliError& error);

    std::ostream& m_out;
    std::ostream& m_err;
    const bool m_bJson;
    bool m_bWatchInterrupts = false;
    CCliReporter::Outputs m_outputs;
    CProductWaits m_waits;

    std::mutex m_mutex;
    std::condition_variable m_ended;
    // Under m_mutex.
    bool m_bEnded = false;
    CProductJobOutcome m_outcome = CProductJobOutcome::Stopped;
    std::string m_strHighSpeedPath;
};
