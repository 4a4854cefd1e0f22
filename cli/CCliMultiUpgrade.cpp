/*
 * Runs a bench of stations as one event loop. Device notices, job results and interrupts arrive on
 * other threads, which put them in a queue under m_eventMutex; the thread in Run takes them out
 * one by one and passes them to the board or the tally. The board answers through the OnStation
 * callbacks, which start engines on that same thread, so m_jobs and the counters need no lock.
 * When the loop ends, StopEverything cancels what still runs and settles the results left in the
 * queue.
 */
#include "cli/CCliMultiUpgrade.h"

#include <optional>

#include "cli/CCliApp.h"
#include "cli/CCliInterruptWatcher.h"
#include "engine/CNxFirmwareFile.h"
#include "jobs/CJobRequest.h"
#include "links/CDeviceListenerList.h"
#include "links/CNxDeviceManager.h"
#include "links/CNxNoticePump.h"
#include "links/CNxPlatform.h"
#include "protocols/CNxCustomUpgradeUtil.h"
#include "protocols/CNxHidUpgradeUtil.h"

namespace {

constexpr const char* kProgramName = "trelliq-cli";
constexpr const char* kEveryArrival = "*";

}  // namespace

CCliMultiUpgrade::CCliMultiUpgrade(std::ostream& out, std::ostream& err, bool json)
    : m_out(out), m_err(err), m_bJson(json)
{
}

CCliMultiUpgrade::~CCliMultiUpgrade()
{
    // Run has let go of the listener list already; this covers a run that never started.
    GetDeviceListenerList().Remove(this);
}

// Writes count only on success. With 4 stations, "3" sets count to 3, while "0", "5" and "+2"
// return false and leave count as it was.
bool CCliMultiUpgrade::ParseAutoBurn(const std::string& text, int stations, int& count)
{
    if (text == kEveryArrival) {
        count = CNxStationBoard::kBurnEveryArrival;
        return true;
    }
    // Nine digits are at most 999999999, which fits a 32-bit int, so std::stoi below cannot throw
    // on the length or on a stray character.
    if (text.empty() || text.size() > 9 || text.find_first_not_of("0123456789") != std::string::npos) {
        return false;
    }
    const int number = std::stoi(text);
    if (number < 1 || number > stations) {
        return false;
    }
    count = number;
    return true;
}

CNxStationLink CCliMultiUpgrade::LinkNamed(const std::string& name)
{
    if (name == "usb-low") {
        return CNxStationLink::UsbLow;
    }
    if (name == "usb-high") {
        return CNxStationLink::UsbHigh;
    }
    // None doubles as the answer for an unknown name; CheckRequest relies on it to reject the
    // link.
    return CNxStationLink::None;
}

std::string CCliMultiUpgrade::CheckRequest(const Request& request)
{
    if (LinkNamed(request.link) == CNxStationLink::None) {
        return "multi takes --link usb-low or usb-high, not '" + request.link + "'";
    }
    if (request.stations < 1) {
        return "--stations takes a number of stations from 1 up";
    }
    if (request.autoBurnCount < 0 || request.autoBurnCount > request.stations) {
        return "--auto takes * or a station number from 1 to " + std::to_string(request.stations);
    }
    // Zero passes, since it stands for a run without a limit of jobs.
    if (request.jobs < 0) {
        return "--jobs takes a number of jobs from 1 up";
    }
    return {};
}

void CCliMultiUpgrade::Post(Event event)
{
    {
        std::lock_guard<std::mutex> lock(m_eventMutex);
        // The flag holds back notices alone. Results must still be queued after listening has
        // ended, because StopEverything collects them from the queue.
        if (event.kind == Event::Kind::Notice && !m_bListening) {
            return;
        }
        m_events.push_back(std::move(event));
    }
    m_eventSignal.notify_all();
}

std::optional<CCliMultiUpgrade::Event> CCliMultiUpgrade::TakeEvent(std::optional<Clock::time_point> deadline)
{
    std::unique_lock<std::mutex> lock(m_eventMutex);
    // Woken by every notice, result and interrupt, and at the board's next
    // restart deadline: the run's own loop, with nothing to poll.
    const auto ready = [this] { return !m_events.empty(); };
    if (deadline) {
        // The predicate is tested once more at the deadline, so an event that is already queued is
        // returned rather than a timeout.
        if (!m_eventSignal.wait_until(lock, *deadline, ready)) {
            return std::nullopt;
        }
    } else {
        m_eventSignal.wait(lock, ready);
    }
    Event event = std::move(m_events.front());
    m_events.pop_front();
    return event;
}

void CCliMultiUpgrade::OnDeviceNotice(DeviceNotice notice)
{
    Post({Event::Kind::Notice, std::move(notice), 0, 0});
}

CNxUpgradeUtil& CCliMultiUpgrade::Engine(int station)
{
    const size_t index = static_cast<size_t>(station);
    // Run fills one of the two engine lists, according to the link, so a list that is not empty is
    // the one in use. The engines exist until Run clears them at its end.
    if (!m_hidEngines.empty()) {
        return *m_hidEngines.at(index);
    }
    return *m_highSpeedEngines.at(index);
}

int CCliMultiUpgrade::StartEngine(int station, const std::string& devicePath)
{
    const size_t index = static_cast<size_t>(station);
    CCliStationReporter* reporter = m_reporters.at(index).get();
    CJobRequest request;
    request.link = LinkNamed(m_request.link) == CNxStationLink::UsbHigh ? CJobLink::UsbHigh : CJobLink::UsbLow;
    request.devicePath = devicePath;
    request.jobKind = CNxUpgradeUtil::kJobApp;
    request.imagePath = m_request.imagePath;
    CJobRecord record = request.Record(devicePath);
    // The record is begun before the engine starts, so that what the engine reports during the
    // start already has a job to belong to.
    reporter->BeginJob(m_pRecorder, std::move(record));
    if (!m_hidEngines.empty()) {
        return m_hidEngines.at(index)->StartUpgrade(request.imagePath, request.jobKind, reporter, request.devicePath);
    }
    return m_highSpeedEngines.at(index)->StartUpgrade(request.imagePath, request.jobKind, reporter, request.devicePath);
}

void CCliMultiUpgrade::OnStationConnected(int station)
{
    m_reporters.at(static_cast<size_t>(station))->ShowConnected(m_board->Station(station).m_strDevicePath);
}

void CCliMultiUpgrade::OnStationFreed(int station)
{
    m_reporters.at(static_cast<size_t>(station))->ShowFreed();
}

bool CCliMultiUpgrade::OnStartStation(int station, const std::string& devicePath, CNxStationLink link)
{
    (void)link;
    // The board may ask for further stations after the limit is reached. With a limit of 1, a
    // first start that is refused already counts as the job, and the next station must not start.
    if (m_bDone) {
        return false;
    }
    StationJob& job = m_jobs.at(static_cast<size_t>(station));
    if (StartEngine(station, devicePath)) {
        // Set after the engine has started, yet no result can slip past it: the worker's result is
        // only queued, and this same thread takes it out later.
        job.running = true;
        job.devicePath = devicePath;
        return true;
    }
    // The engine has told the station why; the station stays started, and the job counts as failed.
    m_reporters.at(static_cast<size_t>(station))->EndRefusedJob();
    CountJob(0);
    if (m_onJobEnded) {
        m_onJobEnded(station, devicePath, 0);
    }
    return false;
}

void CCliMultiUpgrade::HandleNotice(const DeviceNotice& notice)
{
    m_board->OnDeviceNotice(notice);
}

void CCliMultiUpgrade::EndJob(int station, int result)
{
    StationJob& job = m_jobs.at(static_cast<size_t>(station));
    // A result for a station with no running job is ignored, so one job cannot be counted twice.
    if (!job.running) {
        return;
    }
    job.running = false;
    if (m_bDone) {
        return;
    }
    // The order matters here. running is cleared and the job counted before the board hears of it,
    // because the board may ask for new starts within JobEnded: a start then sets running afresh,
    // and after the last job asked for m_bDone already refuses it.
    CountJob(result);
    // A product that left during its job keeps its station only if that was its restart.
    m_board->JobEnded(station, result);
    if (m_onJobEnded) {
        m_onJobEnded(station, job.devicePath, result);
    }
}

// With a limit of 3 and the results 1, 0, 1, m_nEnded reaches 3 and m_nSucceeded 2; the third call
// sets m_bDone, and Run later reports failure because the two differ. Without a limit m_bDone is
// left alone.
void CCliMultiUpgrade::CountJob(int result)
{
    ++m_nEnded;
    if (result == 1) {
        ++m_nSucceeded;
    }
    if (m_request.jobs > 0 && m_nEnded >= m_request.jobs) {
        m_bDone = true;
    }
}

void CCliMultiUpgrade::StopEverything()
{
    {
        std::lock_guard<std::mutex> lock(m_eventMutex);
        m_bListening = false;
    }
    // Waits for a notice being delivered to finish; none reaches this run afterwards.
    GetDeviceListenerList().Remove(this);
    // All running jobs are cancelled before the first wait, so the stations wind down side by side
    // instead of one after another.
    for (int station = 0; station < m_request.stations; ++station) {
        if (m_jobs.at(static_cast<size_t>(station)).running) {
            Engine(station).CancelUpgrade();
        }
    }
    for (int station = 0; station < m_request.stations; ++station) {
        Engine(station).WaitForJob();
    }
    // The stopped jobs' results are in the queue now: after an interrupt they
    // count, up to the number of jobs asked for.
    std::deque<Event> left;
    {
        std::lock_guard<std::mutex> lock(m_eventMutex);
        // Swapped out under the lock and walked without it; leftover notices and interrupts are
        // dropped.
        left.swap(m_events);
    }
    for (const Event& event : left) {
        if (event.kind != Event::Kind::Result) {
            continue;
        }
        StationJob& job = m_jobs.at(static_cast<size_t>(event.station));
        if (job.running) {
            job.running = false;
            // With a limit of 5, 4 jobs ended and two more stopped by an interrupt, the first
            // result makes 5 and the second is not counted. If the run ended by reaching its
            // limit, the jobs stopped here are left out of the tally.
            if (m_bInterrupted && (m_request.jobs == 0 || m_nEnded < m_request.jobs)) {
                ++m_nEnded;
                m_nSucceeded += event.result == 1 ? 1 : 0;
            }
        }
    }
}

// Returns after the bench has stopped. The reporters, the tally and m_bDone are not reset at the
// start, so one object serves one run. A request that fails its checks returns before any engine
// or listener exists.
int CCliMultiUpgrade::Run(const Request& request, const std::function<void()>& onListening)
{
    const std::string reason = CheckRequest(request);
    if (!reason.empty()) {
        m_err << kProgramName << ": " << reason << '\n' << std::flush;
        return CCliApp::kExitNotStarted;
    }
    {
        // Every station writes the same image: one that does not open fails them all.
        CNxFirmwareFile image;
        if (!image.Open(request.imagePath)) {
            m_err << kProgramName << ": cannot open the image '" << request.imagePath << "'\n" << std::flush;
            return CCliApp::kExitNotStarted;
        }
        image.Close();
    }
    m_request = request;
    const CNxStationLink link = LinkNamed(request.link);
    const auto format = m_bJson ? CCliStationReporter::Format::Json : CCliStationReporter::Format::Text;
    const size_t stations = static_cast<size_t>(request.stations);
    for (size_t station = 0; station < stations; ++station) {
        m_reporters.push_back(std::make_unique<CCliStationReporter>(static_cast<int>(station), m_out, m_outMutex,
                                                                    format, [this](int index, int result) {
                                                                        // Called when a station's job has a result; it only
                                                                        // queues the result, so the board and the tally stay
                                                                        // with the thread in Run.
                                                                        Post({Event::Kind::Result, {}, index, result});
                                                                    }));
        m_reporters.back()->SetOutputs(m_outputs);
        if (link == CNxStationLink::UsbLow) {
            // CheckRequest let through two links, so the other branch is usb-high.
            m_hidEngines.push_back(std::make_unique<CNxHidUpgradeUtil>());
        } else {
            m_highSpeedEngines.push_back(std::make_unique<CNxCustomUpgradeUtil>());
        }
    }
    m_jobs.assign(stations, StationJob{});
    // The reporters, engines and m_jobs are complete before the board exists, because its
    // callbacks index them by station.
    m_board = std::make_unique<CNxStationBoard>(request.stations, this);
    m_board->SetLink(link);
    m_board->SetAutoBurnCount(request.autoBurnCount);
    m_board->SetHighSpeedIdentity(CNxPlatform::Current().GetCustomInterfaceIdentity());

    // Both kinds of interface take stations, whichever link the jobs use.
    CNxDeviceManager& manager = GetDeviceManager();
    manager.RegisterHidNotifications(nullptr);
    manager.RegisterCustomNotifications(nullptr);
    {
        std::lock_guard<std::mutex> lock(m_eventMutex);
        // Set before the listener is added; otherwise Post would drop a notice delivered straight
        // after Add.
        m_bListening = true;
    }
    GetDeviceListenerList().Add(this);
    CNxNoticePump pump;
    if (!pump.Start()) {
        GetDeviceListenerList().Remove(this);
        m_err << kProgramName << ": cannot follow the arrival and removal of devices\n" << std::flush;
        return CCliApp::kExitNotStarted;
    }
    std::optional<CCliInterruptWatcher> watcher;
    if (m_bWatchInterrupts) {
        watcher.emplace([this] { Post({Event::Kind::Interrupt, {}, 0, 0}); });
    }
    if (!m_bJson) {
        m_err << kProgramName << ": " << request.stations << " stations wait for " << request.link << " products"
              << (request.jobs > 0 ? " until " + std::to_string(request.jobs) + " jobs have ended" : std::string())
              << '\n'
              << std::flush;
    }
    // What is plugged in already takes its stations as if it had just arrived.
    m_board->ArrivePresent(CNxStationBoard::PresentInterfaces());
    if (onListening) {
        onListening();
    }

    // Tested before the first wait, because refused starts during ArrivePresent can already have
    // used up the number of jobs.
    while (!m_bDone) {
        // The deadline is asked for anew on each turn, since the event just handled may have
        // changed it. No event means that it has passed.
        const std::optional<Event> next = TakeEvent(m_board->NextRestartDeadline());
        if (!next) {
            m_board->ExpireRestarts();
            continue;
        }
        const Event& event = *next;
        switch (event.kind) {
        case Event::Kind::Notice:
            HandleNotice(event.notice);
            break;
        case Event::Kind::Result:
            EndJob(event.station, event.result);
            break;
        case Event::Kind::Interrupt: {
            // The stations' reporters share m_outMutex, so this line cannot land in the middle of
            // one of theirs.
            std::lock_guard<std::mutex> lock(m_outMutex);
            m_err << kProgramName << ": interrupted, stopping the jobs\n" << std::flush;
        }
            m_bInterrupted = true;
            m_bDone = true;
            break;
        }
    }
    // The engines are destroyed last, after their jobs have been waited for and after the pump and
    // the watcher have stopped. The reporters they call back outlive them as members.
    StopEverything();
    pump.Stop();
    watcher.reset();
    m_highSpeedEngines.clear();
    m_hidEngines.clear();

    m_err << kProgramName << ": " << m_nEnded << (m_nEnded == 1 ? " job" : " jobs") << " ended, " << m_nSucceeded
          << " succeeded\n"
          << std::flush;
    // A run in which no job ended counts as a success, as 0 equals 0.
    return m_nEnded == m_nSucceeded ? CCliApp::kExitSuccess : CCliApp::kExitJobFailed;
}
