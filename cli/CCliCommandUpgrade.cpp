#include "cli/CCliCommandUpgrade.h"

#include <algorithm>
#include <chrono>
#include <memory>
#include <optional>
#include <vector>

#include "cli/CCliApp.h"
#include "TrelliqBuildConfig.h"
#include "engine/CNxFirmwareFile.h"
#include "jobs/CCommandUpgradeEngines.h"
#include "links/CNxDeviceManager.h"
#include "links/CNxNoticePump.h"

#if TRELLIQ_HAS_SIMULATOR
#include "cli/CCliVComBench.h"
#include "sim/CSimRX4400Product.h"
#include "sim/CSimTQ19xxProduct.h"
#include "sim/CSimZP714Product.h"
#endif

namespace {

constexpr const char* kProgramName = "trelliq-cli";

using Engine = CCommandUpgradeRoutes::Engine;
using Route = CCommandUpgradeRoutes::Route;

#if TRELLIQ_HAS_SIMULATOR
// The version read of each boot loader asks for this many bytes and waits for
// all of them: a simulated text of that length ends the read as soon as it is in.
constexpr size_t kTQ19xxVersionSize = CNxComUpgradeUtil::kVersionReadSize;
constexpr size_t kCommandVersionSize = CRX4400UpgradeUtil::kVersionReadSize;
// The simulated product files its flash once it has given its last answer, a moment after the host's result.
constexpr std::chrono::milliseconds kFlashLimit{2000};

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
        options.family = route.mode == CCommandUpgradeRoutes::kShortCommandMode ? CSimTQ19xxOptions::Family::TQ1910
                                                                                : CSimTQ19xxOptions::Family::TQ1900;
        options.handshakeWords = handshake;
        options.bootLoader.versionText =
            Padded("TRELLIQ-SIM TQ" + std::string(CCommandUpgradeRoutes::NameOf(route.family)) + " BL V1.00",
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
    default:
        return nullptr;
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
#endif

}  // namespace

CCliCommandUpgrade::CCliCommandUpgrade(std::ostream& out, std::ostream& err, const CCliJob::Settings& settings)
    : m_out(out), m_err(err), m_settings(settings)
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

int CCliCommandUpgrade::Run(const Request& typed, bool simulate)
{
    const std::optional<CProductFamily> family = CCommandUpgradeRoutes::FamilyNamed(typed.product);
    const std::optional<CJobLink> link = CCommandUpgradeRoutes::LinkNamed(typed.link);
    const Route* route = family && link ? CCommandUpgradeRoutes::Find(*family, *link) : nullptr;
    if (route == nullptr) {
        std::string lower = typed.product;
        std::transform(lower.begin(), lower.end(), lower.begin(),
                       [](unsigned char c) { return static_cast<char>(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c); });
        const std::string reason = !family ? "unknown --product '" + lower +
                                                 "' (known: " + CCommandUpgradeRoutes::FamilyNames() + ")"
                                           : "unknown --link '" + typed.link + "' (known: serial, usb)";
        return Refuse(std::string(kProgramName) + ": " + reason + "\nRun with --help for more information.");
    }
    if (route->IsRefused()) {
        return Refuse(m_settings.outputs.english ? CCommandUpgradeRoutes::kNotSupportedEnglish : route->refusal);
    }
    CJobRequest request;
    request.link = route->link;
    request.product = route->family;
    request.jobKind = CNxUpgradeUtil::kJobCommand;
    request.imagePath = typed.imagePath;
    if (route->engine == Engine::VirtualCom) {
        return RunVirtualCom(*route, request, simulate);
    }
    request.port = typed.port;
    request.rate = typed.rate;
    return RunSerial(*route, std::move(request), simulate);
}

int CCliCommandUpgrade::RunSerial(const Route& route, CJobRequest request, bool simulate)
{
#if TRELLIQ_HAS_SIMULATOR
    std::unique_ptr<CSimCommandProduct> product;
    if (simulate) {
        product = SimulatedProduct(route, m_handshakeWords, m_bootEntryWords);
        if (product == nullptr || product->PortPath().empty()) {
            return Refuse(std::string(kProgramName) + ": cannot make the simulated product's serial line");
        }
        if (request.port.empty()) {
            request.port = product->PortPath();
        }
    }
#else
    (void)simulate;  // refused before: the simulated products are not part of this build
#endif
    if (request.port.empty()) {
        return Refuse(std::string(kProgramName) +
                      ": --link serial needs --port PORT\n"
                      "Run with --help for more information.");
    }
    const int status = RunJob(route, request);
#if TRELLIQ_HAS_SIMULATOR
    if (product != nullptr && (status == CCliApp::kExitSuccess || status == CCliApp::kExitJobFailed)) {
        if (status == CCliApp::kExitSuccess) {
            product->WaitForJobs(1, kFlashLimit);
        }
        const std::vector<uint8_t> image = ImageBytes(request.imagePath);
        TellFlash(route, product->ApplicationFlash(), CSimCommandProduct::ExpectedFlash(image), image.size());
    }
#endif
    return status;
}

int CCliCommandUpgrade::RunVirtualCom(const Route& route, const CJobRequest& request, bool simulate)
{
#if TRELLIQ_HAS_SIMULATOR
    std::optional<CCliVComBench> bench;
    if (simulate) {
        bench.emplace();
        if (!bench->IsReady()) {
            return Refuse(std::string(kProgramName) + ": cannot make the simulated product's virtual serial port");
        }
    }
#else
    (void)simulate;
#endif
    // The product restarts into its boot loader in mid-job: its arrival reaches
    // the engine through the pump. As the window does at its start, the USB
    // device class is followed too, so that a device's removal closes the
    // virtual serial port.
    GetDeviceManager().RegisterUsbNotifications();
    CNxNoticePump pump;
    if (!pump.Start()) {
        return Refuse(std::string(kProgramName) + ": cannot follow the arrival and removal of devices");
    }
    const int status = RunJob(route, request);
#if TRELLIQ_HAS_SIMULATOR
    if (bench && (status == CCliApp::kExitSuccess || status == CCliApp::kExitJobFailed)) {
        const std::vector<uint8_t> image = ImageBytes(request.imagePath);
        TellFlash(route, bench->ApplicationFlash(), CCliVComBench::ExpectedFlash(image), image.size());
    }
#endif
    return status;
}

int CCliCommandUpgrade::RunJob(const Route& route, const CJobRequest& request)
{
    // Made once the benches are in force; each engine is let go before they go.
    CCommandUpgradeEngines engines;
    engines.TQ19xx().SetHandshakeWords(m_handshakeWords);
    engines.ZP714().SetHandshakeWords(m_handshakeWords);
    engines.RX4400().SetBootEntryWords(m_bootEntryWords);
    CNxUpgradeUtil* engine = engines.EngineFor(route);
    if (engine == nullptr) {
        return Refuse(m_settings.outputs.english ? CCommandUpgradeRoutes::kNotSupportedEnglish
                                                 : CCommandUpgradeRoutes::kNotSupported);
    }
    CCliJob::Telling telling;
    telling.context = {request.LinkName(), "the product's ids"};
    return CCliJob(m_out, m_err, m_settings)
        .Run(*engine, request, request.port, telling,
             [&](CNxUpgradeCallback* callback) { return engines.Start(route, request, callback); });
}

void CCliCommandUpgrade::TellFlash(const Route& route, const std::vector<uint8_t>& flash,
                                   const std::vector<uint8_t>& expected, size_t imageSize)
{
    const bool holds = flash == expected;
    m_err << kProgramName << ": simulated " << CCommandUpgradeRoutes::NameOf(route.family)
          << " product: its application flash " << (holds ? "holds" : "does not hold") << " the image (" << flash.size()
          << " bytes written" << (holds ? " for " + std::to_string(imageSize) : std::string()) << ")\n"
          << std::flush;
}
