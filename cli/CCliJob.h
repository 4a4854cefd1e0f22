#pragma once

#include <functional>

#include "cli/CCliFailureText.h"

class CCliReporter;
class CNxUpgradeUtil;

// One job of trelliq-cli from its start to its exit status: Ctrl-C and
// SIGTERM stop it cleanly, and a start or a job that fails is explained on
// the reporter beside the product's own status lines, by the reason the
// engine kept where the failure happened.
class CCliJob {
public:
    static constexpr int kExitSuccess = 0;      // the job's result was 1
    static constexpr int kExitJobFailed = 1;    // the job ran and its result was 0
    static constexpr int kExitNotStarted = 2;   // the job could not be started
    static constexpr int kExitInterrupted = 130;  // stopped by Ctrl-C or SIGTERM, as shells count a SIGINT

    // watchInterrupts: the signals have been blocked (CCliInterruptWatcher::BlockSignals).
    CCliJob(CNxUpgradeUtil& engine, CCliReporter& reporter, bool watchInterrupts, CCliFailureText::Context context);

    // start calls the engine's StartUpgrade with the reporter as its callback.
    int Run(const std::function<int()>& start);

private:
    void Explain();

    CNxUpgradeUtil& m_engine;
    CCliReporter& m_reporter;
    const bool m_bWatchInterrupts;
    const CCliFailureText::Context m_context;
};
