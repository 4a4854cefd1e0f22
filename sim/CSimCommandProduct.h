#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "engine/CNxProductWords.h"
#include "sim/CSimBootLoaderOptions.h"
#include "sim/CSimBootLoaderSession.h"
#include "sim/CSimHandshakeFaults.h"
#include "sim/CSimSerialLine.h"

// A product that runs its application on a serial line of its own and that a
// command sends into its serial boot loader; once its boot loader has written
// a whole image it restarts into the application. Each family's product says
// how its application and boot loader speak; this base runs them on a thread
// of its own, from the family's construction to its destruction. The
// accessors are thread-safe.
class CSimCommandProduct {
public:
    using Clock = CSimSerialLine::Clock;

    virtual ~CSimCommandProduct();
    CSimCommandProduct(const CSimCommandProduct&) = delete;
    CSimCommandProduct& operator=(const CSimCommandProduct&) = delete;

    // The path a host opens as its serial port (empty if no line could be made).
    std::string PortPath() const;
    uint32_t HostBaudRate() const;
    bool InBootLoader() const;
    // How often the application has restarted into its boot loader.
    int BootLoaderStarts() const;

    // Of the boot loader: the accepted blocks of the last job that wrote them,
    // the length of the last job that got as far, and its jobs.
    std::vector<uint8_t> ApplicationFlash() const;
    uint32_t AnnouncedLength() const;
    int FramesReceived() const;
    int JobsCompleted() const;
    bool WaitForJobs(int count, std::chrono::milliseconds limit) const;
    std::vector<CSimSerialJobReport> Jobs() const;

    // Every byte the product heard since power-up, as heard (garbled ones too).
    std::vector<uint8_t> HeardBytes() const;
    // What the product recognised and did, in order, each with the line rate
    // it was heard at: "probe at 38400", "boot entry 2 at 9600", ...
    std::vector<std::string> Events() const;

    // Unplugs the product's cable now.
    void PullCable();

    static std::vector<uint8_t> ExpectedFlash(const std::vector<uint8_t>& image);
    // The command-frame checksum: the two's complement of the byte sum, high byte first.
    static std::vector<uint8_t> WithChecksum(std::vector<uint8_t> frame);

protected:
    CSimCommandProduct(CSimBootLoaderOptions bootLoader, bool startInBootLoader, uint32_t applicationRate);

    // Every family's constructor calls Start last and its destructor calls Shutdown
    // first: the thread runs the family's own steps.
    void Start();
    void Shutdown();

    // The application, until it restarts into its boot loader (true) or the product stops (false).
    virtual bool RunApplication() = 0;
    // The boot loader, just restarted or listening again: true once it has written a whole image.
    virtual bool RunBootLoader(bool restarted) = 0;

    bool Stopping() const { return m_stopping; }
    std::optional<uint8_t> Hear(Clock::time_point deadline);
    // The bytes the host sent in one go: the first by deadline, each next one
    // close behind the one before. Empty at the deadline or once stopping.
    std::vector<uint8_t> HearBurst(Clock::time_point deadline);
    // The command frames in a burst, skipping the zero bytes that wake the
    // application; an incomplete tail is dropped.
    static std::vector<std::vector<uint8_t>> SplitFrames(const std::vector<uint8_t>& burst);
    // Busy for a while, hearing but ignoring the host; false when stopping.
    bool HearAndIgnore(Clock::duration time);
    bool Send(const std::vector<uint8_t>& bytes);
    // Whether a frame's checksum holds.
    static bool ChecksumHolds(const std::vector<uint8_t>& frame);
    // Notes what the product did, with the host's line rate.
    void Note(const std::string& what);
    // A plain serial boot loader: one conversation from the probe on; true when it wrote a whole image.
    bool ServePlainBootLoader();
    // The handshake words, each answered '1', then the rate code, echoed before
    // the product switches to its rate; a lone zero byte before the first word
    // is answered '2' when answersZeroProbe. True when the rate has been switched.
    bool RunHandshake(const CNxProductWords& words, const CSimHandshakeFaults& faults, bool answersZeroProbe);

    CSimSerialLine m_line;
    CSimBootLoaderSession m_bootLoader;
    uint32_t m_nApplicationRate;  // product thread only

private:
    void Run();
    void Log(uint8_t byte);

    const bool m_bStartInBootLoader;
    std::atomic<bool> m_stopping{false};
    std::atomic<bool> m_inBootLoader{false};
    std::atomic<int> m_bootLoaderStarts{0};

    mutable std::mutex m_mutex;
    std::vector<uint8_t> m_heard;
    std::vector<std::string> m_events;

    std::thread m_thread;
};
