#include "cli/CCliStationBench.h"

#include "links/CNxDeviceManager.h"
#include "links/CNxPlatform.h"
#include "sim/CSimDeviceBus.h"
#include "sim/CSimHidProduct.h"
#include "sim/CSimHighSpeedProduct.h"

namespace {

// The root hub and hub port the bench's own hub sits on.
constexpr const char* kHubLocation = "3-1";

}  // namespace

CCliStationBench::CCliStationBench(CNxStationLink link, int products)
    : m_link(link), m_bus(std::make_shared<CSimDeviceBus>())
{
    for (int index = 0; index < products; ++index) {
        if (m_link == CNxStationLink::UsbLow) {
            m_hidProducts.push_back(std::make_shared<CSimHidProduct>());
        } else {
            m_highSpeedProducts.push_back(std::make_shared<CSimHighSpeedProduct>());
        }
    }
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
    m_stopSignal.notify_all();
    if (m_attacher.joinable()) {
        m_attacher.join();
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
    if (!m_attacher.joinable()) {
        m_attacher = std::thread(&CCliStationBench::AttachAll, this);
    }
}

void CCliStationBench::AttachAll()
{
    const int products = static_cast<int>(m_link == CNxStationLink::UsbLow ? m_hidProducts.size()
                                                                            : m_highSpeedProducts.size());
    for (int index = 0; index < products; ++index) {
        {
            std::unique_lock<std::mutex> lock(m_mutex);
            if (index > 0 && m_stopSignal.wait_for(lock, kAttachInterval, [this] { return m_bStopping; })) {
                return;
            }
            if (m_bStopping) {
                return;
            }
        }
        const size_t at = static_cast<size_t>(index);
        if (m_link == CNxStationLink::UsbLow) {
            m_bus->Attach(m_hidProducts[at], LocationOf(index));
        } else {
            m_bus->AttachHighSpeed(m_highSpeedProducts[at], LocationOf(index));
        }
    }
}

std::string CCliStationBench::FlashVerdict(const std::vector<uint8_t>& image) const
{
    int holding = 0;
    int products = 0;
    if (m_link == CNxStationLink::UsbLow) {
        const std::vector<uint8_t> expected = CSimHidProduct::ExpectedApplicationFlash(image);
        for (const std::shared_ptr<CSimHidProduct>& product : m_hidProducts) {
            holding += product->ApplicationFlash() == expected ? 1 : 0;
        }
        products = static_cast<int>(m_hidProducts.size());
    } else {
        // The high-speed product burns the image as it came.
        for (const std::shared_ptr<CSimHighSpeedProduct>& product : m_highSpeedProducts) {
            holding += product->Flash() == image ? 1 : 0;
        }
        products = static_cast<int>(m_highSpeedProducts.size());
    }
    const std::string link = m_link == CNxStationLink::UsbLow ? "usb-low" : "usb-high";
    return "simulated " + link + " products: " + std::to_string(holding) + " of " + std::to_string(products) +
           " hold the image in their application flash";
}
