#pragma once

#include <condition_variable>
#include <mutex>
#include <ostream>
#include <string>
#include <vector>

#include "cli/CCliError.h"
#include "cli/CCliReporter.h"
#include "jobs/CProductWaits.h"
#include "jobs/CVersionQueryCallback.h"

// `trelliq-cli version`: reads the version of the firmware that would carry
// out an upgrade of the chosen kind, over the serial port or the HID
// interface, and prints it (or an event under --json). Exit 0 when a version
// was read, 1 when the product did not give one, 2 when nothing could be
// asked, 130 when interrupted.
class CCliVersionQuery : private CVersionQueryCallback {
public:
    static constexpr int kExitSuccess = 0;
    static constexpr int kExitNoVersion = 1;
    static constexpr int kExitNotStarted = 2;
    static constexpr int kExitInterrupted = 130;

    struct Request {
        std::string link;      // serial, usb-low
        std::string port;      // serial
        std::string device;    // usb-low: as list shows it; empty for the one product present
        std::string firmware;  // app, loader
    };

    CCliVersionQuery(std::ostream& out, std::ostream& err, bool json);

    void SetWatchInterrupts(bool watch) { m_bWatchInterrupts = watch; }
    void SetOutputs(const CCliReporter::Outputs& outputs) { m_outputs = outputs; }
    void SetWaits(const CProductWaits& waits) { m_waits = waits; }

    int Run(const Request& request);

private:
    void OnVersionText(std::string text) override;
    void OnVersionProblem(Problem problem, std::string text) override;
    void OnVersionResult(CProductJobOutcome outcome) override;

    void ShowError(const CCliError& error);
    // The problem in the words of the one who typed the command, with the system's text.
    std::string ProblemLine(Problem problem, const std::string& text) const;

    std::ostream& m_out;
    std::ostream& m_err;
    const bool m_bJson;
    bool m_bWatchInterrupts = false;
    CCliReporter::Outputs m_outputs;
    CProductWaits m_waits;
    Request m_request;

    std::mutex m_mutex;
    std::condition_variable m_ended;
    // Under m_mutex: what the query has told.
    std::vector<std::string> m_texts;
    std::vector<std::pair<Problem, std::string>> m_problems;
    bool m_bEnded = false;
    CProductJobOutcome m_outcome = CProductJobOutcome::Stopped;
};
