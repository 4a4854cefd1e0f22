#include "cli/CCliJob.h"

#include <atomic>
#include <optional>

#include "cli/CCliInterruptWatcher.h"
#include "cli/CCliReporter.h"
#include "engine/CNxUpgradeUtil.h"

namespace {

constexpr const char* kInterruptedCode = "interrupted";
constexpr const char* kInterruptedText = "interrupted, stopping the job";

}  // namespace

CCliJob::CCliJob(CNxUpgradeUtil& engine, CCliReporter& reporter, bool watchInterrupts,
                 CCliFailureText::Context context)
    : m_engine(engine), m_reporter(reporter), m_bWatchInterrupts(watchInterrupts), m_context(std::move(context))
{
}

void CCliJob::Explain()
{
    const CCliError error = CCliFailureText::Explain(m_engine.GetFailureReason(), m_context);
    if (!error.Code().empty()) {
        m_reporter.ShowError(error);
    }
}

int CCliJob::Run(const std::function<int()>& start)
{
    std::atomic<bool> interrupted{false};
    std::optional<CCliInterruptWatcher> watcher;
    if (m_bWatchInterrupts) {
        watcher.emplace([&] {
            if (!interrupted.exchange(true)) {
                m_reporter.ShowError(CCliError(kInterruptedCode, kInterruptedText));
            }
            m_engine.CancelUpgrade();
        });
    }
    // A stopped job's failure is the stop, not anything its last step met.
    m_reporter.SetBeforeFailedResult([&] {
        if (!interrupted.load()) {
            Explain();
        }
    });
    if (!start()) {
        // The status line is out already; the reason is the engine's.
        m_reporter.EndRefusedJob();
        Explain();
        return interrupted.load() ? kExitInterrupted : kExitNotStarted;
    }
    // A signal that came while the job was being started has been cleared by the start.
    if (interrupted.load()) {
        m_engine.CancelUpgrade();
    }
    const int result = m_reporter.WaitForResult();
    m_engine.WaitForJob();
    m_reporter.SetBeforeFailedResult({});
    if (result == 1) {
        return kExitSuccess;
    }
    return interrupted.load() ? kExitInterrupted : kExitJobFailed;
}
