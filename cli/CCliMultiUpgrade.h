#pragma once

#include <chrono>
#include <condition_variable>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include "cli/CCliStationReporter.h"
#include "jobs/CNxStationBoard.h"
#include "jobs/CNxStationOwner.h"
#include "links/CMsgHandler.h"

class CJobRecorder;
class CNxCustomUpgradeUtil;
class CNxHidUpgradeUtil;
class CNxUpgradeUtil;

// `trelliq-cli multi`: a production bench of N stations on USB. Products take
// the first free station as their interfaces arrive, the auto-burn count
// decides when the ready stations start their application jobs, and a
// product's removal frees its station. Every line says its station.
//
// One thread (the one that calls Run) keeps the stations: device notices from
// the notice pump and job results from the engines' workers are queued to it,
// so the board, the starts and the tally of jobs never race.
//
// A product that restarts while its job runs (the low-speed application job
// sends it into its boot loader), or right after a successful low-speed job
// into its new application, keeps its station (see CNxStationBoard): its
// restart is no new job. --jobs counts the jobs that ended.
class CCliMultiUpgrade : public CMsgHandler, public CNxStationOwner {
public:
    static constexpr int kDefaultStations = 4;

    struct Request {
        std::string link;  // usb-low or usb-high
        int stations = kDefaultStations;
        // 1..stations, or CNxStationBoard::kBurnEveryArrival for "*".
        int autoBurnCount = CNxStationBoard::kBurnEveryArrival;
        // Ends the run once this many jobs have ended; 0: only an interrupt ends it.
        int jobs = 0;
        std::string imagePath;  // empty: the image appended to the program's own file
    };

    CCliMultiUpgrade(std::ostream& out, std::ostream& err, bool json);
    ~CCliMultiUpgrade() override;
    CCliMultiUpgrade(const CCliMultiUpgrade&) = delete;
    CCliMultiUpgrade& operator=(const CCliMultiUpgrade&) = delete;

    // Lets Ctrl-C and SIGTERM end the run (see CCliInterruptWatcher).
    void SetWatchInterrupts(bool watch) { m_bWatchInterrupts = watch; }
    // Where the stations' job records go; null keeps none.
    void SetRecorder(CJobRecorder* recorder) { m_pRecorder = recorder; }
    void SetOutputs(const CCliReporter::Outputs& outputs) { m_outputs = outputs; }
    // Told on the stations' thread whenever a station's job ends (a refused start included).
    using JobEndedListener = std::function<void(int station, const std::string& devicePath, int result)>;
    void SetJobEndedListener(JobEndedListener listener) { m_onJobEnded = std::move(listener); }

    // "*" or a station number 1..stations; false for anything else.
    static bool ParseAutoBurn(const std::string& text, int stations, int& count);
    static CNxStationLink LinkNamed(const std::string& name);
    // Why the request cannot run, or empty.
    static std::string CheckRequest(const Request& request);

    // Runs the bench and gives the exit status. onListening is called once the
    // stations follow arrivals (a simulated bench plugs its products in then).
    int Run(const Request& request, const std::function<void()>& onListening);

    // From the notice pump's thread: queued for the stations' thread.
    void OnDeviceNotice(DeviceNotice notice) override;

    // The board's requests, on the stations' thread.
    void OnStationConnected(int station) override;
    void OnStationFreed(int station) override;
    bool OnStartStation(int station, const std::string& devicePath, CNxStationLink link) override;

private:
    struct Event {
        enum class Kind { Notice, Result, Interrupt } kind;
        DeviceNotice notice;
        int station = 0;
        int result = 0;
    };
    // The job of a station as the run follows it.
    struct StationJob {
        bool running = false;
        std::string devicePath;
    };
    using Clock = std::chrono::steady_clock;

    void Post(Event event);
    // The next event, or nothing once deadline has passed without one.
    std::optional<Event> TakeEvent(std::optional<Clock::time_point> deadline);
    void HandleNotice(const DeviceNotice& notice);
    void EndJob(int station, int result);
    // Counts an ended job; true when the run has its number of jobs.
    void CountJob(int result);
    CNxUpgradeUtil& Engine(int station);
    int StartEngine(int station, const std::string& devicePath);
    void StopEverything();

    std::ostream& m_out;
    std::ostream& m_err;
    const bool m_bJson;
    bool m_bWatchInterrupts = false;
    CJobRecorder* m_pRecorder = nullptr;
    CCliReporter::Outputs m_outputs;
    JobEndedListener m_onJobEnded;

    Request m_request;
    std::mutex m_outMutex;
    std::vector<std::unique_ptr<CCliStationReporter>> m_reporters;
    std::vector<std::unique_ptr<CNxHidUpgradeUtil>> m_hidEngines;
    std::vector<std::unique_ptr<CNxCustomUpgradeUtil>> m_highSpeedEngines;
    std::unique_ptr<CNxStationBoard> m_board;
    std::vector<StationJob> m_jobs;

    std::mutex m_eventMutex;
    std::condition_variable m_eventSignal;
    std::deque<Event> m_events;
    bool m_bListening = false;  // under m_eventMutex: notices are taken

    bool m_bDone = false;
    bool m_bInterrupted = false;
    int m_nEnded = 0;
    int m_nSucceeded = 0;
};
