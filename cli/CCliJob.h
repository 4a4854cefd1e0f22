#pragma once

#include <functional>
#include <ostream>
#include <string>

#include "cli/CCliFailureText.h"
#include "cli/CCliReporter.h"

class CJobRecorder;
class CNxUpgradeCallback;
class CNxUpgradeUtil;
struct CJobRequest;

// One job of trelliq-cli from its start to its exit status, the same for
// every command that runs a single job: the job is shown on a reporter of its
// own (text or JSON, a bar on a terminal) and recorded for the history;
// Ctrl-C and SIGTERM stop it cleanly; a start or a job that fails is
// explained beside the product's own status lines, by the reason the engine
// kept where the failure happened.
class CCliJob {
public:
    static constexpr int kExitSuccess = 0;        // the job's result was 1
    static constexpr int kExitJobFailed = 1;      // the job ran and its result was 0
    static constexpr int kExitNotStarted = 2;     // the job could not be started
    static constexpr int kExitInterrupted = 130;  // stopped by Ctrl-C or SIGTERM, as shells count a SIGINT

    // What every job of a run shares.
    struct Settings {
        bool json = false;
        bool outIsTerminal = false;  // progress is drawn as a bar on one line
        // The signals have been blocked (CCliInterruptWatcher::BlockSignals).
        bool watchInterrupts = false;
        CJobRecorder* recorder = nullptr;  // where the job's record goes; null keeps none
        CCliReporter::Outputs outputs;
    };
    // What the run tells of this job beside its status lines.
    struct Telling {
        CCliFailureText::Context context;  // for the explanation of a failure
        std::string firstPhase;            // the bar's phase before the first status line; empty for none
    };

    CCliJob(std::ostream& out, std::ostream& err, const Settings& settings);

    // Runs the request's job on engine: start calls the engine's StartUpgrade
    // with the callback it is given. interfacePath is the record's: the port or
    // the interface the job is for, empty when it is not known before the start.
    int Run(CNxUpgradeUtil& engine, const CJobRequest& request, const std::string& interfacePath,
            const Telling& telling, const std::function<int(CNxUpgradeCallback*)>& start);

private:
    static void Explain(CNxUpgradeUtil& engine, CCliReporter& reporter, const CCliFailureText::Context& context);

    std::ostream& m_out;
    std::ostream& m_err;
    const Settings m_settings;
};
