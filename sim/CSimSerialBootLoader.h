#pragma once

#include <chrono>
#include <cstdint>
#include <string>
#include <thread>
#include <vector>

#include "sim/CSimBootLoaderOptions.h"
#include "sim/CSimBootLoaderSession.h"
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

    // The accepted blocks of the last job that wrote that region, in order,
    // when the product kept them (CSimBootLoaderOptions::keptImageLimit); their
    // size and digest in any case.
    std::vector<uint8_t> ApplicationFlash() const;
    std::vector<uint8_t> LoaderFlash() const;
    uint64_t FlashSize(CSimSerialJobReport::Kind kind) const;
    std::string FlashDigest(CSimSerialJobReport::Kind kind) const;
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

    static constexpr size_t kBlockSize = CSimBootLoaderSession::kBlockSize;
    static constexpr size_t kFrameSize = CSimBootLoaderSession::kFrameSize;

private:
    void Run();

    CSimSerialLine m_line;
    CSimBootLoaderSession m_session;
    std::thread m_thread;
};
