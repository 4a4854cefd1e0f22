#include "cli/CCliVComBench.h"

#include <chrono>
#include <thread>

#include "links/CNxDeviceManager.h"
#include "links/CNxPlatform.h"
#include "sim/CSimDeviceBus.h"
#include "sim/CSimHidProduct.h"
#include "sim/CSimVComProduct.h"

namespace {

// The product's thread lists its serial port a moment after it is made.
constexpr std::chrono::milliseconds kReadyLimit{2000};
constexpr std::chrono::milliseconds kReadyPoll{1};

}  // namespace

CCliVComBench::CCliVComBench() : m_bus(std::make_shared<CSimDeviceBus>())
{
    // The notice source is made anew from the bus at the next registration.
    GetDeviceManager().Reset();
    CNxPlatform::Install(m_bus);
    m_product = std::make_unique<CSimVComProduct>(m_bus, kLocation);
    const auto deadline = std::chrono::steady_clock::now() + kReadyLimit;
    while (!IsReady() && std::chrono::steady_clock::now() < deadline) {
        std::this_thread::sleep_for(kReadyPoll);
    }
}

CCliVComBench::~CCliVComBench()
{
    m_product.reset();
    GetDeviceManager().Reset();
    CNxPlatform::Install(nullptr);
}

bool CCliVComBench::IsReady() const
{
    return !m_product->PortPath().empty();
}

std::vector<uint8_t> CCliVComBench::ApplicationFlash() const
{
    return m_product->BootLoader()->ApplicationFlash();
}

std::vector<uint8_t> CCliVComBench::ExpectedFlash(const std::vector<uint8_t>& image)
{
    return CSimHidProduct::ExpectedApplicationFlash(image);
}
