#pragma once

#include <vector>

#include "links/DeviceNotice.h"

// Where the platform's arrival and removal events come from: a descriptor that
// turns readable when events wait, and the events, already in notice form.
class CNxNoticeSource {
public:
    virtual ~CNxNoticeSource() = default;
    virtual int Fd() const = 0;
    // The events waiting now; never blocks.
    virtual std::vector<DeviceNotice> ReadNotices() = 0;
};
