#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "sim/CSimFlashDigest.h"
#include "sim/CSimHighSpeedLink.h"
#include "sim/CSimHighSpeedOptions.h"

// The product's high-speed side, played from the device: it takes the 8-byte
// header with the image length, answers its version text, takes the image at
// the pace of its bulk endpoint, burns it and sends its 8-byte verdict. It
// knows nothing of how it is attached: an adapter hands it the host's bulk OUT
// transfers and gives it a CSimHighSpeedLink for its bulk IN transfers.
//
// The product has no thread: every answer is timed from the moment the
// transfer it answers crossed, and handed to the link with that arrival time.
// Every public operation is thread-safe.
class CSimHighSpeedProduct {
public:
    using Clock = std::chrono::steady_clock;

    static constexpr size_t kHeaderSize = 8;

    explicit CSimHighSpeedProduct(CSimHighSpeedOptions options = {});
    CSimHighSpeedProduct(const CSimHighSpeedProduct&) = delete;
    CSimHighSpeedProduct& operator=(const CSimHighSpeedProduct&) = delete;

    // Plugs the product in through link, or with null unplugs it: it loses
    // power and forgets the job in progress.
    void Connect(CSimHighSpeedLink* link);

    const CSimHighSpeedOptions& Options() const { return m_options; }

    // One bulk OUT transfer from the host. Returns when it has crossed (the
    // host's write completes then), or nothing when the endpoint does not take
    // it (a stalled endpoint, a pulled cable, a product without power).
    // The transfer starts crossing when the host issued it (issued), or now.
    std::optional<Clock::time_point> AcceptBulkOut(const uint8_t* data, size_t size,
                                                   std::optional<Clock::time_point> issued = std::nullopt);

    // The image of the last job that completed, when the product kept it
    // (CSimHighSpeedOptions::keptImageLimit); its size and digest in any case.
    std::vector<uint8_t> Flash() const;
    uint64_t FlashSize() const;
    std::string FlashDigest() const;
    std::vector<CSimHighSpeedJobReport> Jobs() const;
    // Waits until count jobs have ended, however they ended.
    bool WaitForJobs(int count, std::chrono::milliseconds limit) const;
    // Bulk OUT transfers that crossed since construction, the headers included.
    int Writes() const;

private:
    enum class Phase { Header, Data, Done };

    void TakeBytes(const uint8_t* data, size_t size, Clock::time_point crossed);
    void StartJob(Clock::time_point crossed);
    void FinishImage(Clock::time_point crossed);
    void EndJob(bool completed, const std::string& outcome);

    const CSimHighSpeedOptions m_options;

    mutable std::mutex m_mutex;
    mutable std::condition_variable m_jobEnded;
    CSimHighSpeedLink* m_link = nullptr;
    Clock::time_point m_bulkFree{};
    int m_writes = 0;
    int m_writesOffered = 0;  // counts for the faults: every write the host started
    bool m_stalled = false;

    Phase m_phase = Phase::Header;
    std::vector<uint8_t> m_header;
    bool m_jobOpen = false;
    CSimHighSpeedJobReport m_job;
    int m_jobsStarted = 0;
    std::vector<CSimHighSpeedJobReport> m_jobs;
    bool m_bKeepImage = false;  // the job in progress is small enough to keep
    CSimFlashDigest m_jobDigest;
    std::vector<uint8_t> m_flash;
    uint64_t m_nFlashSize = 0;
    std::string m_strFlashDigest;
};
