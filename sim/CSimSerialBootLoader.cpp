/*
 * Joins a serial line, a boot loader session and the thread that drives them. The thread repeats
 * the session's ListenOnce until the session is stopping, while the public methods forward to the
 * line or the session from the caller's thread.
 */
#include "sim/CSimSerialBootLoader.h"

#include <sys/prctl.h>
#include <utility>

namespace {

// Timer slack of the product's thread: it wakes for every byte on the line, and
// the default slack would make each answer late by tens of microseconds.
constexpr unsigned long kTimerSlackNanoseconds = 1;

}  // namespace

// m_session is built from m_line, so the header must keep m_line declared first. Without an open
// line no thread is started.
CSimSerialBootLoader::CSimSerialBootLoader(CSimBootLoaderOptions options) : m_session(m_line, std::move(options))
{
    if (m_line.IsOpen()) {
        m_thread = std::thread(&CSimSerialBootLoader::Run, this);
    }
}

CSimSerialBootLoader::~CSimSerialBootLoader()
{
    // The session is told to stop before the line wakes the thread, and the join comes before the
    // members they share are destroyed.
    m_session.Stop();
    m_line.Stop();
    if (m_thread.joinable()) {
        m_thread.join();
    }
}

std::string CSimSerialBootLoader::PortPath() const
{
    return m_line.SlavePath();
}

// Gives 0 once the cable is pulled, as the line then has no descriptor to query.
uint32_t CSimSerialBootLoader::HostBaudRate() const
{
    return m_line.HostBaudRate();
}

bool CSimSerialBootLoader::HostLineIsRaw8N1() const
{
    return m_line.HostLineIsRaw8N1();
}

std::vector<uint8_t> CSimSerialBootLoader::ApplicationFlash() const
{
    return m_session.ApplicationFlash();
}

std::vector<uint8_t> CSimSerialBootLoader::LoaderFlash() const
{
    return m_session.LoaderFlash();
}

uint64_t CSimSerialBootLoader::FlashSize(CSimSerialJobReport::Kind kind) const
{
    return m_session.FlashSize(kind);
}

std::string CSimSerialBootLoader::FlashDigest(CSimSerialJobReport::Kind kind) const
{
    return m_session.FlashDigest(kind);
}

uint32_t CSimSerialBootLoader::AnnouncedLength() const
{
    return m_session.AnnouncedLength();
}

int CSimSerialBootLoader::FramesReceived() const
{
    return m_session.FramesReceived();
}

int CSimSerialBootLoader::JobsCompleted() const
{
    return m_session.JobsCompleted();
}

bool CSimSerialBootLoader::WaitForJobs(int count, std::chrono::milliseconds limit) const
{
    return m_session.WaitForJobs(count, limit);
}

std::vector<uint8_t> CSimSerialBootLoader::HeardBytes() const
{
    return m_session.HeardBytes();
}

std::vector<CSimSerialJobReport> CSimSerialBootLoader::Jobs() const
{
    return m_session.Jobs();
}

void CSimSerialBootLoader::PullCable()
{
    m_line.PullCable();
}

std::vector<uint8_t> CSimSerialBootLoader::ExpectedFlash(const std::vector<uint8_t>& image)
{
    return CSimBootLoaderSession::ExpectedFlash(image);
}

void CSimSerialBootLoader::Run()
{
    // Timer slack belongs to the calling thread, so it is set here and not in the constructor.
    prctl(PR_SET_TIMERSLACK, kTimerSlackNanoseconds);
    while (!m_session.Stopping()) {
        // For the line, time_point::max() means no timeout: an idle wait ends on host activity or
        // a wake-up.
        m_session.ListenOnce(CSimSerialLine::Clock::time_point::max());
    }
}
