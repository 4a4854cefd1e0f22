#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <vector>
#include <ostream>
#include <string>

#include "cli/CCliError.h"
#include "cli/CCliJob.h"
#include "cli/CCliMultiUpgrade.h"
#include "cli/CCliReporter.h"
#include "cli/CCliVersionQuery.h"
#include "engine/CNxProductWords.h"

#include "jobs/CJobRecord.h"
#include "jobs/CJobRecorder.h"
#include "jobs/CJobRequest.h"

class CNxUpgradeCallback;
class CNxUpgradeUtil;

// The command line of trelliq-cli: parses the arguments, runs the command and
// returns the process's exit status. Writes only to the streams it is given,
// so that tests run it as the program does.
//
//   trelliq-cli upgrade --link serial --port PORT [--rate RATE] --firmware app|loader IMAGE
//   trelliq-cli upgrade --link usb-low [--device PATH] --firmware app|loader IMAGE
//   trelliq-cli upgrade --link usb-high [--device PATH] --firmware app|loader IMAGE
//   trelliq-cli upgrade --link usb-high --force-high-speed [--device PATH] --firmware app IMAGE
//   trelliq-cli version --link serial|usb-low [--port PORT | --device PATH] --firmware app|loader
//   trelliq-cli multi --link usb-low|usb-high [--stations N] [--auto K|*] [--jobs J] IMAGE
//   trelliq-cli command-upgrade --product 1900|1910|8100|rx44|zp71 --link serial|usb [--port PORT] [--rate RATE] IMAGE
//   trelliq-cli list
//   trelliq-cli --version
//
// Common options, before or after the command: --json, --handshake-words,
// --boot-entry-words, --simulate (the simulated product bench in place of the
// machine's devices).
class CCliApp {
public:
    static constexpr int kExitSuccess = 0;        // the job's result was 1
    static constexpr int kExitJobFailed = 1;      // a job ran and its result was 0
    static constexpr int kExitNotStarted = 2;     // usage error, or the job could not be started
    static constexpr int kExitInterrupted = 130;  // Ctrl-C or SIGTERM stopped the job
    static constexpr uint32_t kDefaultRate = CJobRequest::kDefaultRate;
    // The most stations and jobs multi takes: a bench of hubs, a shift's products.
    static constexpr int kMaxStations = 64;
    static constexpr int kMaxJobs = 1000000;

    // outIsTerminal: progress is drawn as a bar on one line rather than printed as lines.
    CCliApp(std::ostream& out, std::ostream& err, bool outIsTerminal);

    // Lets Ctrl-C and SIGTERM stop a running job cleanly. The signals must have
    // been blocked with CCliInterruptWatcher::BlockSignals() before any thread started.
    void SetWatchInterrupts(bool watch) { m_bWatchInterrupts = watch; }

    int Run(int argc, const char* const* argv);

    // The words of the last run: the build's defaults unless overridden.
    const CNxProductWords& HandshakeWords() const { return m_handshakeWords; }
    const CNxProductWords& BootEntryWords() const { return m_bootEntryWords; }

private:
    // What `upgrade` asks: the job, and the --device text its link chooses the product by.
    struct UpgradeRequest {
        CJobRequest job;
        std::string device;  // usb-low, usb-high: as list shows it; empty finds the one product present
        // usb-high, app: the product attached at low speed is switched to high speed first.
        bool forceHighSpeed = false;
    };

    // One row per link: adding a link is one row and its runner. A row without a
    // runner names a link that is known but not supported yet.
    using LinkRunner = int (CCliApp::*)(UpgradeRequest);
    struct LinkEntry {
        const char* name;
        CJobLink link;
        LinkRunner run;
        const char* firstPhase;  // what the bar on a terminal shows before the first status line
    };
    static const LinkEntry kLinks[];
    static const LinkEntry* LinkEntryFor(CJobLink link);

    // Writes what the run's history has queued and tells once why it could not.
    void EndHistory();
    int RunUpgrade(const UpgradeRequest& request);
    int RunSerialUpgrade(UpgradeRequest request);
    int RunHidUpgrade(UpgradeRequest request);
    int RunHighSpeedUpgrade(UpgradeRequest request);
    // The forced switch, then the high-speed job on the interface the product came back as.
    int RunForcedHighSpeedUpgrade(UpgradeRequest request);
    // A usb-low or usb-high job on a fresh Engine, with the notice pump running;
    // findProduct names the product the engine finds when no device was chosen.
    template <class Engine>
    int RunUsbUpgrade(UpgradeRequest request, const std::function<bool(std::string&)>& findProduct);
    // A simulated run: the upgrade against the bench, then a note on what the product's flash holds.
    int RunSimulatedUpgrade(UpgradeRequest request);
    // The one way every single job of the run is run (CCliJob), with this run's settings.
    int RunJob(CNxUpgradeUtil& engine, const CJobRequest& request, const std::string& interfacePath,
               const std::function<int(CNxUpgradeCallback*)>& start);
    CCliJob::Settings JobSettings() const;
    // The interface path for a usb-low or usb-high job (empty: the engine finds the product);
    // false when --device matches nothing or several products are present and none was chosen.
    bool ChooseDevice(const std::string& link, const std::string& device, std::string& path);
    int RunList();
    int RunVersion(CCliVersionQuery::Request request);
    // The stations of multi; autoBurn is the --auto text.
    int RunMulti(CCliMultiUpgrade::Request request, const std::string& autoBurn);

    int UsageError(const std::string& reason);
    // An error of the tool's own, as text on err or as an error event on out under --json.
    void ShowError(const CCliError& error);
    static bool ParseWordsOption(const std::string& text, CNxProductWords& words);

    std::ostream& m_out;
    std::ostream& m_err;
    const bool m_bOutIsTerminal;
    bool m_bWatchInterrupts = false;
    bool m_bJson = false;
    bool m_bSimulate = false;
    std::string m_strHighSpeedIds;  // the high-speed identity looked for, for a line that says none was found
    CNxProductWords m_handshakeWords;
    CNxProductWords m_bootEntryWords;
    CCliReporter::Outputs m_outputs;            // the run's log file and language
    std::unique_ptr<CJobRecorder> m_pRecorder;  // the run's job history; null with --no-history
};
