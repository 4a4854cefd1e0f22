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

std::deque<CSimBusPort::PendingInput>::iterator CSimBusPort::NextInputLocked(uint64_t appearance)
{
    return std::find_if(m_input.begin(), m_input.end(),
                        [&](const PendingInput& input) { return input.appearance == appearance; });
}

int CSimBusPort::Read(uint64_t appearance, const std::atomic<bool>& aborted, uint8_t* data, int count,
                      CNxDeviceChannel::Limit limit)
{
    const Clock::time_point deadline = limit ? Clock::now() + *limit : Clock::time_point::max();
    std::unique_lock<std::mutex> lock(m_mutex);
    const auto stopped = [&] { return aborted.load() || BrokenLocked(appearance); };
    for (;;) {
        if (aborted.load()) {
            return 0;
        }
        const Clock::time_point now = Clock::now();
        const auto next = NextInputLocked(appearance);
        if (next != m_input.end() && next->arrival <= now) {
            const std::vector<uint8_t> message = std::move(next->message);
            m_input.erase(next);
            const int copied = std::min(count, static_cast<int>(message.size()));
            std::memcpy(data, message.data(), static_cast<size_t>(copied));
            return copied;
        }
        // What had reached the host is read first; after that a gone product reads nothing.
        if (BrokenLocked(appearance)) {
            return 0;
        }
        if (now >= deadline) {
            return -1;
        }
        if (next == m_input.end()) {
            m_changed.wait_until(lock, deadline,
                                 [&] { return stopped() || NextInputLocked(appearance) != m_input.end(); });
            continue;
        }
        // Arrivals never decrease: nothing can come before this transfer.
        WaitPreciselyUntil(lock, m_changed, std::min(next->arrival, deadline), stopped);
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
    m_input.push_back({std::move(message), arrival, m_nAppearance});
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
        // Only the appearance just ended may still have handles reading what reached them.
        const uint64_t previous = m_nAppearance;
        m_input.erase(std::remove_if(m_input.begin(), m_input.end(),
                                     [&](const PendingInput& input) { return input.appearance != previous; }),
                      m_input.end());
        ++m_nAppearance;
        AppearedLocked();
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
        // Transfers still on their way never arrive; those the host had are kept where the port keeps them.
        const Clock::time_point now = Clock::now();
        m_nEndedAppearance = m_nAppearance;
        m_endedAt = now;
        m_input.erase(std::remove_if(m_input.begin(), m_input.end(),
                                     [&](const PendingInput& input) {
                                         return !m_bKeepsArrivedInput || input.appearance != m_nAppearance ||
                                                input.arrival > now;
                                     }),
                      m_input.end());
        m_changed.notify_all();
    }
    m_hub->Post({NOTICE_REMOVAL, m_strInterfacePath});
    m_hub->Post({NOTICE_REMOVAL, m_strUsbPath});
}

CNxUsbDeviceInfo CSimBusPort::SimulatedUsbDevice(const std::string& location, const std::string& product)
{
    CNxUsbDeviceInfo usb;
    usb.port = location;
    usb.serialNumber = "SIM-" + location;
    usb.manufacturer = "Trelliq simulated bench";
    usb.product = product;
    return usb;
}
