#include "links/CDeviceListenerList.h"

#include <algorithm>

void CDeviceListenerList::Add(CMsgHandler* handler)
{
    std::lock_guard<std::recursive_mutex> lock(m_lock);
    m_handlers.push_back(handler);
}

void CDeviceListenerList::Remove(CMsgHandler* handler)
{
    std::lock_guard<std::recursive_mutex> lock(m_lock);
    const auto found = std::find(m_handlers.begin(), m_handlers.end(), handler);
    if (found != m_handlers.end()) {
        m_handlers.erase(found);
    }
}

void CDeviceListenerList::Broadcast(const DeviceNotice& notice)
{
    std::lock_guard<std::recursive_mutex> lock(m_lock);
    const std::vector<CMsgHandler*> handlers = m_handlers;
    for (CMsgHandler* handler : handlers) {
        if (handler != nullptr) {
            handler->OnDeviceNotice(notice);
        }
    }
}

CDeviceListenerList& GetDeviceListenerList()
{
    static CDeviceListenerList list;
    return list;
}
