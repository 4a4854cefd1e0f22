/*
 * Keeps the list of live sources and posts each notice to all of them under one lock, so every
 * source queues notices in the same order.
 */
#include "sim/CSimNoticeHub.h"

#include <algorithm>

#include "sim/CSimNoticeSource.h"

void CSimNoticeHub::Post(const DeviceNotice& notice)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    for (CSimNoticeSource* source : m_sources) {
        source->Post(notice);
    }
}

std::unique_ptr<CNxNoticeSource> CSimNoticeHub::CreateSource()
{
    // Throws std::bad_weak_ptr unless a shared_ptr owns the hub.
    return CSimNoticeSource::Create(shared_from_this());
}

void CSimNoticeHub::Add(CSimNoticeSource* source)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    m_sources.push_back(source);
}

void CSimNoticeHub::Remove(CSimNoticeSource* source)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    m_sources.erase(std::remove(m_sources.begin(), m_sources.end(), source), m_sources.end());
}
