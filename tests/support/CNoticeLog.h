#pragma once

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <string>
#include <vector>

#include "links/CDeviceListenerList.h"
#include "links/CMsgHandler.h"
#include "links/DeviceNotice.h"

// Records the device notices delivered to the listeners. Made after an engine,
// it hears each notice after the engine has handled it; notices come in order,
// so once a product's arrival is heard every notice before it has been handled.
class CNoticeLog : public CMsgHandler {
public:
    CNoticeLog() { GetDeviceListenerList().Add(this); }
    ~CNoticeLog() override { GetDeviceListenerList().Remove(this); }
    CNoticeLog(const CNoticeLog&) = delete;
    CNoticeLog& operator=(const CNoticeLog&) = delete;

    void OnDeviceNotice(DeviceNotice notice) override
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_notices.push_back(std::move(notice));
        m_changed.notify_all();
    }

    // How many notices have been heard so far: a mark for WaitForArrival.
    size_t Mark() const
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_notices.size();
    }

    // Whether a notice of code for path has been heard, and how many.
    bool Heard(int32_t code, const std::string& path) const { return Count(code, path) > 0; }
    int Count(int32_t code, const std::string& path) const
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        return static_cast<int>(std::count_if(m_notices.begin(), m_notices.end(), [&](const DeviceNotice& notice) {
            return notice.code == code && notice.devicePath == path;
        }));
    }

    // Whether the arrival of path is heard after mark, within limit.
    bool WaitForArrival(const std::string& path, size_t mark, std::chrono::milliseconds limit) const
    {
        std::unique_lock<std::mutex> lock(m_mutex);
        return m_changed.wait_for(lock, limit, [&] {
            return std::any_of(m_notices.begin() + static_cast<std::ptrdiff_t>(std::min(mark, m_notices.size())),
                               m_notices.end(), [&](const DeviceNotice& notice) {
                                   return notice.code == NOTICE_ARRIVAL && notice.devicePath == path;
                               });
        });
    }

private:
    mutable std::mutex m_mutex;
    mutable std::condition_variable m_changed;
    std::vector<DeviceNotice> m_notices;
};
