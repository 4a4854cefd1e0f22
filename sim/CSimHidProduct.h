#pragma once

#include <array>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "sim/CSimFlashRegion.h"
#include "sim/CSimHidLink.h"
#include "sim/CSimHidProductOptions.h"

// The product's low-speed HID side, played from the device: its application
// and its boot loader under one HID identity, the restart between them, the
// data phase of both images and the version commands. It knows nothing of how
// it is attached: an adapter hands it the host's output reports and gives it a
// CSimHidLink for its input reports and for leaving and coming back.
//
// The product runs a thread of its own from construction to destruction. It
// paces reports as an interrupt endpoint would: each output report takes one
// report interval to cross, and each input report reaches the host one
// interval after the one before at the earliest. Replies are timed from the
// moment the report they answer crossed, not from when the thread got to it.
// Every public operation is thread-safe.
class CSimHidProduct {
public:
    using Clock = std::chrono::steady_clock;
    using Mode = CSimHidProductOptions::Mode;

    static constexpr size_t kOutputReportSize = 34;
    static constexpr size_t kPayloadSize = 32;
    static constexpr size_t kBlockSize = 256;
    static constexpr size_t kMaxTextSize = 30;

    explicit CSimHidProduct(CSimHidProductOptions options = {});
    ~CSimHidProduct();
    CSimHidProduct(const CSimHidProduct&) = delete;
    CSimHidProduct& operator=(const CSimHidProduct&) = delete;

    // Plugs the product in through link (it powers up in its power-up mode), or
    // with null unplugs it: it loses power and forgets the job in progress.
    void Connect(CSimHidLink* link);

    const CNxHidAttributes& Identity() const { return m_options.identity; }

    // An output report from the host. Returns when it has crossed: the host's
    // write completes then. A product that is not plugged in drops it.
    Clock::time_point AcceptOutputReport(const uint8_t* data, size_t size);

    Mode CurrentMode() const;
    // The image of the last job that completed in that region, when the
    // product kept it (CSimHidProductOptions::keptImageLimit); its size and
    // digest in any case.
    std::vector<uint8_t> ApplicationFlash() const;
    std::vector<uint8_t> LoaderFlash() const;
    uint64_t FlashSize(CSimHidJobReport::Kind kind) const;
    std::string FlashDigest(CSimHidJobReport::Kind kind) const;
    std::vector<CSimHidJobReport> Jobs() const;
    bool WaitForJobs(int count, std::chrono::milliseconds limit) const;
    // Reports that crossed each way since construction.
    int OutputReports() const;
    int InputReports() const;

    // The flash a correct host leaves: whole blocks, an application image
    // padded with 0xFF, a boot-loader image with the tail of the block before
    // (zeros for a single block).
    static std::vector<uint8_t> ExpectedApplicationFlash(const std::vector<uint8_t>& image);
    static std::vector<uint8_t> ExpectedLoaderFlash(const std::vector<uint8_t>& image);

private:
    using Step = CSimHidFaults::Step;
    using Lock = std::unique_lock<std::mutex>;

    enum class Phase { Idle, AppLength, AppData, LoaderLength, LoaderData };

    struct PendingReport {
        std::array<uint8_t, kOutputReportSize> bytes{};
        size_t size = 0;
        Clock::time_point crossed;
    };

    void Run();
    void Handle(Lock& lock, const PendingReport& report);
    void HandleCommand(Lock& lock, uint8_t command, Clock::time_point at);
    void HandleLength(Lock& lock, uint32_t length, Clock::time_point at);
    void HandleData(Lock& lock, const uint8_t* payload, Clock::time_point at);
    void FinishImage(Lock& lock, Clock::time_point at);
    // Leaves the bus at leaveAt and comes back restartDelay later in mode; false
    // when the product lost power or is being destroyed meanwhile.
    bool Restart(Lock& lock, Clock::time_point leaveAt, Mode mode);

    // Whether the product stays silent at step (from here on when it is the silenced one).
    bool Silenced(Step step);
    // Sends code (and text) no sooner than at unless step is silenced, with the
    // wrong code when step is the faulty one. Returns the report's arrival at
    // the host, or at when nothing was sent.
    Clock::time_point Answer(Step step, uint8_t code, Clock::time_point at, const std::string& text = {});
    Clock::time_point Send(uint8_t code, Clock::time_point at, const std::string& text);
    // Pulls the cable at time when step is the one it is pulled at; true when it was.
    bool PullCableAt(Lock& lock, Step step, Clock::time_point at);
    // Sleeps until time; false when the product lost power or is being destroyed meanwhile.
    bool SleepUntil(Lock& lock, Clock::time_point time);
    void StartJob(CSimHidJobReport::Kind kind, uint32_t length);
    void EndJob(bool completed, const std::string& outcome);
    void PowerUp();

    const CSimHidProductOptions m_options;

    mutable std::mutex m_mutex;
    std::condition_variable m_wake;
    mutable std::condition_variable m_jobEnded;
    bool m_stopping = false;
    CSimHidLink* m_link = nullptr;
    // Counts power-ups and power losses: a sequence that slept notices it was cut off.
    uint64_t m_powerEpoch = 0;
    std::deque<PendingReport> m_inbox;
    Clock::time_point m_outputFree{};
    Clock::time_point m_inputFree{};
    int m_outputReports = 0;
    int m_inputReports = 0;

    Mode m_mode;
    Phase m_phase = Phase::Idle;
    bool m_silent = false;
    int m_lostLeft = 0;
    bool m_jobOpen = false;
    CSimHidJobReport m_job;
    int m_jobsStarted = 0;
    std::vector<CSimHidJobReport> m_jobs;
    std::vector<CSimHidJobReport> m_endedJobs;  // not yet handed to onJobEnded
    CSimFlashRegion m_jobFlash;                 // what the job in progress has burnt
    CSimFlashRegion m_applicationFlash;
    CSimFlashRegion m_loaderFlash;

    std::thread m_thread;
};
