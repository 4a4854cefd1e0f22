#include "cli/CCliVersionQuery.h"

#include <atomic>
#include <optional>

#include "cli/CCliDeviceChoice.h"
#include "cli/CCliEventLog.h"
#include "cli/CCliFailureText.h"
#include "cli/CCliInterruptWatcher.h"
#include "jobs/CVersionQueryJob.h"
#include "links/CNxNoticePump.h"

namespace {

constexpr const char* kNoVersionCode = "no-version";
constexpr const char* kUnexpectedAnswerCode = "unexpected-answer";
constexpr const char* kNotOpenedCode = "not-opened";
constexpr const char* kDeviceMonitorCode = "device-monitor";
constexpr const char* kInterruptedCode = "interrupted";

// The version as a line of its own: the product's line end (or the serial line's comma) is not part of it.
std::string WithoutLineEnd(std::string text)
{
    while (!text.empty() && (text.back() == '\n' || text.back() == '\r')) {
        text.pop_back();
    }
    return text;
}

}  // namespace

CCliVersionQuery::CCliVersionQuery(std::ostream& out, std::ostream& err, bool json)
    : m_out(out), m_err(err), m_bJson(json)
{
}

int CCliVersionQuery::Run(const Request& request)
{
    m_request = request;
    CVersionQueryJob::Request query;
    query.firmware = request.firmware == "loader" ? CVersionQueryJob::Firmware::Loader
                                                  : CVersionQueryJob::Firmware::App;
    std::optional<CNxNoticePump> pump;
    if (request.link == "serial") {
        query.link = CVersionQueryJob::Link::Serial;
        query.port = request.port;
        query.endIfUnopened = true;
    } else {
        query.link = CVersionQueryJob::Link::UsbLow;
        const CCliDeviceChoice::Choice choice =
            CCliDeviceChoice::Choose(request.link, request.device, CCliDeviceChoice::PresentFor(request.link));
        if (choice.error) {
            ShowError(*choice.error);
            return kExitNotStarted;
        }
        query.port = choice.path;
        // The product's restart into its boot loader reaches the query through the pump.
        pump.emplace();
        if (!pump->Start()) {
            ShowError(CCliError(kDeviceMonitorCode, "cannot follow the arrival and removal of devices"));
            return kExitNotStarted;
        }
    }

    CVersionQueryJob job(this);
    job.SetWaits(m_waits);
    std::atomic<bool> interrupted{false};
    std::optional<CCliInterruptWatcher> watcher;
    if (m_bWatchInterrupts) {
        watcher.emplace([&] {
            if (!interrupted.exchange(true)) {
                ShowError(CCliError(kInterruptedCode, "interrupted, stopping the version query"));
            }
            job.Cancel();
        });
    }
    if (!job.Start(query)) {
        ShowError(CCliError(kNotOpenedCode, "cannot start the version query: the system gave no thread for it"));
        return kExitNotStarted;
    }
    CProductJobOutcome outcome = CProductJobOutcome::Stopped;
    {
        std::unique_lock<std::mutex> lock(m_mutex);
        m_ended.wait(lock, [this] { return m_bEnded; });
        outcome = m_outcome;
    }
    job.Stop();
    watcher.reset();

    std::vector<std::string> texts;
    std::vector<std::pair<Problem, std::string>> problems;
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        texts = m_texts;
        problems = m_problems;
    }
    if (interrupted) {
        return kExitInterrupted;
    }
    if (outcome == CProductJobOutcome::NotOpened) {
        CCliError error = CCliFailureText::Explain(job.OpenFailure(), {request.link, "the product's ids"});
        if (error.Code().empty()) {
            error = CCliError(kNotOpenedCode, "cannot reach the product on --link " + request.link);
        }
        ShowError(error);
        return kExitNotStarted;
    }
    for (const auto& [problem, text] : problems) {
        ShowError(CCliError(problem == Problem::UnexpectedSerialLine ? kUnexpectedAnswerCode : kNoVersionCode,
                            ProblemLine(problem, text)));
    }
    for (const std::string& text : texts) {
        const std::string version = WithoutLineEnd(text);
        if (m_bJson) {
            const nlohmann::json event = {
                {"event", "version"},
                {"link", request.link},
                {"firmware", request.firmware},
                {"text", version},
            };
            if (m_outputs.eventLog != nullptr) {
                m_outputs.eventLog->Write(event);
            }
            m_out << event.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace) << '\n';
        } else {
            m_out << version << '\n';
        }
    }
    m_out << std::flush;
    if (outcome == CProductJobOutcome::Done) {
        return kExitSuccess;
    }
    if (problems.empty()) {
        ShowError(CCliError(kNoVersionCode, "the product answered without a version"));
    }
    return kExitNoVersion;
}

std::string CCliVersionQuery::ProblemLine(Problem problem, const std::string& text) const
{
    const std::string what = m_request.firmware == "loader" ? "BIOS" : "Loader";
    const std::string within = " within " + std::to_string(m_waits.answerWait.count()) + " ms";
    switch (problem) {
    case Problem::NoBiosVersion:
    case Problem::NoLoaderVersion:
        return "no " + what + " version from the product" + within + " (" + text + "); check that it is attached " +
               "and powered" + (m_request.link == "serial" ? " and that --port is its port" : "");
    case Problem::UnexpectedSerialLine:
        return "the product answered with a line that is neither a version nor its boot loader's answer (" + text + ")";
    }
    return text;
}

void CCliVersionQuery::ShowError(const CCliError& error)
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

void CCliVersionQuery::OnVersionText(std::string text)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    m_texts.push_back(std::move(text));
}

void CCliVersionQuery::OnVersionProblem(Problem problem, std::string text)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    m_problems.emplace_back(problem, std::move(text));
}

void CCliVersionQuery::OnVersionResult(CProductJobOutcome outcome)
{
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_outcome = outcome;
        m_bEnded = true;
    }
    m_ended.notify_all();
}
