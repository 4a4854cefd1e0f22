#pragma once

#include <mutex>
#include <vector>

#include "links/CMsgHandler.h"

// The process-wide list of notice listeners, in the order they were added.
// Broadcast holds the list's lock, so a listener removing itself on another
// thread waits until the notice in progress has been delivered. A listener may
// add or remove listeners inside its own notice: one removed then is not
// called for the rest of that notice, one added then gets the next notice.
class CDeviceListenerList {
public:
    void Add(CMsgHandler* handler);
    // Takes away the first entry that holds handler; nothing when there is none.
    void Remove(CMsgHandler* handler);
    void Broadcast(const DeviceNotice& notice);

private:
    // Where a Broadcast in progress stands: the next entry and the end of the
    // entries it was started with. Remove moves both past the entry it takes.
    struct Walk {
        size_t next;
        size_t end;
    };

    std::recursive_mutex m_lock;
    std::vector<CMsgHandler*> m_handlers;
    std::vector<Walk*> m_walks;  // nested broadcasts on the broadcasting thread
};

CDeviceListenerList& GetDeviceListenerList();
