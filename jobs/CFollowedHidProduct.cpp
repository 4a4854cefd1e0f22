#include "jobs/CFollowedHidProduct.h"

#include <algorithm>

#include "links/CDeviceListenerList.h"
#include "links/CNxInterfacePath.h"

namespace {

constexpr int kTextLengthByte = 2;
constexpr int kTextStartByte = 3;

}  // namespace

CFollowedHidProduct::CFollowedHidProduct()
{
    GetDeviceListenerList().Add(this);
}

CFollowedHidProduct::~CFollowedHidProduct()
{
    // After this no notice reaches the port.
    GetDeviceListenerList().Remove(this);
    m_port.Close();
}

void CFollowedHidProduct::Reset()
{
    std::lock_guard<std::mutex> lock(m_mutex);
    m_bStopping = false;
    m_bReturned = false;
}

bool CFollowedHidProduct::Open(const std::string& path, bool reopenOnReturn)
{
    if (m_bStopping || !OpenHidDevice(m_port, path)) {
        return false;
    }
    std::lock_guard<std::mutex> lock(m_mutex);
    m_strPath = m_port.GetPath();
    m_strUsbPort = CNxInterfacePath::UsbPortOf(m_strPath);
    m_bReopenOnReturn = reopenOnReturn;
    m_bFollowing = true;
    return true;
}

void CFollowedHidProduct::Close()
{
    // A notice in progress finishes its reopen first; none reopens after.
    std::lock_guard<std::mutex> opening(m_openMutex);
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_bFollowing = false;
        m_strPath.clear();
        m_strUsbPort.clear();
    }
    if (m_port.IsOpen()) {
        m_port.Close();
    }
}

std::string CFollowedHidProduct::UsbPort() const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_strUsbPort;
}

bool CFollowedHidProduct::Send(uint8_t command)
{
    return !m_bStopping && SendHidCommand(m_port, command);
}

bool CFollowedHidProduct::Read(Report& report, std::chrono::milliseconds limit)
{
    int received = 0;
    return !m_bStopping &&
           m_port.ReadTimeout(report.data(), kHidInputReportSize, &received, static_cast<int>(limit.count())) == 1 &&
           received > 0;
}

void CFollowedHidProduct::ExpectReturn()
{
    std::lock_guard<std::mutex> lock(m_mutex);
    m_bReturned = false;
}

bool CFollowedHidProduct::WaitForReturn(std::chrono::milliseconds limit)
{
    return WaitFor(limit, [this] { return m_bReturned.load(); });
}

bool CFollowedHidProduct::Pause(std::chrono::milliseconds duration)
{
    WaitFor(duration, [] { return false; });
    return !m_bStopping;
}

void CFollowedHidProduct::Stop()
{
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_bStopping = true;
    }
    m_signal.notify_all();
    // A read in progress returns at once.
    m_port.Close();
}

std::string CFollowedHidProduct::ReportText(const Report& report)
{
    const int length = std::min<int>(report[kTextLengthByte], kMaxReportText);
    return std::string(reinterpret_cast<const char*>(report.data() + kTextStartByte), static_cast<size_t>(length));
}

void CFollowedHidProduct::OnDeviceNotice(DeviceNotice notice)
{
    std::lock_guard<std::mutex> opening(m_openMutex);
    std::string path;
    bool reopen = false;
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        if (!m_bFollowing || m_bStopping) {
            return;
        }
        path = m_strPath;
        reopen = m_bReopenOnReturn;
        // Only the followed product's return counts, and the port reopens on it alone.
        if (notice.code == NOTICE_ARRIVAL && !m_strUsbPort.empty() &&
            CNxInterfacePath::UsbPortOf(notice.devicePath) != m_strUsbPort) {
            return;
        }
    }
    if (notice.code == NOTICE_ARRIVAL) {
        if (reopen) {
            OpenHidDevice(m_port, path);
        }
        {
            std::lock_guard<std::mutex> lock(m_mutex);
            m_bReturned = true;
        }
        m_signal.notify_all();
    } else if (notice.code == NOTICE_REMOVAL && m_port.IsOpen()) {
        m_port.Close();
    }
}

template <class Done>
bool CFollowedHidProduct::WaitFor(std::chrono::milliseconds limit, Done done)
{
    std::unique_lock<std::mutex> lock(m_mutex);
    m_signal.wait_for(lock, limit, [this, &done] { return m_bStopping.load() || done(); });
    return !m_bStopping && done();
}
