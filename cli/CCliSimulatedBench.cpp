#include "cli/CCliSimulatedBench.h"

#include <chrono>

#include "cli/CCliExpectedFlash.h"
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
// What an application block of the low-speed link is filled with past the image.
constexpr uint8_t kErasedByte = 0xFF;
// How often the bench looks whether the low-speed product has left for its switch.
constexpr std::chrono::milliseconds kSwitchWatchInterval{20};

CSimHidProductOptions LowSpeedOptions(CCliSimulatedBench::LowSpeed lowSpeed)
{
    CSimHidProductOptions options{.keptImageLimit = 0};
    if (lowSpeed == CCliSimulatedBench::LowSpeed::SwitchesToHighSpeed) {
        options.highSpeedSwitch = CSimHidProductOptions::HighSpeedSwitch::StayAway;
    }
    return options;
}

}  // namespace

CCliSimulatedBench::CCliSimulatedBench(LowSpeed lowSpeed)
    : m_bus(std::make_shared<CSimDeviceBus>()),
      // Of an image of any size the products keep only its digest: the check needs no more.
      m_hidProduct(std::make_shared<CSimHidProduct>(LowSpeedOptions(lowSpeed))),
      m_highSpeedProduct(std::make_shared<CSimHighSpeedProduct>(CSimHighSpeedOptions{.keptImageLimit = 0})),
      m_serialProduct(std::make_unique<CSimSerialBootLoader>(
          CSimBootLoaderOptions{.versionText = kSerialVersionText, .keptImageLimit = 0}))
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
    if (lowSpeed == LowSpeed::SwitchesToHighSpeed) {
        m_watcher = std::thread(&CCliSimulatedBench::WatchForSwitch, this);
    }
}

CCliSimulatedBench::~CCliSimulatedBench()
{
    {
        std::lock_guard<std::mutex> lock(m_watchMutex);
        m_bStopWatching = true;
    }
    m_watchSignal.notify_all();
    if (m_watcher.joinable()) {
        m_watcher.join();
    }
    GetDeviceManager().Reset();
    CNxPlatform::Install(nullptr);
}

void CCliSimulatedBench::WatchForSwitch()
{
    // Told nothing but to switch, the product leaves only for that.
    const std::string path = m_bus->HidPathAt(kHidLocation);
    std::unique_lock<std::mutex> lock(m_watchMutex);
    while (!m_bStopWatching) {
        m_watchSignal.wait_for(lock, kSwitchWatchInterval, [this] { return m_bStopWatching; });
        bool present = false;
        for (const CNxHidInterfaceInfo& hid : m_bus->EnumerateHidInterfaces()) {
            present = present || hid.path == path;
        }
        if (m_bStopWatching || present) {
            continue;
        }
        m_bus->Detach(kHidLocation);
        m_switchedProduct = std::make_shared<CSimHighSpeedProduct>(CSimHighSpeedOptions{.keptImageLimit = 0});
        m_bus->AttachHighSpeed(m_switchedProduct, kHidLocation);
        return;
    }
}

std::string CCliSimulatedBench::SerialPortPath() const
{
    return m_serialProduct->PortPath();
}

std::string CCliSimulatedBench::FlashVerdict(const std::string& link, int jobKind, const std::string& imagePath,
                                             bool jobSucceeded) const
{
    const bool loader = jobKind == CNxUpgradeUtil::kJobLoader;
    uint64_t flashSize = 0;
    std::string flashDigest;
    CCliExpectedFlash expected;
    bool opened = false;
    if (link == "serial") {
        if (jobSucceeded) {
            m_serialProduct->WaitForJobs(1, kSerialFlashLimit);
        }
        const auto kind = loader ? CSimSerialJobReport::Kind::Loader : CSimSerialJobReport::Kind::Application;
        flashSize = m_serialProduct->FlashSize(kind);
        flashDigest = m_serialProduct->FlashDigest(kind);
        // Whole blocks, a short last one still holding the block before.
        opened = expected.Compute(imagePath, CSimSerialBootLoader::kBlockSize, std::nullopt);
    } else if (link == "usb-high") {
        // The high-speed product burns the image as it came, whatever its kind; after a
        // switch the job was the switched product's.
        std::shared_ptr<CSimHighSpeedProduct> product = m_highSpeedProduct;
        {
            std::lock_guard<std::mutex> lock(m_watchMutex);
            if (m_switchedProduct) {
                product = m_switchedProduct;
            }
        }
        flashSize = product->FlashSize();
        flashDigest = product->FlashDigest();
        opened = expected.Compute(imagePath, CCliExpectedFlash::kImageBytesOnly, std::nullopt);
    } else {
        const auto kind = loader ? CSimHidJobReport::Kind::Loader : CSimHidJobReport::Kind::Application;
        flashSize = m_hidProduct->FlashSize(kind);
        flashDigest = m_hidProduct->FlashDigest(kind);
        // The application's last block is filled with 0xFF, the boot loader's keeps the block before.
        opened = expected.Compute(imagePath, CSimHidProduct::kBlockSize,
                                  loader ? std::nullopt : std::optional<uint8_t>(kErasedByte));
    }
    const std::string region = loader ? "boot-loader" : "application";
    if (opened && flashSize == expected.FlashSize() && flashDigest == expected.Digest()) {
        return "simulated " + link + " product: its " + region + " flash holds the image (" +
               std::to_string(flashSize) + " bytes written for " + std::to_string(expected.ImageSize()) + ")";
    }
    return "simulated " + link + " product: its " + region + " flash does not hold the image (" +
           std::to_string(flashSize) + " bytes written)";
}
