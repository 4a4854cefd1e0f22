#pragma once

#include <deque>
#include <memory>
#include <mutex>
#include <vector>

#include "links/CNxNoticeSource.h"

class CSimNoticeHub;

// The simulated bus's events for one receiver: an eventfd that stays readable
// while events wait, and the events themselves. Made by CSimNoticeHub, which
// it joins for its lifetime.
class CSimNoticeSource : public CNxNoticeSource {
public:
    static std::unique_ptr<CSimNoticeSource> Create(std::shared_ptr<CSimNoticeHub> hub);

    CSimNoticeSource(std::shared_ptr<CSimNoticeHub> hub, int eventFd);
    ~CSimNoticeSource() override;
    CSimNoticeSource(const CSimNoticeSource&) = delete;
    CSimNoticeSource& operator=(const CSimNoticeSource&) = delete;

    WaitResult WaitForNotices(Clock::time_point deadline, CNxWaitableEvent& wake) override;
    CNxNoticeReadiness Readiness() const override { return CNxNoticeReadiness(m_eventFd); }
    std::vector<DeviceNotice> ReadNotices() override;

    void Post(const DeviceNotice& notice);

private:
    const std::shared_ptr<CSimNoticeHub> m_hub;
    const int m_eventFd;
    std::mutex m_mutex;
    std::deque<DeviceNotice> m_waiting;
};
