#include "cli/CCliStationBench.h"

#include "cli/CCliExpectedFlash.h"
#include "links/CNxDeviceManager.h"
#include "links/CNxInterfacePath.h"
#include "links/CNxPlatform.h"
#include "sim/CSimDeviceBus.h"
#include "sim/CSimHidProduct.h"
#include "sim/CSimHighSpeedProduct.h"

namespace {

// The root hub and hub port the bench's own hub sits on.
constexpr const char* kHubLocation = "3-1";
// What an application block of the low-speed link is filled with past the image.
constexpr uint8_t kErasedByte = 0xFF;

}  // namespace

CCliStationBench::CCliStationBench(CNxStationLink link, int stations, int products)
    : m_link(link), m_nStations(stations), m_nProducts(products), m_bus(std::make_shared<CSimDeviceBus>())
{
    // The notice source is made anew from the bus at the next registration.
    GetDeviceManager().Reset();
    CNxPlatform::Install(m_bus);
}

CCliStationBench::~CCliStationBench()
{
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_bStopping = true;
    }
    m_signal.notify_all();
    if (m_worker.joinable()) {
        m_worker.join();
    }
    GetDeviceManager().Reset();
    CNxPlatform::Install(nullptr);
}

std::string CCliStationBench::LocationOf(int index)
{
    return std::string(kHubLocation) + "." + std::to_string(index + 1);
}

void CCliStationBench::AttachOneAfterAnother()
{
    std::lock_guard<std::mutex> lock(m_mutex);
    if (!m_worker.joinable()) {
        m_worker = std::thread(&CCliStationBench::Run, this);
    }
}

void CCliStationBench::OnJobEnded(const std::string& devicePath)
{
    const std::string location = CNxInterfacePath::UsbPortOf(devicePath);
    if (location.empty()) {
        return;
    }
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_swaps.push_back(location);
    }
    m_signal.notify_all();
}

bool CCliStationBench::Pause(std::chrono::milliseconds pause)
{
    std::unique_lock<std::mutex> lock(m_mutex);
    return !m_signal.wait_for(lock, pause, [this] { return m_bStopping; });
}

bool CCliStationBench::PlugNew(const std::string& location)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    const int plugged =
        static_cast<int>(m_link == CNxStationLink::UsbLow ? m_hidProducts.size() : m_highSpeedProducts.size());
    if (m_bStopping || (m_nProducts > 0 && plugged >= m_nProducts && plugged >= m_nStations)) {
        return false;
    }
    if (m_link == CNxStationLink::UsbLow) {
        // The verdict compares digests: no product keeps a copy of the image.
        auto product = std::make_shared<CSimHidProduct>(CSimHidProductOptions{.keptImageLimit = 0});
        m_hidProducts.emplace_back(location, product);
        m_bus->Attach(product, location);
    } else {
        // The verdict compares digests: no product keeps a copy of the image.
        CSimHighSpeedOptions options;
        options.keptImageLimit = 0;
        auto product = std::make_shared<CSimHighSpeedProduct>(options);
        m_highSpeedProducts.emplace_back(location, product);
        m_bus->AttachHighSpeed(product, location);
    }
    return true;
}

void CCliStationBench::TakeOff(const std::string& location)
{
    if (m_link == CNxStationLink::UsbLow) {
        std::shared_ptr<CSimHidProduct> product;
        {
            std::lock_guard<std::mutex> lock(m_mutex);
            for (const auto& [at, plugged] : m_hidProducts) {
                if (at == location) {
                    product = plugged;  // the last one plugged in there
                }
            }
        }
        // It restarts into its new application after its job: an operator takes it off once it is back.
        const std::string path = m_bus->HidPathAt(location);
        const auto backBy = std::chrono::steady_clock::now() + kBackLimit;
        const auto back = [&] {
            if (product == nullptr || product->CurrentMode() != CSimHidProduct::Mode::Application) {
                return false;
            }
            for (const CNxHidInterfaceInfo& present : m_bus->EnumerateHidInterfaces()) {
                if (present.path == path) {
                    return true;
                }
            }
            return false;
        };
        while (!back() && std::chrono::steady_clock::now() < backBy) {
            if (!Pause(kBackPoll)) {
                return;
            }
        }
    }
    m_bus->Detach(location);
}

void CCliStationBench::Run()
{
    for (int index = 0; index < m_nStations; ++index) {
        if ((index > 0 && !Pause(kAttachInterval)) || !PlugNew(LocationOf(index))) {
            break;
        }
    }
    for (;;) {
        std::string location;
        {
            std::unique_lock<std::mutex> lock(m_mutex);
            m_signal.wait(lock, [this] { return m_bStopping || !m_swaps.empty(); });
            if (m_bStopping) {
                return;
            }
            location = m_swaps.front();
            m_swaps.pop_front();
        }
        {
            std::lock_guard<std::mutex> lock(m_mutex);
            const int plugged =
                static_cast<int>(m_link == CNxStationLink::UsbLow ? m_hidProducts.size() : m_highSpeedProducts.size());
            // The run has had its products: the last ones stay where they are.
            if (m_nProducts > 0 && plugged >= m_nProducts) {
                continue;
            }
        }
        TakeOff(location);
        if (!Pause(kSwapPause) || !PlugNew(location)) {
            return;
        }
    }
}

std::string CCliStationBench::FlashVerdict(const std::string& imagePath) const
{
    // The low-speed application's last block is filled with 0xFF; the high-speed product burns the image as it came.
    CCliExpectedFlash expected;
    const bool opened = m_link == CNxStationLink::UsbLow
                            ? expected.Compute(imagePath, CSimHidProduct::kBlockSize, kErasedByte)
                            : expected.Compute(imagePath, CCliExpectedFlash::kImageBytesOnly, std::nullopt);
    const auto holds = [&](uint64_t size, const std::string& digest) {
        return opened && size == expected.FlashSize() && digest == expected.Digest();
    };
    std::lock_guard<std::mutex> lock(m_mutex);
    int holding = 0;
    int products = 0;
    int rewritten = 0;
    if (m_link == CNxStationLink::UsbLow) {
        for (const auto& [location, product] : m_hidProducts) {
            holding += holds(product->FlashSize(CSimHidJobReport::Kind::Application),
                             product->FlashDigest(CSimHidJobReport::Kind::Application))
                           ? 1
                           : 0;
            rewritten += product->Jobs().size() > 1 ? 1 : 0;
        }
        products = static_cast<int>(m_hidProducts.size());
    } else {
        for (const auto& [location, product] : m_highSpeedProducts) {
            holding += holds(product->FlashSize(), product->FlashDigest()) ? 1 : 0;
            rewritten += product->Jobs().size() > 1 ? 1 : 0;
        }
        products = static_cast<int>(m_highSpeedProducts.size());
    }
    const std::string link = m_link == CNxStationLink::UsbLow ? "usb-low" : "usb-high";
    return "simulated " + link + " products: " + std::to_string(holding) + " of " + std::to_string(products) +
           " hold the image in their application flash, " + std::to_string(rewritten) + " written more than once";
}
