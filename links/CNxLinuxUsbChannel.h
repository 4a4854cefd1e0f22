#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "links/CNxDeviceChannel.h"

struct libusb_context;
struct libusb_device_handle;
struct libusb_transfer;

// A claimed USB interface with one bulk endpoint each way, reached through
// libusb: Write is one bulk OUT transfer, Read one bulk IN transfer.
//
// Transfers are asynchronous and a thread of the channel's own runs libusb's
// events, so every wait is on a condition the channel controls: a limit ends
// it, and Abort from any thread ends it at once (the transfer is cancelled and
// its buffer, which is the channel's, never the caller's, is let go later).
// An IN transfer that outlives a Read that gave up on it stays in flight, and
// the bytes it brings go to the next Read: nothing is lost between the pieces
// of a long wait. A Read returns what one transfer brought, at most count
// bytes; IN transfers ask for whole packets, so a device that sends more than
// the caller asked for never overflows the transfer, and the surplus of that
// one transfer is dropped, as a report device drops what does not fit.
class CNxLinuxUsbChannel : public CNxDeviceChannel {
public:
    // Where the interface is: its device as usbfs numbers it, and its number.
    struct Address {
        int busNumber = 0;
        int deviceAddress = 0;
        int interfaceNumber = 0;
    };

    // Opens the device, detaches a kernel driver bound to the interface,
    // claims it and starts the event thread; null on any failure, with
    // everything it opened closed again and, when systemError is given, the
    // failure as an errno value there.
    static std::shared_ptr<CNxLinuxUsbChannel> Open(const Address& address, int* systemError = nullptr);

    ~CNxLinuxUsbChannel() override;
    CNxLinuxUsbChannel(const CNxLinuxUsbChannel&) = delete;
    CNxLinuxUsbChannel& operator=(const CNxLinuxUsbChannel&) = delete;

    int Write(const uint8_t* data, int count, Limit limit) override;
    std::optional<std::chrono::steady_clock::time_point> LastWriteCompleted() const override
    {
        return m_lastWriteCompleted;
    }
    int Read(uint8_t* data, int count, Limit limit) override;

    void Abort() override;
    bool Aborted() const override { return m_bAborted.load(); }
    bool Broken() const override { return m_bBroken.load(); }

    uint8_t InEndpoint() const { return m_nInEndpoint; }
    uint8_t OutEndpoint() const { return m_nOutEndpoint; }
    int InPacketSize() const { return m_nInPacketSize; }

private:
    using Clock = std::chrono::steady_clock;

    // One transfer object a direction, made once: one read and one write may
    // be in flight at the same time, never two of either.
    struct Transfer {
        libusb_transfer* transfer = nullptr;
        std::vector<uint8_t> buffer;
        bool inFlight = false;
        bool completed = false;           // done, and its outcome not yet taken
        Clock::time_point completedAt{};  // when libusb handed it back
    };

    CNxLinuxUsbChannel(libusb_context* context, libusb_device_handle* handle, int interfaceNumber, uint8_t inEndpoint,
                       uint8_t outEndpoint, int inPacketSize);

    static void OnTransferDone(libusb_transfer* transfer);
    void RunEvents();
    // Submits transfer for length bytes of its buffer; false (and the channel
    // marked broken when the device has gone) when libusb refuses it.
    bool SubmitLocked(Transfer& transfer, uint8_t endpoint, int length);
    // Waits with the lock held until the transfer completes, the deadline
    // passes or the channel is aborted; true when it completed.
    bool WaitLocked(std::unique_lock<std::mutex>& lock, Transfer& transfer, const Clock::time_point* deadline);
    // The outcome of a completed transfer: the bytes moved, 0 on failure.
    int TakeOutcomeLocked(Transfer& transfer);
    // Cancels what is in flight and waits, within a bound, for libusb to hand it back.
    void CancelAndDrain();

    libusb_context* const m_pContext;
    libusb_device_handle* const m_pHandle;
    const int m_nInterface;
    const uint8_t m_nInEndpoint;
    const uint8_t m_nOutEndpoint;
    const int m_nInPacketSize;

    std::atomic<bool> m_bAborted{false};
    std::atomic<bool> m_bBroken{false};
    std::atomic<bool> m_bStopEvents{false};

    std::mutex m_mutex;
    std::condition_variable m_changed;
    Transfer m_in;
    Transfer m_out;
    // Set and read by the writing thread alone.
    std::optional<Clock::time_point> m_lastWriteCompleted;
    std::thread m_eventThread;
};
