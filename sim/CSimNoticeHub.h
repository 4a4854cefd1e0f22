#pragma once

#include <memory>
#include <mutex>
#include <vector>

#include "links/CNxNoticeSource.h"

class CSimNoticeSource;

// Fans the simulated bus's arrival and removal events out to every notice
// source made from it, in the order they happened. Sources may outlive the
// bus: each holds the hub.
class CSimNoticeHub : public std::enable_shared_from_this<CSimNoticeHub> {
public:
    void Post(const DeviceNotice& notice);
    // A new source that sees every event posted from now on; null when its descriptor cannot be made.
    std::unique_ptr<CNxNoticeSource> CreateSource();

private:
    friend class CSimNoticeSource;
    void Add(CSimNoticeSource* source);
    void Remove(CSimNoticeSource* source);

    std::mutex m_mutex;
    std::vector<CSimNoticeSource*> m_sources;
};
