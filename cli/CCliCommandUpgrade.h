#pragma once

#include <cstdint>
#include <functional>
#include <ostream>
#include <string>

#include "cli/CCliReporter.h"
#include "engine/CNxProductWords.h"

class CCliReporter;
class CJobRecorder;
class CNxUpgradeUtil;

// `trelliq-cli command-upgrade`: upgrades the application of a product that is
// running it, by commanding it into its boot loader first. The product family
// and the link choose the engine, as the command-upgrade window does:
//
//   serial + 1900   TQ19xx, full command upgrade (mode 0)
//   serial + 1910   TQ19xx, short command upgrade (mode 3)
//   serial + rx44   RX4400 command upgrade (job kind 3)
//   serial + zp71   ZP714 command upgrade
//   usb + 1900, 1910, 8100   the virtual-COM engine (the product's USB virtual serial port, then its HID boot loader)
//   any other pair  "不支持！"
class CCliCommandUpgrade {
public:
    // The engines a row can name; the row's runner starts it.
    enum class Engine { None, TQ19xx, RX4400, ZP714, VirtualCom };

    struct Request {
        std::string product;  // 1900, 1910, 8100, rx44, zp71 (any case)
        std::string link;     // serial or usb
        std::string port;     // serial: the port; empty with --simulate uses the simulated product's
        uint32_t rate = 115200;
        std::string imagePath;  // empty: the image appended to the program's own file
    };

    struct Route {
        const char* product;
        const char* link;
        Engine engine;
        int mode;  // TQ19xx: the command mode; RX4400: the job kind
    };
    // The row for a product and a link (names already lower-case), or null for an unknown name.
    static const Route* RouteFor(const std::string& product, const std::string& link);
    static bool IsKnownProduct(const std::string& product);
    static bool IsKnownLink(const std::string& link);

    CCliCommandUpgrade(std::ostream& out, std::ostream& err, bool json, bool outIsTerminal);

    void SetWatchInterrupts(bool watch) { m_bWatchInterrupts = watch; }
    void SetWords(const CNxProductWords& handshake, const CNxProductWords& bootEntry);
    // Where the job's record goes; null keeps none.
    void SetRecorder(CJobRecorder* recorder) { m_pRecorder = recorder; }
    void SetOutputs(const CCliReporter::Outputs& outputs) { m_outputs = outputs; }

    // Runs the request and returns the exit status (CCliApp's). With simulate,
    // the chosen family's simulated product runs on a pseudo-terminal of its
    // own, with its real pauses, and a last line tells what its flash holds.
    int Run(Request request, bool simulate);

private:
    int RunRoute(const Route& route, const Request& request);
    // The usb rows: the engine finds the product's ports itself; --port and --rate do not apply.
    int RunVirtualCom(const Route& route, const Request& request, bool simulate);
    int RunJob(CNxUpgradeUtil& engine, CCliReporter& reporter, const std::string& link,
               const std::function<int()>& start);
    void BeginJob(CCliReporter& reporter, const Request& request, const std::string& link);
    int Refuse(const std::string& reason);

    std::ostream& m_out;
    std::ostream& m_err;
    const bool m_bJson;
    const bool m_bOutIsTerminal;
    bool m_bWatchInterrupts = false;
    CJobRecorder* m_pRecorder = nullptr;
    CCliReporter::Outputs m_outputs;
    CNxProductWords m_handshakeWords = CNxProductWords::DefaultHandshake();
    CNxProductWords m_bootEntryWords = CNxProductWords::DefaultBootEntry();
};
