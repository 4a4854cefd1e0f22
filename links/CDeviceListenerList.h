#pragma once

#include <mutex>
#include <vector>

#include "links/CMsgHandler.h"

// The process-wide list of notice listeners, in the order they were added.
// Broadcast holds the list's lock, so a listener removing itself on another
// thread waits until the notice in progress has been delivered; the walk is
// over a copy, so a listener may add or remove inside its own notice.
class CDeviceListenerList {
public:
    void Add(CMsgHandler* handler);
    // Takes away the first entry that holds handler; nothing when there is none.
    void Remove(CMsgHandler* handler);
    void Broadcast(const DeviceNotice& notice);

private:
    std::recursive_mutex m_lock;
    std::vector<CMsgHandler*> m_handlers;
};

CDeviceListenerList& GetDeviceListenerList();
