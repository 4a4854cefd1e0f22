#pragma once

#include <cstddef>
#include <cstdint>
#include <ostream>
#include <string>
#include <vector>

#include "cli/CCliJob.h"
#include "engine/CNxProductWords.h"
#include "jobs/CCommandUpgradeRoutes.h"
#include "jobs/CJobRequest.h"

class CCommandUpgradeEngines;

// `trelliq-cli command-upgrade`: upgrades the application of a product that is
// running it, by commanding it into its boot loader first. The product family
// and the link choose the engine by the routing table the command-upgrade
// window uses (CCommandUpgradeRoutes); a pair it refuses is told with the
// window's text.
class CCliCommandUpgrade {
public:
    // As typed on the command line.
    struct Request {
        std::string product;  // 1900, 1910, 8100, rx44, zp71 (any case)
        std::string link;     // serial or usb
        std::string port;     // serial: the port; empty with --simulate uses the simulated product's
        uint32_t rate = CJobRequest::kDefaultRate;
        std::string imagePath;  // empty: the image appended to the program's own file
    };

    CCliCommandUpgrade(std::ostream& out, std::ostream& err, const CCliJob::Settings& settings);

    void SetWords(const CNxProductWords& handshake, const CNxProductWords& bootEntry);

    // Runs the request and returns the exit status (CCliApp's). With simulate,
    // the chosen family's simulated product runs on a pseudo-terminal of its
    // own, with its real pauses, and a last line tells what its flash holds.
    int Run(const Request& typed, bool simulate);

private:
    int RunSerial(const CCommandUpgradeRoutes::Route& route, CJobRequest request, bool simulate);
    // The usb rows: the engine finds the product's ports itself; --port and --rate do not apply.
    int RunVirtualCom(const CCommandUpgradeRoutes::Route& route, const CJobRequest& request, bool simulate);
    int RunJob(const CCommandUpgradeRoutes::Route& route, const CJobRequest& request);
    // The line that tells whether the simulated product's flash holds the image.
    void TellFlash(const CCommandUpgradeRoutes::Route& route, const std::vector<uint8_t>& flash,
                   const std::vector<uint8_t>& expected, size_t imageSize);
    int Refuse(const std::string& reason);

    std::ostream& m_out;
    std::ostream& m_err;
    const CCliJob::Settings m_settings;
    CNxProductWords m_handshakeWords = CNxProductWords::DefaultHandshake();
    CNxProductWords m_bootEntryWords = CNxProductWords::DefaultBootEntry();
};
