#include "sim/CSimBusUsbDevice.h"

#include "links/CNxInterfacePath.h"
#include "sim/CSimHighSpeedProduct.h"
#include "sim/CSimNoticeHub.h"
#include "sim/SimPreciseWait.h"

namespace {

// The product string of the simulated product on this kind of port.
constexpr const char* kProductString = "Simulated high-speed product";

std::string InterfaceLocation(const std::string& location, int interfaceNumber)
{
    // The first configuration's interface, as the system names it: 1-4.3:1.0.
    return location + ":1." + std::to_string(interfaceNumber);
}

}  // namespace

CSimBusUsbDevice::CSimBusUsbDevice(std::shared_ptr<CSimHighSpeedProduct> product, std::string location,
                                   std::shared_ptr<CSimNoticeHub> hub)
    : CSimBusPort(std::move(hub),
                  CNxInterfacePath::VendorInterfacePathFor(InterfaceLocation(location,
                                                                             product->Options().interfaceNumber),
                                                           product->Options().vendorId, product->Options().productId),
                  CNxInterfacePath::UsbPathFor(location, product->Options().vendorId, product->Options().productId)),
      m_product(std::move(product)),
      m_strLocation(std::move(location))
{
}

CSimBusUsbDevice::~CSimBusUsbDevice() = default;

bool CSimBusUsbDevice::GetInterface(CNxCustomInterfaceInfo& info) const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    if (!m_bPresent) {
        return false;
    }
    info.path = InterfacePath();
    info.vendorId = m_product->Options().vendorId;
    info.productId = m_product->Options().productId;
    info.interfaceNumber = m_product->Options().interfaceNumber;
    info.usb = SimulatedUsbDevice(m_strLocation, kProductString);
    return true;
}

bool CSimBusUsbDevice::Answers(const std::string& path) const
{
    return SameDevicePath(path, InterfacePath());
}

void CSimBusUsbDevice::Plug()
{
    m_product->Connect(this);
    Appear();
}

void CSimBusUsbDevice::Unplug()
{
    m_product->Connect(nullptr);
    Disappear();
}

int CSimBusUsbDevice::Write(uint64_t appearance, const std::atomic<bool>& aborted, const uint8_t* data, int count,
                            CNxDeviceChannel::Limit limit, std::optional<Clock::time_point>& completed)
{
    // The transfer crosses from the moment it is issued: the bus's own
    // bookkeeping is not the host's time.
    const Clock::time_point issued = Clock::now();
    const Clock::time_point deadline = limit ? issued + *limit : Clock::time_point::max();
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        if (aborted.load() || BrokenLocked(appearance) || count <= 0) {
            return 0;
        }
    }
    const std::optional<Clock::time_point> crossed = m_product->AcceptBulkOut(data, static_cast<size_t>(count), issued);
    const auto stopped = [&] { return aborted.load() || BrokenLocked(appearance); };
    std::unique_lock<std::mutex> lock(m_mutex);
    if (!crossed.has_value()) {
        // The endpoint does not take it: the write waits for its limit, an abort or the cable.
        if (limit) {
            m_changed.wait_until(lock, deadline, stopped);
        } else {
            m_changed.wait(lock, stopped);
        }
        return 0;
    }
    if (*crossed > deadline) {
        WaitPreciselyUntil(lock, m_changed, deadline, stopped);
        return 0;
    }
    WaitPreciselyUntil(lock, m_changed, *crossed, stopped);
    if (aborted.load() || !LastedUntilLocked(appearance, *crossed)) {
        return 0;
    }
    completed = *crossed;
    return count;
}

void CSimBusUsbDevice::SendBulkIn(const std::vector<uint8_t>& message, Clock::time_point arrival)
{
    QueueInput(message, arrival);
}

void CSimBusUsbDevice::Leave()
{
    Disappear();
}
