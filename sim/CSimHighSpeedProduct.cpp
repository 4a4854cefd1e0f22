/*
 * Runs each download as a state machine driven by the host's bulk OUT writes. AcceptBulkOut
 * decides whether a write crosses and when, TakeBytes splits it between header and image, and
 * StartJob, FinishImage and EndJob open the job, store the flash and file the report. The private
 * helpers expect m_mutex to be held already by Connect or AcceptBulkOut. The link is called under
 * that mutex too, so it must not call a locking method of the product from the same thread.
 */
#include "sim/CSimHighSpeedProduct.h"

#include <algorithm>

namespace {

uint32_t LittleEndian32(const uint8_t* bytes)
{
    return static_cast<uint32_t>(bytes[0]) | static_cast<uint32_t>(bytes[1]) << 8 |
           static_cast<uint32_t>(bytes[2]) << 16 | static_cast<uint32_t>(bytes[3]) << 24;
}

}  // namespace

CSimHighSpeedProduct::CSimHighSpeedProduct(CSimHighSpeedOptions options) : m_options(std::move(options))
{
}

// A job still open is reported as "power lost" even when the new link is not null. Flash, reports
// and both write counters survive, so fault numbers keep counting across reconnections.
void CSimHighSpeedProduct::Connect(CSimHighSpeedLink* link)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    if (m_jobOpen) {
        EndJob(false, "power lost");
    }
    m_link = link;
    m_phase = Phase::Header;
    m_header.clear();
    m_stalled = false;
    m_bulkFree = {};
}

std::optional<CSimHighSpeedProduct::Clock::time_point> CSimHighSpeedProduct::AcceptBulkOut(
    const uint8_t* data, size_t size, std::optional<Clock::time_point> issued)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    if (m_link == nullptr || m_stalled) {
        return std::nullopt;
    }
    // A write that a fault swallows uses up its number; one refused above, for want of a link or
    // after a stall, does not.
    const int number = ++m_writesOffered;
    const CSimHighSpeedFaults& faults = m_options.faults;
    if (faults.pullCableAtWrite == number) {
        if (m_jobOpen) {
            EndJob(false, "cable pulled");
        }
        CSimHighSpeedLink* link = m_link;
        m_link = nullptr;
        link->Leave();
        return std::nullopt;
    }
    // Because the test is >= and Connect does not reset the count, a product plugged in again
    // after a stall stalls at its next write.
    if (faults.stallAtWrite != 0 && number >= faults.stallAtWrite) {
        m_stalled = true;
        return std::nullopt;
    }
    const Clock::time_point now = issued.value_or(Clock::now());
    // The rest is negative when the host issued this write before the last one had crossed: issued
    // 2 ms early, it records -2 ms. The first image bytes have no earlier image write to measure
    // from.
    if (m_phase == Phase::Data && m_job.received > 0) {
        m_job.shortestRest = std::min(m_job.shortestRest, now - m_bulkFree);
    }
    Clock::duration crossing{0};
    if (m_options.bulkBytesPerSecond > 0) {
        crossing = std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(
            static_cast<double>(size) / static_cast<double>(m_options.bulkBytesPerSecond)));
    }
    // Writes queue on the endpoint. One issued at 1.0 ms while it is busy until 1.3 ms, with 0.5
    // ms to cross, is done at 1.8 ms. A rate of 0 makes crossing instantaneous.
    const Clock::time_point crossed = std::max(now, m_bulkFree) + crossing;
    m_bulkFree = crossed;
    ++m_writes;
    TakeBytes(data, size, crossed);
    return crossed;
}

// The header may arrive in pieces or share a write with image bytes: a 20-byte write on an empty
// header gives 8 bytes to the header and 12 to the image.
void CSimHighSpeedProduct::TakeBytes(const uint8_t* data, size_t size, Clock::time_point crossed)
{
    size_t offset = 0;
    if (m_phase == Phase::Done) {
        // Past the verdict: a new header starts another job.
        m_phase = Phase::Header;
        m_header.clear();
    }
    if (m_phase == Phase::Header) {
        const size_t taken = std::min(size, kHeaderSize - m_header.size());
        m_header.insert(m_header.end(), data, data + taken);
        offset = taken;
        if (m_header.size() < kHeaderSize) {
            return;
        }
        StartJob(crossed);
    }
    if (m_phase != Phase::Data || offset >= size) {
        return;
    }
    // Capping at what is still wanted keeps the subtraction from wrapping and lets the equality
    // test below be met exactly. With 100 bytes announced and 90 received, a 64-byte write adds 10
    // and the other 54 are dropped.
    const uint64_t wanted = m_job.announcedLength - m_job.received;
    const size_t taken = static_cast<size_t>(std::min<uint64_t>(size - offset, wanted));
    m_jobDigest.Add(data + offset, taken);
    m_job.received += taken;
    if (m_bKeepImage) {
        m_job.image.insert(m_job.image.end(), data + offset, data + offset + taken);
        // Records what the host sent, surplus included, so these sizes can add up to more than the
        // image.
        m_job.writeSizes.push_back(static_cast<int>(size - offset));
    }
    if (m_job.received == m_job.announcedLength) {
        FinishImage(crossed);
    }
}

void CSimHighSpeedProduct::StartJob(Clock::time_point crossed)
{
    if (m_jobOpen) {
        EndJob(false, "abandoned");
    }
    m_jobOpen = true;
    m_job = {};
    m_job.number = ++m_jobsStarted;
    m_job.header = m_header;
    m_job.announcedLength = LittleEndian32(m_header.data());
    // Above the limit only the count and digest follow the image, so a large announced length
    // reserves no memory.
    m_bKeepImage = m_job.announcedLength <= m_options.keptImageLimit;
    m_jobDigest.Reset();
    if (m_bKeepImage) {
        m_job.image.reserve(m_job.announcedLength);
    }
    m_phase = Phase::Data;
    if (!m_options.faults.silentAfterHeader) {
        std::vector<uint8_t> reply(m_options.versionText.begin(), m_options.versionText.end());
        if (m_options.versionEndsWithNul) {
            reply.push_back(0x00);
        }
        m_link->SendBulkIn(reply, crossed + m_options.versionDelay);
    }
    if (m_job.announcedLength == 0) {
        // Nothing to receive: the product goes straight to its verdict.
        FinishImage(crossed);
    }
}

// Copies size, image and digest before EndJob moves m_job away. When the image was not kept,
// m_flash becomes empty although the size and digest are set. A verdict withheld by a fault still
// leaves the job completed.
void CSimHighSpeedProduct::FinishImage(Clock::time_point crossed)
{
    m_phase = Phase::Done;
    m_flash = m_job.image;
    m_nFlashSize = m_job.received;
    m_strFlashDigest = m_jobDigest.Hex();
    const CSimHighSpeedFaults& faults = m_options.faults;
    if (!faults.silentAfterHeader && !faults.noVerdict) {
        m_link->SendBulkIn(m_options.verdict, crossed + m_options.burnTime + faults.verdictLateBy);
    }
    EndJob(true, "ok");
}

// For a job cut short, the digest covers just the bytes received so far.
void CSimHighSpeedProduct::EndJob(bool completed, const std::string& outcome)
{
    m_job.completed = completed;
    m_job.outcome = outcome;
    m_job.digest = m_jobDigest.Hex();
    // Nothing reads the job in progress once it has ended: the report takes its image.
    m_jobs.push_back(std::move(m_job));
    m_job = {};
    m_jobOpen = false;
    m_jobEnded.notify_all();
}

std::vector<uint8_t> CSimHighSpeedProduct::Flash() const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_flash;
}

uint64_t CSimHighSpeedProduct::FlashSize() const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_nFlashSize;
}

std::string CSimHighSpeedProduct::FlashDigest() const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_strFlashDigest;
}

std::vector<CSimHighSpeedJobReport> CSimHighSpeedProduct::Jobs() const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_jobs;
}

bool CSimHighSpeedProduct::WaitForJobs(int count, std::chrono::milliseconds limit) const
{
    std::unique_lock<std::mutex> lock(m_mutex);
    return m_jobEnded.wait_for(lock, limit, [&] { return static_cast<int>(m_jobs.size()) >= count; });
}

int CSimHighSpeedProduct::Writes() const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_writes;
}
