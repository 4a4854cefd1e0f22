#pragma once

#include "links/DeviceNotice.h"

// Receiver of device notices. Engines and windows that follow arrivals and
// removals take it as a further base and add themselves to the listener list.
class CMsgHandler {
public:
    virtual ~CMsgHandler() = default;
    virtual void OnDeviceNotice(DeviceNotice notice) = 0;
};
