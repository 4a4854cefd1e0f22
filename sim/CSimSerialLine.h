#pragma once

#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <mutex>
#include <optional>
#include <string>

// The product's end of a serial cable, played on a real pseudo-terminal: the
// host opens the slave path like any serial port, the product talks through
// the master. The line carries 10 bits a byte at the rate of whoever sends, so
// bytes reach either side no sooner than a real cable would deliver them, and a
// byte sent while host and product run at different rates arrives garbled.
//
// Receive, Send and Flush belong to the product's thread; SlavePath, the rate
// queries, PullCable and Stop may be called from any thread.
class CSimSerialLine {
public:
    using Clock = std::chrono::steady_clock;

    static constexpr uint32_t kPowerUpRate = 9600;
    static constexpr int kBitsPerByte = 10;  // start bit, 8 data bits, stop bit

    CSimSerialLine();
    ~CSimSerialLine();
    CSimSerialLine(const CSimSerialLine&) = delete;
    CSimSerialLine& operator=(const CSimSerialLine&) = delete;

    // False when the pseudo-terminal could not be created.
    bool IsOpen() const;
    std::string SlavePath() const;

    // The host's current line rate (0 once the cable is pulled), and whether
    // the host has set its line to raw 8N1.
    uint32_t HostBaudRate() const;
    bool HostLineIsRaw8N1() const;

    // What the product sends reaches the host this much later than the wire
    // would bring it (a bridge's latency timer); the wire keeps its pace.
    void SetDeliveryDelay(std::chrono::nanoseconds delay) { m_deliveryDelay = delay; }

    void SetProductRate(uint32_t rate);
    uint32_t ProductRate() const;

    // The next byte as the product hears it, at its arrival time; nullopt at
    // the deadline or once stopped. time_point::max() waits until stopped.
    std::optional<uint8_t> Receive(Clock::time_point deadline);
    // Up to count bytes as the product hears them, 0 at the deadline or once
    // stopped. It waits for the last of them that the host has sent so far and
    // then hands over every byte due, so a product taking a frame wakes once
    // for it rather than once a byte.
    size_t Receive(uint8_t* data, size_t count, Clock::time_point deadline);

    // Sends the bytes at the product's rate, each written to the host when its
    // last bit is on the wire. False once the cable is pulled or the line stopped.
    bool Send(const uint8_t* data, size_t count);
    bool Send(uint8_t byte) { return Send(&byte, 1); }

    // Drops every byte the product has not heard yet.
    void Flush();
    // Unplugs the cable: the host's open line hangs up and the slave path goes away.
    void PullCable();
    bool CablePulled() const;
    // Wakes any waiting Receive or Send for good, so the product's thread can end.
    void Stop();
    bool Stopped() const;

    // How the product hears (or the host receives) a byte sent at the wrong rate.
    static constexpr uint8_t Garble(uint8_t byte) { return static_cast<uint8_t>(byte ^ 0xA5); }
    // The time one byte takes on the wire at rate, rounded up to the nanosecond.
    static std::chrono::nanoseconds ByteTime(uint32_t rate);

private:
    struct PendingByte {
        uint8_t value;
        Clock::time_point arrival;
    };

    int MasterFd() const;
    // Reads whatever the host has written so far and schedules its arrival.
    void DrainMaster();
    // Waits until wake, the host writes, or the line is stopped; false once stopped.
    bool WaitOnce(Clock::time_point wake);
    // Waits precisely until a byte's slot: sleeps most of the way, spins the rest.
    bool WaitForSlot(Clock::time_point slot);
    // Spins (for no more than a short stretch) until the time; false once stopped.
    bool SpinUntil(Clock::time_point until);
    void NoteWoken(Clock::time_point due, Clock::time_point woken);
    void Wake();
    void CloseFds();

    mutable std::mutex m_mutex;  // guards the descriptors
    int m_masterFd = -1;
    int m_slaveFd = -1;          // the product's own hold on the slave: the line outlives the host's closes
    int m_wakeFd = -1;           // eventfd that interrupts a wait
    bool m_masterQuiet = false;  // the master reported a hang-up: leave it out of waits
    std::string m_strSlavePath;

    std::atomic<uint32_t> m_productRate{kPowerUpRate};
    std::atomic<std::chrono::nanoseconds> m_deliveryDelay{std::chrono::nanoseconds::zero()};
    std::atomic<bool> m_stopped{false};
    std::atomic<bool> m_pulled{false};

    // Product thread only.
    std::deque<PendingByte> m_incoming;
    Clock::time_point m_lastArrival{};
    Clock::time_point m_sendFree{};
    // When the event that last woke the product was due, and when the product
    // actually got it: a reply starts from the due time, not from the system's
    // wake-up latency.
    Clock::time_point m_lastDue{};
    Clock::time_point m_lastWoken{};
};
