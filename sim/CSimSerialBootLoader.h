#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "sim/CSimBootLoaderOptions.h"
#include "sim/CSimSerialLine.h"

// A product's serial boot loader on a line of its own, run by a thread of its
// own from construction to destruction. It listens at 9600 at power-up and
// after every job, however the job ended. The accessors are thread-safe.
class CSimSerialBootLoader {
public:
    explicit CSimSerialBootLoader(CSimBootLoaderOptions options = {});
    ~CSimSerialBootLoader();
    CSimSerialBootLoader(const CSimSerialBootLoader&) = delete;
    CSimSerialBootLoader& operator=(const CSimSerialBootLoader&) = delete;

    // The path a host opens as its serial port (empty if no line could be made).
    std::string PortPath() const;

    // The host's current line rate, and whether it has set its line raw 8N1.
    uint32_t HostBaudRate() const;
    bool HostLineIsRaw8N1() const;

    // The accepted blocks of the last job that wrote that region, in order.
    std::vector<uint8_t> ApplicationFlash() const;
    std::vector<uint8_t> LoaderFlash() const;
    // Of the last job that got as far as its image length.
    uint32_t AnnouncedLength() const;
    // Frames of the last job, accepted or not.
    int FramesReceived() const;
    // Jobs that went through to their final answer, since power-up.
    int JobsCompleted() const;
    bool WaitForJobs(int count, std::chrono::milliseconds limit) const;
    // Every byte the product heard in the last job (as heard: garbled ones too),
    // from the first byte it heard while listening at 9600.
    std::vector<uint8_t> HeardBytes() const;
    // Reports of every job that got as far as choosing its flash region.
    std::vector<CSimSerialJobReport> Jobs() const;

    // Unplugs the product's cable now.
    void PullCable();

    // The flash a host leaves when it sends image: whole blocks, the last one
    // padded with what its 258-byte frame buffer still held from the block before.
    static std::vector<uint8_t> ExpectedFlash(const std::vector<uint8_t>& image);

    static constexpr size_t kBlockSize = 256;
    static constexpr size_t kFrameSize = kBlockSize + 2;

private:
    using Clock = CSimSerialLine::Clock;
    using Step = CSimSerialFaults::Step;

    void Run();
    // One job from an answered probe until the product listens at 9600 again.
    void RunJob();
    void RunTransfer(CSimSerialJobReport& report);
    void FinishLastBlock(CSimSerialJobReport& report);

    std::optional<uint8_t> Hear(Clock::time_point deadline);
    std::optional<uint8_t> HearWithinIdleReset();
    // Hears (and ignores) whatever comes until the host leaves the line quiet.
    void StaySilent();
    // Busy for a while (the product hears but does not act); false when stopping.
    bool Busy(Clock::duration time);
    void Answer(uint8_t byte);
    void SendVersionText();
    bool Silent(Step step) const;
    bool Wrong(Step step) const;
    void EndJob(CSimSerialJobReport& report, bool completed, std::string outcome);

    const CSimBootLoaderOptions m_options;
    CSimSerialLine m_line;
    std::atomic<bool> m_stopping{false};

    mutable std::mutex m_mutex;
    mutable std::condition_variable m_jobEnded;
    std::vector<uint8_t> m_applicationFlash;
    std::vector<uint8_t> m_loaderFlash;
    uint32_t m_announcedLength = 0;
    int m_framesReceived = 0;
    int m_jobsCompleted = 0;
    int m_jobsStarted = 0;
    std::vector<uint8_t> m_heard;
    bool m_heardFresh = true;  // the next byte heard at 9600 starts a new log
    std::vector<CSimSerialJobReport> m_jobs;

    std::thread m_thread;
};
