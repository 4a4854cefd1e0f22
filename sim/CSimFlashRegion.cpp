#include "sim/CSimFlashRegion.h"

#include <cstdio>
#include <utility>

namespace {

std::string PartPath(const std::string& file)
{
    return file + ".part";
}

}  // namespace

CSimFlashRegion::~CSimFlashRegion()
{
    Seal(false);
}

CSimFlashRegion::CSimFlashRegion(CSimFlashRegion&& other)
    : m_digest(other.m_digest),
      m_bKeeping(other.m_bKeeping),
      m_kept(std::move(other.m_kept)),
      m_strFile(std::move(other.m_strFile)),
      m_partFile(std::move(other.m_partFile))
{
    other.m_strFile.clear();
}

CSimFlashRegion& CSimFlashRegion::operator=(CSimFlashRegion&& other)
{
    if (this != &other) {
        Seal(false);
        m_digest = other.m_digest;
        m_bKeeping = other.m_bKeeping;
        m_kept = std::move(other.m_kept);
        m_strFile = std::move(other.m_strFile);
        m_partFile = std::move(other.m_partFile);
        other.m_strFile.clear();
    }
    return *this;
}

void CSimFlashRegion::Erase(uint64_t length, const Keeping& keeping)
{
    // A job cut off before it was sealed leaves no file behind.
    Seal(false);
    m_digest.Reset();
    m_bKeeping = length <= keeping.keptLimit;
    m_kept.clear();
    m_kept.shrink_to_fit();
    if (m_bKeeping) {
        m_kept.reserve(static_cast<size_t>(length));
    }
    m_strFile = keeping.file;
    if (!m_strFile.empty()) {
        m_partFile.open(PartPath(m_strFile), std::ios::binary | std::ios::trunc);
    }
}

void CSimFlashRegion::Burn(const uint8_t* data, size_t size)
{
    m_digest.Add(data, size);
    if (m_bKeeping) {
        m_kept.insert(m_kept.end(), data, data + size);
    }
    if (m_partFile.is_open()) {
        m_partFile.write(reinterpret_cast<const char*>(data), static_cast<std::streamsize>(size));
    }
}

bool CSimFlashRegion::Seal(bool completed)
{
    if (m_strFile.empty()) {
        return true;
    }
    const std::string part = PartPath(m_strFile);
    bool written = m_partFile.is_open() && m_partFile.good();
    if (m_partFile.is_open()) {
        m_partFile.close();
        written = written && !m_partFile.fail();
    }
    m_partFile.clear();
    if (completed && written && std::rename(part.c_str(), m_strFile.c_str()) == 0) {
        m_strFile.clear();
        return true;
    }
    std::remove(part.c_str());
    m_strFile.clear();
    return !completed;
}
