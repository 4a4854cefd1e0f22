/*
 * Keeps listener pointers and calls them in turn under one recursive lock, so a listener may call
 * back into the list from its own notice. Each running Broadcast publishes its position in
 * m_walks, and Remove corrects those positions.
 */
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
    if (found == m_handlers.end()) {
        return;
    }
    const size_t position = static_cast<size_t>(found - m_handlers.begin());
    m_handlers.erase(found);
    for (Walk* walk : m_walks) {
        // With next 2 and end 4, removing position 1 gives next 1 and end 3; removing position 2
        // leaves next alone and makes end 3.
        if (position < walk->next) {
            --walk->next;
        }
        if (position < walk->end) {
            --walk->end;
        }
    }
}

void CDeviceListenerList::Broadcast(const DeviceNotice& notice)
{
    std::lock_guard<std::recursive_mutex> lock(m_lock);
    Walk walk{0, m_handlers.size()};
    m_walks.push_back(&walk);
    // The walk leaves the list of walks however the notice ends.
    struct WalkScope {
        std::vector<Walk*>& walks;
        ~WalkScope() { walks.pop_back(); }
    } scope{m_walks};
    while (walk.next < walk.end) {
        // Moved on before the call, so a listener that removes itself counts as passed and its
        // successor is not skipped.
        CMsgHandler* handler = m_handlers[walk.next++];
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
