#include "cli/CCliEventLog.h"

#include "jobs/CJobRecord.h"

bool CCliEventLog::Open(const std::string& path)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    m_file.open(path, std::ios::out | std::ios::app | std::ios::binary);
    return m_file.is_open();
}

void CCliEventLog::Write(nlohmann::json event)
{
    event["time"] = CJobRecord::NowUtc();
    // A version text from the product may hold any byte: such bytes become U+FFFD.
    const std::string line = event.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace) + "\n";
    std::lock_guard<std::mutex> lock(m_mutex);
    if (m_file.is_open()) {
        // One write a line, flushed, so that lines of programs sharing the file stay whole.
        m_file.write(line.data(), static_cast<std::streamsize>(line.size()));
        m_file.flush();
    }
}
