/*
 * Takes one job from its start to an exit status. Run builds a reporter, begins the record, arms
 * the interrupt watcher and then lets the caller's start function launch the engine with the
 * reporter as callback. The result reaches the reporter through that callback while Run waits for
 * it. An interrupt is passed to the engine as a cancellation, and the job still ends through its
 * result.
 */
#include "cli/CCliJob.h"

#include <atomic>
#include <optional>

#include "cli/CCliInterruptWatcher.h"
#include "engine/CNxFirmwareFile.h"
#include "engine/CNxUpgradeUtil.h"
#include "jobs/CJobRequest.h"

namespace {

constexpr const char* kInterruptedCode = "interrupted";
constexpr const char* kInterruptedText = "interrupted, stopping the job";

}  // namespace

CCliJob::CCliJob(std::ostream& out, std::ostream& err, const Settings& settings)
    : m_out(out), m_err(err), m_settings(settings)
{
}

void CCliJob::Explain(CNxUpgradeUtil& engine, CCliReporter& reporter, const CCliFailureText::Context& context)
{
    const CCliError error = CCliFailureText::Explain(engine.GetFailureReason(), context);
    if (!error.Code().empty()) {
        reporter.ShowError(error);
    }
}

int CCliJob::Run(CNxUpgradeUtil& engine, const CJobRequest& request, const std::string& interfacePath,
                 const Telling& telling, const std::function<int(CNxUpgradeCallback*)>& start)
{
    const bool progressBar = m_settings.outIsTerminal && !m_settings.json;
    CCliReporter reporter(m_out, m_err, m_settings.json ? CCliReporter::Format::Json : CCliReporter::Format::Text,
                          progressBar);
    reporter.SetOutputs(m_settings.outputs);
    if (progressBar) {
        if (!telling.firstPhase.empty()) {
            reporter.SetFirstPhase(telling.firstPhase);
        }
        CNxFirmwareFile image;
        if (image.Open(request.imagePath)) {
            reporter.SetImageSize(image.GetSize());
            image.Close();
        }
    }
    reporter.BeginJob(m_settings.recorder, request.Record(interfacePath));

    std::atomic<bool> interrupted{false};
    // Declared after reporter and interrupted, so it is destroyed first; its destructor joins the
    // thread whose callback uses both.
    std::optional<CCliInterruptWatcher> watcher;
    if (m_settings.watchInterrupts) {
        watcher.emplace([&] {
            // exchange returns the old value, so repeated signals print one notice but each asks
            // the engine to cancel.
            if (!interrupted.exchange(true)) {
                reporter.ShowError(CCliError(kInterruptedCode, kInterruptedText));
            }
            engine.CancelUpgrade();
        });
    }
    // A stopped job's failure is the stop, not anything its last step met.
    reporter.SetBeforeFailedResult([&] {
        if (!interrupted.load()) {
            Explain(engine, reporter, telling.context);
        }
    });
    if (!start(&reporter)) {
        // The status line is out already; the reason is the engine's.
        reporter.EndRefusedJob();
        Explain(engine, reporter, telling.context);
        return interrupted.load() ? kExitInterrupted : kExitNotStarted;
    }
    // A signal that came while the job was being started has been cleared by the start.
    if (interrupted.load()) {
        engine.CancelUpgrade();
    }
    const int result = reporter.WaitForResult();
    // The reporter is a local, and the callback may still be returning when the result is seen, so
    // the engine is waited for before Run leaves.
    engine.WaitForJob();
    reporter.SetBeforeFailedResult({});
    // Success is tested before the interrupt flag: a job that finished with 1 in spite of a late
    // Ctrl-C gives 0, not 130.
    if (result == 1) {
        return kExitSuccess;
    }
    return interrupted.load() ? kExitInterrupted : kExitJobFailed;
}
