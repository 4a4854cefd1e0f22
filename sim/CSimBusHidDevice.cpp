#include "sim/CSimBusHidDevice.h"

#include "links/CNxInterfacePath.h"
#include "sim/CSimHidProduct.h"
#include "sim/CSimNoticeHub.h"
#include "sim/SimPreciseWait.h"

namespace {

// The product string of the simulated product on this kind of port.
constexpr const char* kProductString = "Simulated low-speed product";

// Node numbers are handed out across the process, as the system hands out hidraw numbers.
std::atomic<int> g_nextNode{0};
constexpr const char* kNodePrefix = "/dev/sim-hidraw";
// The product's HID interface is the first interface of its first configuration.
constexpr const char* kHidInterfaceSuffix = ":1.0";

}  // namespace

CSimBusHidDevice::CSimBusHidDevice(std::shared_ptr<CSimHidProduct> product, std::string location,
                                   std::shared_ptr<CSimNoticeHub> hub)
    : CSimBusPort(std::move(hub),
                  CNxInterfacePath::HidPathFor(location + kHidInterfaceSuffix, product->Identity().vendorId,
                                               product->Identity().productId),
                  CNxInterfacePath::UsbPathFor(location, product->Identity().vendorId, product->Identity().productId)),
      m_product(std::move(product)),
      m_strLocation(std::move(location))
{
    SetKeepsArrivedInput(true);
}

CSimBusHidDevice::~CSimBusHidDevice() = default;

bool CSimBusHidDevice::GetInterface(CNxHidInterfaceInfo& info) const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    if (!m_bPresent) {
        return false;
    }
    const CNxHidAttributes& identity = m_product->Identity();
    info.path = HidPath();
    info.node = kNodePrefix + std::to_string(m_nNode);
    info.vendorId = identity.vendorId;
    info.productId = identity.productId;
    info.versionNumber = identity.versionNumber;
    info.usb = SimulatedUsbDevice(m_strLocation, kProductString);
    return true;
}

bool CSimBusHidDevice::Answers(const std::string& path) const
{
    if (SameDevicePath(path, HidPath())) {
        return true;
    }
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_bPresent && path == kNodePrefix + std::to_string(m_nNode);
}

void CSimBusHidDevice::Plug()
{
    // Powered before it appears: the host may write as soon as it sees the device.
    m_product->Connect(this);
    Appear();
}

void CSimBusHidDevice::Unplug()
{
    // Powered off first: once Connect returns, the product no longer comes and goes by itself.
    m_product->Connect(nullptr);
    Disappear();
}

int CSimBusHidDevice::Write(uint64_t appearance, const std::atomic<bool>& aborted, const uint8_t* data, int count,
                            CNxDeviceChannel::Limit limit, std::optional<Clock::time_point>& completed)
{
    (void)limit;
    (void)completed;
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        if (aborted.load() || BrokenLocked(appearance) || count <= 0) {
            return 0;
        }
    }
    const Clock::time_point crossed = m_product->AcceptOutputReport(data, static_cast<size_t>(count));
    std::unique_lock<std::mutex> lock(m_mutex);
    WaitPreciselyUntil(lock, m_changed, crossed, [&] { return aborted.load() || BrokenLocked(appearance); });
    if (aborted.load() || !LastedUntilLocked(appearance, crossed)) {
        return 0;
    }
    return count;
}

void CSimBusHidDevice::SendInputReport(const InputReport& report, Clock::time_point arrival)
{
    QueueInput(std::vector<uint8_t>(report.begin(), report.end()), arrival);
}

void CSimBusHidDevice::Leave()
{
    Disappear();
}

void CSimBusHidDevice::Return()
{
    Appear();
}

void CSimBusHidDevice::AppearedLocked()
{
    m_nNode = g_nextNode++;
}
