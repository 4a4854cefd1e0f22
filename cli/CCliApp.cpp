#include "cli/CCliApp.h"

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <optional>
#include <vector>

#include <CLI/CLI.hpp>
#include <nlohmann/json.hpp>

#include "TrelliqBuildConfig.h"
#include "cli/CCliCommandUpgrade.h"
#include "cli/CCliInterruptWatcher.h"
#include "cli/CCliMultiUpgrade.h"
#include "cli/CCliSimulatedBench.h"
#include "cli/CCliStationBench.h"
#include "engine/CNxFirmwareFile.h"
#include "links/CNxLinuxPlatform.h"
#include "links/CNxNoticePump.h"
#include "links/CNxPlatform.h"
#include "protocols/CNxComUpgradeUtil.h"
#include "protocols/CNxCustomUpgradeUtil.h"
#include "protocols/CNxHidUpgradeUtil.h"

namespace {

constexpr const char* kProgramName = "trelliq-cli";

struct FirmwareKind {
    const char* name;
    int jobKind;
};
constexpr FirmwareKind kFirmwareKinds[] = {
    {"app", CNxUpgradeUtil::kJobApp},
    {"loader", CNxUpgradeUtil::kJobLoader},
};

std::string LowerCase(std::string text)
{
    for (char& c : text) {
        if (c >= 'A' && c <= 'Z') {
            c = static_cast<char>(c - 'A' + 'a');
        }
    }
    return text;
}

}  // namespace

const CCliApp::LinkEntry CCliApp::kLinks[] = {
    {"serial", &CCliApp::RunSerialUpgrade},
    {"usb-low", &CCliApp::RunHidUpgrade},
    {"usb-high", &CCliApp::RunCustomUpgrade},
};

CCliApp::CCliApp(std::ostream& out, std::ostream& err, bool outIsTerminal)
    : m_out(out), m_err(err), m_bOutIsTerminal(outIsTerminal)
{
}

int CCliApp::UsageError(const std::string& reason)
{
    m_err << kProgramName << ": " << reason << "\nRun with --help for more information.\n" << std::flush;
    return kExitNotStarted;
}

bool CCliApp::ParseWordsOption(const std::string& text, CNxProductWords& words)
{
    const std::optional<CNxProductWords> parsed = CNxProductWords::Parse(text);
    if (!parsed) {
        return false;
    }
    words = *parsed;
    return true;
}

int CCliApp::Run(int argc, const char* const* argv)
{
    m_bJson = false;
    m_bSimulate = false;
    m_handshakeWords = CNxProductWords::DefaultHandshake();
    m_bootEntryWords = CNxProductWords::DefaultBootEntry();

    CLI::App app("Writes firmware into a product attached by cable.", kProgramName);
    // The common options are the app's; fallthrough lets them follow a command too.
    app.fallthrough();
    app.require_subcommand(1);
    app.set_version_flag("--version", std::string(kProgramName) + " " + TRELLIQ_VERSION_TEXT);

    std::string handshakeText;
    std::string bootEntryText;
    std::string highSpeedText;
    app.add_flag("--json", m_bJson, "Print one JSON object a line");
    app.add_flag("--simulate", m_bSimulate,
                 "Run against the simulated product bench (a HID product, a high-speed product and a serial product) "
                 "instead of the machine's devices");
    CLI::Option* handshakeOption = app.add_option("--handshake-words", handshakeText,
                   "Handshake words of command-upgrade products: W1,W2,W3, 8 hex digits each, in wire order");
    CLI::Option* bootEntryOption = app.add_option("--boot-entry-words", bootEntryText,
                   "Boot-entry words of command-upgrade products: W1,W2,W3, 8 hex digits each, in wire order");
    CLI::Option* highSpeedOption = app.add_option("--high-speed-id", highSpeedText,
                   "Which vendor interface is the high-speed one: VID[:PID[:INTERFACE]], ids in hex "
                   "(default 8865, any product, each device's first vendor interface with bulk endpoints)");

    UpgradeRequest request;
    std::vector<std::string> firmware;
    CLI::App* upgrade = app.add_subcommand("upgrade", "Write firmware into a product");
    upgrade->add_option("--link", request.link, "How the product is attached: serial, usb-low, usb-high")->required();
    upgrade->add_option("--port", request.port, "Serial port: /dev/ttyUSB0, or a bare name such as ttyUSB0");
    upgrade->add_option("--device", request.device,
                        "usb-low, usb-high: the product's interface path, as list shows it "
                        "(default: the product found by its ids, or the first high-speed interface)");
    upgrade->add_option("--rate", request.rate, "Line rate of the data phase")
        ->default_val(kDefaultRate)
        ->check(CLI::PositiveNumber);
    upgrade->add_option("--firmware", firmware,
                        "What to write and from where: app|loader IMAGE (\"\" for the image appended to this program)")
        ->expected(2)
        ->required();

    CLI::App* list = app.add_subcommand("list", "List the serial ports, HID products and high-speed products present");

    CCliMultiUpgrade::Request multiRequest;
    std::string multiAuto = "*";
    CLI::App* multi = app.add_subcommand(
        "multi", "Upgrade the application of the products on several USB stations, each as it arrives");
    multi->add_option("--link", multiRequest.link, "How the products are attached: usb-low, usb-high")->required();
    multi->add_option("--stations", multiRequest.stations, "Number of stations")
        ->default_val(CCliMultiUpgrade::kDefaultStations)
        ->check(CLI::PositiveNumber);
    multi->add_option("--auto", multiAuto,
                      "Auto-burn count: the ready stations start when station K gets a product, or at every "
                      "arrival for *")
        ->default_val("*");
    multi->add_option("--jobs", multiRequest.jobs, "End once this many jobs have ended (default: run until interrupted)")
        ->check(CLI::PositiveNumber);
    multi->add_option("IMAGE", multiRequest.imagePath,
                      "The application image (\"\" for the image appended to this program)")
        ->required();

    CCliCommandUpgrade::Request commandRequest;
    CLI::App* commandUpgrade = app.add_subcommand(
        "command-upgrade", "Upgrade the application of a running product, commanding it into its boot loader first");
    commandUpgrade->add_option("--product", commandRequest.product, "Product family: 1900, 1910, 8100, rx44, zp71")
        ->required();
    commandUpgrade->add_option("--link", commandRequest.link,
                               "How the product is attached: serial, or usb (its USB virtual serial port)")
        ->required();
    commandUpgrade->add_option("--port", commandRequest.port,
                               "Serial port: /dev/ttyUSB0, or a bare name such as ttyUSB0 (with --simulate: the "
                               "simulated product's)");
    commandUpgrade->add_option("--rate", commandRequest.rate, "Line rate of the data phase")
        ->default_val(kDefaultRate)
        ->check(CLI::PositiveNumber);
    commandUpgrade->add_option("IMAGE", commandRequest.imagePath,
                               "The application image (\"\" for the image appended to this program)")
        ->required();

    try {
        app.parse(argc, argv);
    } catch (const CLI::CallForHelp& e) {
        return app.exit(e, m_out, m_err);
    } catch (const CLI::CallForAllHelp& e) {
        return app.exit(e, m_out, m_err);
    } catch (const CLI::CallForVersion& e) {
        return app.exit(e, m_out, m_err);
    } catch (const CLI::ParseError& e) {
        return UsageError(e.what());
    }

    if (handshakeOption->count() > 0 && !ParseWordsOption(handshakeText, m_handshakeWords)) {
        return UsageError("--handshake-words takes three words of 8 hex digits, e.g. 0102A0B0,0304C0D0,0506E0F0");
    }
    if (bootEntryOption->count() > 0 && !ParseWordsOption(bootEntryText, m_bootEntryWords)) {
        return UsageError("--boot-entry-words takes three words of 8 hex digits, e.g. 0102A0B0,0304C0D0,0506E0F0");
    }

    std::optional<CNxCustomInterfaceIdentity> highSpeedIdentity = CNxCustomInterfaceIdentity{};
    if (highSpeedOption->count() > 0) {
        highSpeedIdentity = CNxCustomInterfaceIdentity::Parse(highSpeedText);
        if (!highSpeedIdentity) {
            return UsageError("--high-speed-id takes VID[:PID[:INTERFACE]] with hex ids, e.g. 8865:8857:0");
        }
    }
    // Each run starts from the default, so that one run's choice does not outlive it.
    if (auto* linuxPlatform = dynamic_cast<CNxLinuxPlatform*>(&CNxPlatform::Current())) {
        linuxPlatform->SetCustomInterfaceIdentity(*highSpeedIdentity);
    }

    if (list->parsed()) {
        std::optional<CCliSimulatedBench> bench;
        if (m_bSimulate) {
            bench.emplace();
        }
        return RunList();
    }
    if (multi->parsed()) {
        return RunMulti(multiRequest, multiAuto);
    }
    if (commandUpgrade->parsed()) {
        CCliCommandUpgrade run(m_out, m_err, m_bJson, m_bOutIsTerminal);
        run.SetWatchInterrupts(m_bWatchInterrupts);
        run.SetWords(m_handshakeWords, m_bootEntryWords);
        return run.Run(commandRequest, m_bSimulate);
    }
    if (upgrade->parsed()) {
        const std::string kind = LowerCase(firmware.at(0));
        request.jobKind = -1;
        for (const FirmwareKind& entry : kFirmwareKinds) {
            if (kind == entry.name) {
                request.jobKind = entry.jobKind;
            }
        }
        if (request.jobKind < 0) {
            return UsageError("--firmware takes app or loader, then the image file, not '" + firmware.at(0) + "'");
        }
        request.imagePath = firmware.at(1);
        if (m_bSimulate) {
            return RunSimulatedUpgrade(request);
        }
        return RunUpgrade(request);
    }
    return UsageError("no command given");
}

int CCliApp::RunMulti(CCliMultiUpgrade::Request request, const std::string& autoBurn)
{
    if (!CCliMultiUpgrade::ParseAutoBurn(autoBurn, request.stations, request.autoBurnCount)) {
        return UsageError("--auto takes * or a station number from 1 to " + std::to_string(request.stations) +
                          ", not '" + autoBurn + "'");
    }
    const std::string reason = CCliMultiUpgrade::CheckRequest(request);
    if (!reason.empty()) {
        return UsageError(reason);
    }
    std::optional<CCliStationBench> bench;
    if (m_bSimulate) {
        bench.emplace(CCliMultiUpgrade::LinkNamed(request.link), request.stations);
    }
    CCliMultiUpgrade run(m_out, m_err, m_bJson);
    run.SetWatchInterrupts(m_bWatchInterrupts);
    const int status = run.Run(request, [&] {
        if (bench) {
            bench->AttachOneAfterAnother();
        }
    });
    if (bench && (status == kExitSuccess || status == kExitJobFailed)) {
        CNxFirmwareFile file;
        std::vector<uint8_t> image;
        if (file.Open(request.imagePath)) {
            image.resize(static_cast<size_t>(file.GetSize()));
            image.resize(static_cast<size_t>(std::max(0, file.Read(image.data(), file.GetSize()))));
            file.Close();
        }
        m_err << kProgramName << ": " << bench->FlashVerdict(image) << '\n' << std::flush;
    }
    return status;
}

int CCliApp::RunUpgrade(const UpgradeRequest& request)
{
    std::string known;
    for (const LinkEntry& entry : kLinks) {
        if (request.link == entry.name) {
            if (entry.run == nullptr) {
                return UsageError("--link " + request.link + " is not supported yet");
            }
            return (this->*entry.run)(request);
        }
        known += known.empty() ? entry.name : std::string(", ") + entry.name;
    }
    return UsageError("unknown --link '" + request.link + "' (known: " + known + ")");
}

int CCliApp::RunSerialUpgrade(const UpgradeRequest& request)
{
    if (request.port.empty()) {
        return UsageError("--link serial needs --port PORT");
    }
    CNxComUpgradeUtil engine;
    CCliReporter reporter(m_out, m_err, m_bJson ? CCliReporter::Format::Json : CCliReporter::Format::Text,
                          m_bOutIsTerminal && !m_bJson);
    return RunJob(engine, reporter, [&] {
        return engine.StartUpgrade(request.jobKind, request.imagePath, request.port, request.rate, &reporter);
    });
}

int CCliApp::RunHidUpgrade(const UpgradeRequest& request)
{
    // The product restarts in mid-job: its removal and return reach the engine through the pump.
    CNxNoticePump pump;
    if (!pump.Start()) {
        m_err << kProgramName << ": cannot follow the arrival and removal of devices\n" << std::flush;
        return kExitNotStarted;
    }
    CNxHidUpgradeUtil engine;
    CCliReporter reporter(m_out, m_err, m_bJson ? CCliReporter::Format::Json : CCliReporter::Format::Text,
                          m_bOutIsTerminal && !m_bJson);
    return RunJob(engine, reporter, [&] {
        return engine.StartUpgrade(request.imagePath, request.jobKind, &reporter, request.device);
    });
}

int CCliApp::RunCustomUpgrade(const UpgradeRequest& request)
{
    // An unplugged product ends the job at once: its removal reaches the engine through the pump.
    CNxNoticePump pump;
    if (!pump.Start()) {
        m_err << kProgramName << ": cannot follow the arrival and removal of devices\n" << std::flush;
        return kExitNotStarted;
    }
    CNxCustomUpgradeUtil engine;
    CCliReporter reporter(m_out, m_err, m_bJson ? CCliReporter::Format::Json : CCliReporter::Format::Text,
                          m_bOutIsTerminal && !m_bJson);
    return RunJob(engine, reporter, [&] {
        return engine.StartUpgrade(request.imagePath, request.jobKind, &reporter, request.device);
    });
}

int CCliApp::RunSimulatedUpgrade(UpgradeRequest request)
{
    const CCliSimulatedBench bench;
    if (request.link == "serial" && request.port.empty()) {
        request.port = bench.SerialPortPath();
    }
    const int status = RunUpgrade(request);
    if (status != kExitSuccess && status != kExitJobFailed) {
        return status;
    }
    // What the engine sent, read the way the engine reads it.
    CNxFirmwareFile file;
    std::vector<uint8_t> image;
    if (file.Open(request.imagePath)) {
        image.resize(static_cast<size_t>(file.GetSize()));
        image.resize(static_cast<size_t>(std::max(0, file.Read(image.data(), file.GetSize()))));
        file.Close();
    }
    m_err << kProgramName << ": " << bench.FlashVerdict(request.link, request.jobKind, image, status == kExitSuccess)
          << '\n'
          << std::flush;
    return status;
}

int CCliApp::RunJob(CNxUpgradeUtil& engine, CCliReporter& reporter, const std::function<int()>& start)
{
    std::atomic<bool> interrupted{false};
    std::optional<CCliInterruptWatcher> watcher;
    if (m_bWatchInterrupts) {
        watcher.emplace([&] {
            if (!interrupted.exchange(true)) {
                reporter.ShowNote(std::string(kProgramName) + ": interrupted, stopping the job");
            }
            engine.CancelUpgrade();
        });
    }
    // A refused start has told its reason through the reporter already.
    if (!start()) {
        return kExitNotStarted;
    }
    // A signal that came while the job was being started has been cleared by the start.
    if (interrupted.load()) {
        engine.CancelUpgrade();
    }
    const int result = reporter.WaitForResult();
    engine.WaitForJob();
    return result == 1 ? kExitSuccess : kExitJobFailed;
}

int CCliApp::RunList()
{
    for (const CNxSerialPortInfo& port : CNxPlatform::Current().EnumerateSerialPorts()) {
        if (m_bJson) {
            const nlohmann::json object = {
                {"path", port.path},
                {"name", port.name},
                {"friendlyName", port.friendlyName},
                {"hardwareId", port.hardwareId},
            };
            m_out << object.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace) << '\n';
        } else {
            m_out << port.path << '\t' << port.friendlyName << '\t' << port.hardwareId << '\n';
        }
    }
    for (const CNxHidInterfaceInfo& hid : CNxPlatform::Current().EnumerateHidInterfaces()) {
        char ids[64];
        std::snprintf(ids, sizeof ids, "HID\\VID_%04X&PID_%04X&REV_%04X", hid.vendorId, hid.productId,
                      hid.versionNumber);
        if (m_bJson) {
            const nlohmann::json object = {
                {"path", hid.path},
                {"node", hid.node},
                {"vendorId", hid.vendorId},
                {"productId", hid.productId},
                {"versionNumber", hid.versionNumber},
            };
            m_out << object.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace) << '\n';
        } else {
            m_out << hid.path << '\t' << hid.node << '\t' << ids << '\n';
        }
    }
    for (const CNxCustomInterfaceInfo& custom : CNxPlatform::Current().EnumerateCustomInterfaces()) {
        char ids[64];
        std::snprintf(ids, sizeof ids, "USB\\VID_%04X&PID_%04X&MI_%02X", custom.vendorId, custom.productId,
                      custom.interfaceNumber);
        if (m_bJson) {
            const nlohmann::json object = {
                {"path", custom.path},
                {"vendorId", custom.vendorId},
                {"productId", custom.productId},
                {"interfaceNumber", custom.interfaceNumber},
            };
            m_out << object.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace) << '\n';
        } else {
            m_out << custom.path << '\t' << "usb-high" << '\t' << ids << '\n';
        }
    }
    m_out << std::flush;
    return kExitSuccess;
}
