#include "cli/CCliSimulatedBench.h"

#include <chrono>

#include "engine/CNxUpgradeUtil.h"
#include "links/CNxDeviceManager.h"
#include "links/CNxPlatform.h"
#include "sim/CSimDeviceBus.h"
#include "sim/CSimHidProduct.h"
#include "sim/CSimHighSpeedProduct.h"
#include "sim/CSimSerialBootLoader.h"

namespace {

// The serial product files its flash once it has given its last answer, a moment after the host's result.
constexpr std::chrono::milliseconds kSerialFlashLimit{2000};
constexpr const char* kSerialHardwareId = "sim";
// A version text of the whole 32 bytes the engine reads, so its read ends as soon as the text is in.
constexpr const char* kSerialVersionText = "TRELLIQ-SIM SERIAL BOOT LDR V1.0";

}  // namespace

CCliSimulatedBench::CCliSimulatedBench()
    : m_bus(std::make_shared<CSimDeviceBus>()),
      m_hidProduct(std::make_shared<CSimHidProduct>()),
      m_highSpeedProduct(std::make_shared<CSimHighSpeedProduct>()),
      m_serialProduct(std::make_unique<CSimSerialBootLoader>(CSimBootLoaderOptions{.versionText = kSerialVersionText}))
{
    // The notice source is made anew from the bus at the next registration.
    GetDeviceManager().Reset();
    CNxPlatform::Install(m_bus);
    m_bus->Attach(m_hidProduct, kHidLocation);
    m_bus->AttachHighSpeed(m_highSpeedProduct, kHighSpeedLocation);
    const std::string serialPath = m_serialProduct->PortPath();
    if (!serialPath.empty()) {
        m_bus->RegisterSerialPort({kSerialName, serialPath,
                                   std::string("Simulated serial product (") + kSerialName + ")", kSerialHardwareId});
    }
}

CCliSimulatedBench::~CCliSimulatedBench()
{
    GetDeviceManager().Reset();
    CNxPlatform::Install(nullptr);
}

std::string CCliSimulatedBench::SerialPortPath() const
{
    return m_serialProduct->PortPath();
}

std::string CCliSimulatedBench::FlashVerdict(const std::string& link, int jobKind, const std::vector<uint8_t>& image,
                                             bool jobSucceeded) const
{
    const bool loader = jobKind == CNxUpgradeUtil::kJobLoader;
    std::vector<uint8_t> flash;
    std::vector<uint8_t> expected;
    if (link == "serial") {
        if (jobSucceeded) {
            m_serialProduct->WaitForJobs(1, kSerialFlashLimit);
        }
        flash = loader ? m_serialProduct->LoaderFlash() : m_serialProduct->ApplicationFlash();
        expected = CSimSerialBootLoader::ExpectedFlash(image);
    } else if (link == "usb-high") {
        // The high-speed product burns the image as it came, whatever its kind.
        flash = m_highSpeedProduct->Flash();
        expected = image;
    } else {
        flash = loader ? m_hidProduct->LoaderFlash() : m_hidProduct->ApplicationFlash();
        expected = loader ? CSimHidProduct::ExpectedLoaderFlash(image) : CSimHidProduct::ExpectedApplicationFlash(image);
    }
    const std::string region = loader ? "boot-loader" : "application";
    if (flash == expected) {
        return "simulated " + link + " product: its " + region + " flash holds the image (" +
               std::to_string(flash.size()) + " bytes written for " + std::to_string(image.size()) + ")";
    }
    return "simulated " + link + " product: its " + region + " flash does not hold the image (" +
           std::to_string(flash.size()) + " bytes written)";
}
