#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "sim/CSimBootLoaderOptions.h"
#include "sim/CSimFlashRegion.h"
#include "sim/CSimSerialLine.h"

// The serial boot loader's side of its conversations with a host, on a line
// that its owner holds and from a thread that its owner runs: the plain boot
// loader listens with ListenOnce, a product whose boot loader makes its own
// contact first hands over to RunDataPhase. The accessors are thread-safe.
class CSimBootLoaderSession {
public:
    using Clock = CSimSerialLine::Clock;
    using Step = CSimSerialFaults::Step;
    using JobKind = CSimSerialJobReport::Kind;

    static constexpr size_t kBlockSize = 256;
    static constexpr size_t kFrameSize = kBlockSize + 2;

    CSimBootLoaderSession(CSimSerialLine& line, CSimBootLoaderOptions options);
    CSimBootLoaderSession(const CSimBootLoaderSession&) = delete;
    CSimBootLoaderSession& operator=(const CSimBootLoaderSession&) = delete;

    // Ends the session's waits for good; the owner stops its line as well.
    void Stop() { m_stopping = true; }
    bool Stopping() const { return m_stopping; }

    const CSimBootLoaderOptions& Options() const { return m_options; }
    // Told of every byte the session hears, on the owner's thread. Set before the owner's thread starts.
    void SetHeardObserver(std::function<void(uint8_t)> observer) { m_heardObserver = std::move(observer); }

    // Listening at 9600: hears one byte until deadline and acts on it. A version
    // request is answered; an answered probe runs a whole job, after which the
    // product listens at 9600 again. True when a probe was answered.
    bool ListenOnce(Clock::time_point deadline);
    // A job of kind from the image length on, at the line's current rate.
    void RunDataPhase(JobKind kind);

    // The pieces a product's own steps are made of.
    std::optional<uint8_t> Hear(Clock::time_point deadline);
    std::optional<uint8_t> HearWithinIdleReset();
    // Up to count bytes at once, within the idle reset; 0 when the host fell quiet.
    size_t HearSomeWithinIdleReset(uint8_t* data, size_t count);
    // Hears (and ignores) whatever comes until the host leaves the line quiet.
    void StaySilent();
    // Busy for a while (the product hears but does not act); false when stopping.
    bool Busy(Clock::duration time);
    void Answer(uint8_t byte);
    void SendVersionText();
    bool Silent(Step step) const;
    bool Wrong(Step step) const;
    // Pulls the cable when step is the one it is pulled at; true when it was.
    bool PullCableAt(Step step);

    // The accepted blocks of the last job that wrote the region, when the
    // product kept them (CSimBootLoaderOptions::keptImageLimit); their size
    // and digest in any case.
    std::vector<uint8_t> ApplicationFlash() const;
    std::vector<uint8_t> LoaderFlash() const;
    uint64_t FlashSize(JobKind kind) const;
    std::string FlashDigest(JobKind kind) const;
    uint32_t AnnouncedLength() const;
    int FramesReceived() const;
    int JobsCompleted() const;
    bool WaitForJobs(int count, std::chrono::milliseconds limit) const;
    std::vector<uint8_t> HeardBytes() const;
    std::vector<CSimSerialJobReport> Jobs() const;

    // The rate a rate-switch code byte asks for, if it is one.
    static std::optional<uint32_t> RateOfCode(uint8_t code);

    // The flash a host leaves when it sends image: whole blocks, the last one
    // padded with what its 258-byte frame buffer still held from the block before.
    static std::vector<uint8_t> ExpectedFlash(const std::vector<uint8_t>& image);

private:
    // Logs the bytes heard and tells the observer of each.
    void NoteHeard(const uint8_t* data, size_t count);
    // One job from an answered probe until the product listens at 9600 again.
    void RunJob();
    CSimSerialJobReport BeginJob(JobKind kind);
    void RunLengthAndTransfer(CSimSerialJobReport& report);
    void RunTransfer(CSimSerialJobReport& report);
    void FinishLastBlock(CSimSerialJobReport& report);
    void EndJob(CSimSerialJobReport& report, bool completed, std::string outcome);
    CSimFlashRegion& Region(JobKind kind);
    const CSimFlashRegion& Region(JobKind kind) const;

    CSimSerialLine& m_line;
    const CSimBootLoaderOptions m_options;
    std::atomic<bool> m_stopping{false};
    std::function<void(uint8_t)> m_heardObserver;

    mutable std::mutex m_mutex;
    mutable std::condition_variable m_jobEnded;
    CSimFlashRegion m_applicationFlash;
    CSimFlashRegion m_loaderFlash;
    uint32_t m_announcedLength = 0;
    int m_framesReceived = 0;
    int m_jobsCompleted = 0;
    int m_jobsStarted = 0;
    std::vector<uint8_t> m_heard;
    bool m_heardFresh = true;  // the next byte heard at 9600 starts a new log
    std::vector<CSimSerialJobReport> m_jobs;
};
