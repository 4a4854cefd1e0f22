#include "sim/CSimBusHidDevice.h"

#include <algorithm>
#include <cstring>

#include "links/CNxInterfacePath.h"
#include "links/DeviceNotice.h"
#include "sim/CSimBusHidChannel.h"
#include "sim/CSimHidProduct.h"
#include "sim/CSimNoticeHub.h"
#include "sim/SimPreciseWait.h"

namespace {

// Node numbers are handed out across the process, as the system hands out hidraw numbers.
std::atomic<int> g_nextNode{0};
constexpr const char* kNodePrefix = "/dev/sim-hidraw";
// The product's HID interface is the first interface of its first configuration.
constexpr const char* kHidInterfaceSuffix = ":1.0";

}  // namespace

CSimBusHidDevice::CSimBusHidDevice(std::shared_ptr<CSimHidProduct> product, std::string location,
                                   std::shared_ptr<CSimNoticeHub> hub)
    : m_product(std::move(product)),
      m_strLocation(std::move(location)),
      m_hub(std::move(hub)),
      m_strHidPath(CNxInterfacePath::HidPathFor(m_strLocation + kHidInterfaceSuffix,
                                                m_product->Identity().vendorId, m_product->Identity().productId)),
      m_strUsbPath(CNxInterfacePath::UsbPathFor(m_strLocation, m_product->Identity().vendorId,
                                                m_product->Identity().productId))
{
}

CSimBusHidDevice::~CSimBusHidDevice() = default;

bool CSimBusHidDevice::IsPresent() const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_bPresent;
}

bool CSimBusHidDevice::GetInterface(CNxHidInterfaceInfo& info) const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    if (!m_bPresent) {
        return false;
    }
    const CNxHidAttributes& identity = m_product->Identity();
    info.path = m_strHidPath;
    info.node = kNodePrefix + std::to_string(m_nNode);
    info.vendorId = identity.vendorId;
    info.productId = identity.productId;
    info.versionNumber = identity.versionNumber;
    return true;
}

bool CSimBusHidDevice::Answers(const std::string& path) const
{
    if (SameDevicePath(path, m_strHidPath)) {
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

std::shared_ptr<CNxDeviceChannel> CSimBusHidDevice::Open()
{
    std::lock_guard<std::mutex> lock(m_mutex);
    if (!m_bPresent) {
        return nullptr;
    }
    return std::make_shared<CSimBusHidChannel>(shared_from_this(), m_nAppearance);
}

int CSimBusHidDevice::Write(uint64_t appearance, const std::atomic<bool>& aborted, const uint8_t* data, int count)
{
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        if (aborted.load() || BrokenLocked(appearance) || count <= 0) {
            return 0;
        }
    }
    const Clock::time_point crossed = m_product->AcceptOutputReport(data, static_cast<size_t>(count));
    std::unique_lock<std::mutex> lock(m_mutex);
    WaitPreciselyUntil(lock, m_changed, crossed, [&] { return aborted.load() || BrokenLocked(appearance); });
    if (aborted.load() || BrokenLocked(appearance)) {
        return 0;
    }
    return count;
}

int CSimBusHidDevice::Read(uint64_t appearance, const std::atomic<bool>& aborted, uint8_t* data, int count,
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
            const InputReport report = m_input.front().report;
            m_input.pop_front();
            const int copied = std::min(count, static_cast<int>(report.size()));
            std::memcpy(data, report.data(), static_cast<size_t>(copied));
            return copied;
        }
        if (now >= deadline) {
            return -1;
        }
        if (m_input.empty()) {
            m_changed.wait_until(lock, deadline, [&] { return stopped() || !m_input.empty(); });
            continue;
        }
        // Arrivals never decrease: nothing can come before the report at the front.
        WaitPreciselyUntil(lock, m_changed, std::min(m_input.front().arrival, deadline), stopped);
    }
}

bool CSimBusHidDevice::Broken(uint64_t appearance) const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return BrokenLocked(appearance);
}

void CSimBusHidDevice::Wake()
{
    std::lock_guard<std::mutex> lock(m_mutex);
    m_changed.notify_all();
}

void CSimBusHidDevice::SendInputReport(const InputReport& report, Clock::time_point arrival)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    if (!m_bPresent) {
        return;
    }
    m_input.push_back({report, arrival});
    m_changed.notify_all();
}

void CSimBusHidDevice::Leave()
{
    Disappear();
}

void CSimBusHidDevice::Return()
{
    Appear();
}

void CSimBusHidDevice::Appear()
{
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        if (m_bPresent) {
            return;
        }
        m_bPresent = true;
        ++m_nAppearance;
        m_nNode = g_nextNode++;
        m_input.clear();
    }
    // The device first, then its interface, as the system announces them.
    m_hub->Post({NOTICE_ARRIVAL, m_strUsbPath});
    m_hub->Post({NOTICE_ARRIVAL, m_strHidPath});
}

void CSimBusHidDevice::Disappear()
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
    m_hub->Post({NOTICE_REMOVAL, m_strHidPath});
    m_hub->Post({NOTICE_REMOVAL, m_strUsbPath});
}
