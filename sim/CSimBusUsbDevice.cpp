#include "sim/CSimBusUsbDevice.h"

#include <algorithm>
#include <cstring>

#include "links/CNxInterfacePath.h"
#include "links/DeviceNotice.h"
#include "sim/CSimBusUsbChannel.h"
#include "sim/CSimHighSpeedProduct.h"
#include "sim/CSimNoticeHub.h"
#include "sim/SimPreciseWait.h"

namespace {

std::string InterfaceLocation(const std::string& location, int interfaceNumber)
{
    // The first configuration's interface, as the system names it: 1-4.3:1.0.
    return location + ":1." + std::to_string(interfaceNumber);
}

}  // namespace

CSimBusUsbDevice::CSimBusUsbDevice(std::shared_ptr<CSimHighSpeedProduct> product, std::string location,
                                   std::shared_ptr<CSimNoticeHub> hub)
    : m_product(std::move(product)),
      m_strLocation(std::move(location)),
      m_hub(std::move(hub)),
      m_strInterfacePath(CNxInterfacePath::VendorInterfacePathFor(
          InterfaceLocation(m_strLocation, m_product->Options().interfaceNumber), m_product->Options().vendorId,
          m_product->Options().productId)),
      m_strUsbPath(
          CNxInterfacePath::UsbPathFor(m_strLocation, m_product->Options().vendorId, m_product->Options().productId))
{
}

CSimBusUsbDevice::~CSimBusUsbDevice() = default;

bool CSimBusUsbDevice::IsPresent() const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_bPresent;
}

bool CSimBusUsbDevice::GetInterface(CNxCustomInterfaceInfo& info) const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    if (!m_bPresent) {
        return false;
    }
    info.path = m_strInterfacePath;
    info.vendorId = m_product->Options().vendorId;
    info.productId = m_product->Options().productId;
    info.interfaceNumber = m_product->Options().interfaceNumber;
    return true;
}

bool CSimBusUsbDevice::Answers(const std::string& path) const
{
    return SameDevicePath(path, m_strInterfacePath);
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

std::shared_ptr<CNxDeviceChannel> CSimBusUsbDevice::Open()
{
    std::lock_guard<std::mutex> lock(m_mutex);
    if (!m_bPresent) {
        return nullptr;
    }
    return std::make_shared<CSimBusUsbChannel>(shared_from_this(), m_nAppearance);
}

int CSimBusUsbDevice::Write(uint64_t appearance, const std::atomic<bool>& aborted, const uint8_t* data, int count,
                            CNxDeviceChannel::Limit limit)
{
    const Clock::time_point deadline = limit ? Clock::now() + *limit : Clock::time_point::max();
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        if (aborted.load() || BrokenLocked(appearance) || count <= 0) {
            return 0;
        }
    }
    const std::optional<Clock::time_point> crossed = m_product->AcceptBulkOut(data, static_cast<size_t>(count));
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
    return stopped() ? 0 : count;
}

int CSimBusUsbDevice::Read(uint64_t appearance, const std::atomic<bool>& aborted, uint8_t* data, int count,
                           CNxDeviceChannel::Limit limit)
{
    const Clock::time_point deadline = limit ? Clock::now() + *limit : Clock::time_point::max();
    const auto stopped = [&] { return aborted.load() || BrokenLocked(appearance); };
    std::unique_lock<std::mutex> lock(m_mutex);
    for (;;) {
        if (stopped()) {
            return 0;
        }
        const Clock::time_point now = Clock::now();
        if (!m_input.empty() && m_input.front().arrival <= now) {
            // One transfer a read; what does not fit the read is dropped.
            const std::vector<uint8_t> message = std::move(m_input.front().message);
            m_input.pop_front();
            const int copied = std::min(count, static_cast<int>(message.size()));
            std::memcpy(data, message.data(), static_cast<size_t>(copied));
            return copied;
        }
        if (now >= deadline) {
            return -1;
        }
        if (m_input.empty()) {
            m_changed.wait_until(lock, deadline, [&] { return stopped() || !m_input.empty(); });
            continue;
        }
        WaitPreciselyUntil(lock, m_changed, std::min(m_input.front().arrival, deadline), stopped);
    }
}

bool CSimBusUsbDevice::Broken(uint64_t appearance) const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return BrokenLocked(appearance);
}

void CSimBusUsbDevice::Wake()
{
    std::lock_guard<std::mutex> lock(m_mutex);
    m_changed.notify_all();
}

void CSimBusUsbDevice::SendBulkIn(const std::vector<uint8_t>& message, Clock::time_point arrival)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    if (!m_bPresent) {
        return;
    }
    m_input.push_back({message, arrival});
    m_changed.notify_all();
}

void CSimBusUsbDevice::Leave()
{
    Disappear();
}

void CSimBusUsbDevice::Appear()
{
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        if (m_bPresent) {
            return;
        }
        m_bPresent = true;
        ++m_nAppearance;
        m_input.clear();
    }
    // The device first, then its interface, as the system announces them.
    m_hub->Post({NOTICE_ARRIVAL, m_strUsbPath});
    m_hub->Post({NOTICE_ARRIVAL, m_strInterfacePath});
}

void CSimBusUsbDevice::Disappear()
{
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        if (!m_bPresent) {
            return;
        }
        m_bPresent = false;
        m_input.clear();
        m_changed.notify_all();
    }
    m_hub->Post({NOTICE_REMOVAL, m_strInterfacePath});
    m_hub->Post({NOTICE_REMOVAL, m_strUsbPath});
}
