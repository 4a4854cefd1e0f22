#include "sim/CSimBusPort.h"

#include <algorithm>
#include <cstring>

#include "links/DeviceNotice.h"
#include "sim/CSimBusChannel.h"
#include "sim/CSimNoticeHub.h"
#include "sim/SimPreciseWait.h"

CSimBusPort::CSimBusPort(std::shared_ptr<CSimNoticeHub> hub, std::string interfacePath, std::string usbPath)
    : m_hub(std::move(hub)), m_strInterfacePath(std::move(interfacePath)), m_strUsbPath(std::move(usbPath))
{
}

CSimBusPort::~CSimBusPort() = default;

bool CSimBusPort::IsPresent() const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_bPresent;
}

std::shared_ptr<CNxDeviceChannel> CSimBusPort::Open()
{
    std::lock_guard<std::mutex> lock(m_mutex);
    if (!m_bPresent) {
        return nullptr;
    }
    return std::make_shared<CSimBusChannel>(shared_from_this(), m_nAppearance);
}

int CSimBusPort::Read(uint64_t appearance, const std::atomic<bool>& aborted, uint8_t* data, int count,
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
        // Arrivals never decrease: nothing can come before the transfer at the front.
        WaitPreciselyUntil(lock, m_changed, std::min(m_input.front().arrival, deadline), stopped);
    }
}

bool CSimBusPort::Broken(uint64_t appearance) const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return BrokenLocked(appearance);
}

void CSimBusPort::Wake()
{
    std::lock_guard<std::mutex> lock(m_mutex);
    m_changed.notify_all();
}

void CSimBusPort::QueueInput(std::vector<uint8_t> message, Clock::time_point arrival)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    if (!m_bPresent) {
        return;
    }
    m_input.push_back({std::move(message), arrival});
    m_changed.notify_all();
}

void CSimBusPort::Appear()
{
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        if (m_bPresent) {
            return;
        }
        m_bPresent = true;
        ++m_nAppearance;
        AppearedLocked();
        m_input.clear();
    }
    // The device first, then its interface, as the system announces them.
    m_hub->Post({NOTICE_ARRIVAL, m_strUsbPath});
    m_hub->Post({NOTICE_ARRIVAL, m_strInterfacePath});
}

void CSimBusPort::Disappear()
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
