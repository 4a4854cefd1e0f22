#include "cli/CCliCommandUpgrade.h"

#include <algorithm>
#include <chrono>
#include <memory>
#include <optional>
#include <vector>

#include "cli/CCliApp.h"
#include "cli/CCliJob.h"
#include "cli/CCliReporter.h"
#include "cli/CCliVComBench.h"
#include "engine/CNxFirmwareFile.h"
#include "links/CNxDeviceManager.h"
#include "links/CNxNoticePump.h"
#include "protocols/CRX4400UpgradeUtil.h"
#include "protocols/CTQ19xxUpgradeUtil.h"
#include "protocols/CNxVComUpgradeUtil.h"
#include "protocols/CZP714UpgradeUtil.h"
#include "sim/CSimRX4400Product.h"
#include "sim/CSimTQ19xxProduct.h"
#include "sim/CSimZP714Product.h"

namespace {

constexpr const char* kProgramName = "trelliq-cli";
// What the command-upgrade window shows for a product its link cannot reach.
constexpr const char* kNotSupported = "不支持！";
constexpr const char* kNotSupportedEnglish = "Not supported!";

using Engine = CCliCommandUpgrade::Engine;
using Route = CCliCommandUpgrade::Route;

constexpr int kFullCommandMode = 0;
constexpr int kShortCommandMode = 3;

constexpr Route kRoutes[] = {
    {"1900", "serial", Engine::TQ19xx, kFullCommandMode},
    {"1910", "serial", Engine::TQ19xx, kShortCommandMode},
    {"8100", "serial", Engine::None, 0},
    {"rx44", "serial", Engine::RX4400, CNxUpgradeUtil::kJobCommand},
    {"zp71", "serial", Engine::ZP714, 0},
    {"1900", "usb", Engine::VirtualCom, 0},
    {"1910", "usb", Engine::VirtualCom, 0},
    {"8100", "usb", Engine::VirtualCom, 0},
    {"rx44", "usb", Engine::None, 0},
    {"zp71", "usb", Engine::None, 0},
};

// The version read of each boot loader asks for this many bytes and waits for
// all of them: a simulated text of that length ends the read as soon as it is in.
constexpr size_t kTQ19xxVersionSize = CNxComUpgradeUtil::kVersionReadSize;
constexpr size_t kCommandVersionSize = CRX4400UpgradeUtil::kVersionReadSize;
// The simulated product files its flash once it has given its last answer, a moment after the host's result.
constexpr std::chrono::milliseconds kFlashLimit{2000};

std::string LowerCase(std::string text)
{
    std::transform(text.begin(), text.end(), text.begin(),
                   [](unsigned char c) { return static_cast<char>(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c); });
    return text;
}

std::string Padded(std::string text, size_t size)
{
    text.resize(size, ' ');
    return text;
}

// The simulated product of a row's family, knowing the same words as the tool.
std::unique_ptr<CSimCommandProduct> SimulatedProduct(const Route& route, const CNxProductWords& handshake,
                                                      const CNxProductWords& bootEntry)
{
    switch (route.engine) {
    case Engine::TQ19xx: {
        CSimTQ19xxOptions options;
        options.family = route.mode == kShortCommandMode ? CSimTQ19xxOptions::Family::TQ1910
                                                         : CSimTQ19xxOptions::Family::TQ1900;
        options.handshakeWords = handshake;
        options.bootLoader.versionText = Padded("TRELLIQ-SIM TQ" + std::string(route.product) + " BL V1.00",
                                                kTQ19xxVersionSize);
        return std::make_unique<CSimTQ19xxProduct>(options);
    }
    case Engine::RX4400: {
        CSimRX4400Options options;
        options.bootEntryWords = bootEntry;
        options.bootLoader.versionText = Padded("TRELLIQ-SIM RX4400 BL V1.00", kCommandVersionSize);
        return std::make_unique<CSimRX4400Product>(options);
    }
    case Engine::ZP714: {
        CSimZP714Options options;
        options.handshakeWords = handshake;
        options.bootLoader.versionText = Padded("TRELLIQ-SIM ZP714 BL V1.00", kCommandVersionSize);
        return std::make_unique<CSimZP714Product>(options);
    }
    default: return nullptr;
    }
}

std::vector<uint8_t> ImageBytes(const std::string& path)
{
    CNxFirmwareFile file;
    std::vector<uint8_t> image;
    if (file.Open(path)) {
        image.resize(static_cast<size_t>(file.GetSize()));
        image.resize(static_cast<size_t>(std::max(0, file.Read(image.data(), file.GetSize()))));
        file.Close();
    }
    return image;
}

}  // namespace

const Route* CCliCommandUpgrade::RouteFor(const std::string& product, const std::string& link)
{
    for (const Route& route : kRoutes) {
        if (product == route.product && link == route.link) {
            return &route;
        }
    }
    return nullptr;
}

bool CCliCommandUpgrade::IsKnownProduct(const std::string& product)
{
    return std::any_of(std::begin(kRoutes), std::end(kRoutes),
                       [&](const Route& route) { return product == route.product; });
}

bool CCliCommandUpgrade::IsKnownLink(const std::string& link)
{
    return std::any_of(std::begin(kRoutes), std::end(kRoutes), [&](const Route& route) { return link == route.link; });
}

CCliCommandUpgrade::CCliCommandUpgrade(std::ostream& out, std::ostream& err, bool json, bool outIsTerminal)
    : m_out(out), m_err(err), m_bJson(json), m_bOutIsTerminal(outIsTerminal)
{
}

void CCliCommandUpgrade::SetWords(const CNxProductWords& handshake, const CNxProductWords& bootEntry)
{
    m_handshakeWords = handshake;
    m_bootEntryWords = bootEntry;
}

int CCliCommandUpgrade::Refuse(const std::string& reason)
{
    m_err << reason << '\n' << std::flush;
    return CCliApp::kExitNotStarted;
}

int CCliCommandUpgrade::Run(Request request, bool simulate)
{
    request.product = LowerCase(request.product);
    request.link = LowerCase(request.link);
    const Route* route = RouteFor(request.product, request.link);
    if (route == nullptr) {
        const std::string reason = !IsKnownProduct(request.product)
                                       ? "unknown --product '" + request.product + "' (known: 1900, 1910, 8100, rx44, zp71)"
                                       : "unknown --link '" + request.link + "' (known: serial, usb)";
        return Refuse(std::string(kProgramName) + ": " + reason + "\nRun with --help for more information.");
    }
    if (route->engine == Engine::None) {
        return Refuse(m_outputs.english ? kNotSupportedEnglish : kNotSupported);
    }
    if (route->engine == Engine::VirtualCom) {
        return RunVirtualCom(*route, request, simulate);
    }
    std::unique_ptr<CSimCommandProduct> product;
    if (simulate) {
        product = SimulatedProduct(*route, m_handshakeWords, m_bootEntryWords);
        if (product == nullptr || product->PortPath().empty()) {
            return Refuse(std::string(kProgramName) + ": cannot make the simulated product's serial line");
        }
        if (request.port.empty()) {
            request.port = product->PortPath();
        }
    }
    if (request.port.empty()) {
        return Refuse(std::string(kProgramName) + ": --link serial needs --port PORT\n"
                                                  "Run with --help for more information.");
    }
    const int status = RunRoute(*route, request);
    if (product != nullptr && (status == CCliApp::kExitSuccess || status == CCliApp::kExitJobFailed)) {
        if (status == CCliApp::kExitSuccess) {
            product->WaitForJobs(1, kFlashLimit);
        }
        const std::vector<uint8_t> image = ImageBytes(request.imagePath);
        const std::vector<uint8_t> flash = product->ApplicationFlash();
        const bool holds = flash == CSimCommandProduct::ExpectedFlash(image);
        m_err << kProgramName << ": simulated " << route->product << " product: its application flash "
              << (holds ? "holds" : "does not hold") << " the image (" << flash.size() << " bytes written"
              << (holds ? " for " + std::to_string(image.size()) : std::string()) << ")\n"
              << std::flush;
    }
    return status;
}

int CCliCommandUpgrade::RunRoute(const Route& route, const Request& request)
{
    CCliReporter reporter(m_out, m_err, m_bJson ? CCliReporter::Format::Json : CCliReporter::Format::Text,
                          m_bOutIsTerminal && !m_bJson);
    if (route.engine != Engine::None) {
        BeginJob(reporter, request, "serial");
    }
    switch (route.engine) {
    case Engine::TQ19xx: {
        CTQ19xxUpgradeUtil engine;
        engine.SetHandshakeWords(m_handshakeWords);
        return RunJob(engine, reporter, route.link, [&] {
            return engine.StartUpgrade(request.imagePath, route.mode, request.port, request.rate, &reporter);
        });
    }
    case Engine::RX4400: {
        CRX4400UpgradeUtil engine;
        engine.SetBootEntryWords(m_bootEntryWords);
        return RunJob(engine, reporter, route.link, [&] {
            return engine.StartUpgrade(request.imagePath, route.mode, request.port, request.rate, &reporter);
        });
    }
    case Engine::ZP714: {
        CZP714UpgradeUtil engine;
        engine.SetHandshakeWords(m_handshakeWords);
        return RunJob(engine, reporter, route.link,
                      [&] { return engine.StartUpgrade(request.imagePath, request.port, request.rate, &reporter); });
    }
    default: return Refuse(m_outputs.english ? kNotSupportedEnglish : kNotSupported);
    }
}

int CCliCommandUpgrade::RunVirtualCom(const Route& route, const Request& request, bool simulate)
{
    std::optional<CCliVComBench> bench;
    if (simulate) {
        bench.emplace();
        if (!bench->IsReady()) {
            return Refuse(std::string(kProgramName) + ": cannot make the simulated product's virtual serial port");
        }
    }
    // The product restarts into its boot loader in mid-job: its arrival reaches
    // the engine through the pump. As the window does at its start, the USB
    // device class is followed too, so that a device's removal closes the
    // virtual serial port.
    GetDeviceManager().RegisterUsbNotifications();
    CNxNoticePump pump;
    if (!pump.Start()) {
        return Refuse(std::string(kProgramName) + ": cannot follow the arrival and removal of devices");
    }
    int status = CCliApp::kExitNotStarted;
    {
        CCliReporter reporter(m_out, m_err, m_bJson ? CCliReporter::Format::Json : CCliReporter::Format::Text,
                              m_bOutIsTerminal && !m_bJson);
        CNxVComUpgradeUtil engine;
        BeginJob(reporter, request, "usb");
        status = RunJob(engine, reporter, route.link, [&] { return engine.StartUpgrade(request.imagePath, &reporter); });
    }
    if (bench && (status == CCliApp::kExitSuccess || status == CCliApp::kExitJobFailed)) {
        const std::vector<uint8_t> image = ImageBytes(request.imagePath);
        const std::vector<uint8_t> flash = bench->ApplicationFlash();
        const bool holds = flash == CCliVComBench::ExpectedFlash(image);
        m_err << kProgramName << ": simulated " << route.product << " product: its application flash "
              << (holds ? "holds" : "does not hold") << " the image (" << flash.size() << " bytes written"
              << (holds ? " for " + std::to_string(image.size()) : std::string()) << ")\n"
              << std::flush;
    }
    return status;
}

void CCliCommandUpgrade::BeginJob(CCliReporter& reporter, const Request& request, const std::string& link)
{
    CJobRecord record;
    record.link = link;
    record.interfacePath = link == "serial" ? request.port : std::string();
    record.jobKind = CJobRecord::JobKindName(CNxUpgradeUtil::kJobCommand);
    record.imagePath = request.imagePath;
    reporter.SetOutputs(m_outputs);
    reporter.BeginJob(m_pRecorder, std::move(record));
}

int CCliCommandUpgrade::RunJob(CNxUpgradeUtil& engine, CCliReporter& reporter, const std::string& link,
                               const std::function<int()>& start)
{
    return CCliJob(engine, reporter, m_bWatchInterrupts, {link, "the product's ids"}).Run(start);
}
