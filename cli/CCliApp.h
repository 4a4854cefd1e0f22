#pragma once

#include <cstdint>
#include <functional>
#include <ostream>
#include <string>

#include "cli/CCliMultiUpgrade.h"
#include "cli/CCliReporter.h"
#include "engine/CNxProductWords.h"

class CNxUpgradeUtil;

// The command line of trelliq-cli: parses the arguments, runs the command and
// returns the process's exit status. Writes only to the streams it is given,
// so that tests run it as the program does.
//
//   trelliq-cli upgrade --link serial --port PORT [--rate RATE] --firmware app|loader IMAGE
//   trelliq-cli upgrade --link usb-low [--device PATH] --firmware app|loader IMAGE
//   trelliq-cli upgrade --link usb-high [--device PATH] --firmware app|loader IMAGE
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
    static constexpr int kExitSuccess = 0;     // the job's result was 1
    static constexpr int kExitJobFailed = 1;   // a job ran and its result was 0
    static constexpr int kExitNotStarted = 2;  // usage error, or the job could not be started
    static constexpr uint32_t kDefaultRate = 115200;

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
    struct UpgradeRequest {
        std::string link;
        std::string port;
        uint32_t rate = kDefaultRate;
        int jobKind = 0;
        std::string imagePath;  // empty: the image appended to the program's own file
        std::string device;     // usb-low, usb-high: the interface path; empty finds the product
    };

    // One row per link: adding a link is one row and its runner. A row without a
    // runner names a link that is known but not supported yet.
    using LinkRunner = int (CCliApp::*)(const UpgradeRequest&);
    struct LinkEntry {
        const char* name;
        LinkRunner run;
    };
    static const LinkEntry kLinks[];

    int RunUpgrade(const UpgradeRequest& request);
    int RunSerialUpgrade(const UpgradeRequest& request);
    int RunHidUpgrade(const UpgradeRequest& request);
    int RunCustomUpgrade(const UpgradeRequest& request);
    // A simulated run: the upgrade against the bench, then a note on what the product's flash holds.
    int RunSimulatedUpgrade(UpgradeRequest request);
    // Starts the job, waits for its result (Ctrl-C stops it) and turns it into the exit status.
    int RunJob(CNxUpgradeUtil& engine, CCliReporter& reporter, const std::function<int()>& start);
    int RunList();
    // The stations of multi; autoBurn is the --auto text.
    int RunMulti(CCliMultiUpgrade::Request request, const std::string& autoBurn);

    int UsageError(const std::string& reason);
    static bool ParseWordsOption(const std::string& text, CNxProductWords& words);

    std::ostream& m_out;
    std::ostream& m_err;
    const bool m_bOutIsTerminal;
    bool m_bWatchInterrupts = false;
    bool m_bJson = false;
    bool m_bSimulate = false;
    CNxProductWords m_handshakeWords;
    CNxProductWords m_bootEntryWords;
};
