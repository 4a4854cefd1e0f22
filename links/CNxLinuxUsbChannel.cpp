/*
 * Carries bytes over the two bulk endpoints of a claimed USB interface, using asynchronous libusb
 * transfers behind blocking calls. Open finds the device, claims the interface and starts an event
 * thread, which runs the completion callback. Read and Write each submit one transfer and sleep on
 * a condition variable until the callback, an abort, a lost device or the deadline wakes them. One
 * mutex guards the state of both transfers. A read that runs out of time leaves its transfer
 * pending for the next read, while a write that does so cancels its own.
 */
#include "links/CNxLinuxUsbChannel.h"

#include <libusb.h>
#include <sys/time.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

namespace {

// How long one turn of the event thread may wait for libusb's events; a stop
// interrupts it at once, so this only bounds a wait that nothing ends.
constexpr std::chrono::milliseconds kEventTurn{100};
// How long a cancelled transfer may take to come back from the kernel before
// the channel gives up waiting for it.
constexpr std::chrono::milliseconds kCancelLimit{1000};
// The interface's first alternate setting is the one in force after a claim.
constexpr int kDefaultAlternateSetting = 0;
// A full-speed bulk packet, for a device whose descriptor gives no size.
constexpr int kFallbackPacketSize = 64;

bool IsBulk(const libusb_endpoint_descriptor& endpoint)
{
    return (endpoint.bmAttributes & LIBUSB_TRANSFER_TYPE_MASK) == LIBUSB_TRANSFER_TYPE_BULK;
}

bool IsIn(const libusb_endpoint_descriptor& endpoint)
{
    return (endpoint.bEndpointAddress & LIBUSB_ENDPOINT_DIR_MASK) == LIBUSB_ENDPOINT_IN;
}

// found needs both directions; with one endpoint missing the interface cannot serve as a channel.
struct BulkEndpoints {
    uint8_t in = 0;
    uint8_t out = 0;
    int inPacketSize = 0;
    bool found = false;
};

// The first bulk endpoint each way of the interface's default setting.
BulkEndpoints FindBulkEndpoints(libusb_device* device, int interfaceNumber)
{
    BulkEndpoints endpoints;
    libusb_config_descriptor* config = nullptr;
    if (libusb_get_active_config_descriptor(device, &config) != LIBUSB_SUCCESS || config == nullptr) {
        return endpoints;
    }
    bool haveIn = false;
    bool haveOut = false;
    // The position in the array need not equal the interface number, so the descriptor's own
    // number is compared.
    for (int index = 0; index < config->bNumInterfaces; ++index) {
        const libusb_interface& usbInterface = config->interface[index];
        for (int setting = 0; setting < usbInterface.num_altsetting; ++setting) {
            const libusb_interface_descriptor& descriptor = usbInterface.altsetting[setting];
            if (descriptor.bInterfaceNumber != interfaceNumber ||
                descriptor.bAlternateSetting != kDefaultAlternateSetting) {
                continue;
            }
            for (int e = 0; e < descriptor.bNumEndpoints; ++e) {
                const libusb_endpoint_descriptor& endpoint = descriptor.endpoint[e];
                if (!IsBulk(endpoint)) {
                    continue;
                }
                if (IsIn(endpoint) && !haveIn) {
                    endpoints.in = endpoint.bEndpointAddress;
                    // The low eleven bits hold the packet size and the bits above them have other
                    // uses. A value of 0x0200 gives 512.
                    endpoints.inPacketSize = endpoint.wMaxPacketSize & 0x7FF;
                    haveIn = true;
                } else if (!IsIn(endpoint) && !haveOut) {
                    endpoints.out = endpoint.bEndpointAddress;
                    haveOut = true;
                }
            }
        }
    }
    libusb_free_config_descriptor(config);
    endpoints.found = haveIn && haveOut;
    if (endpoints.inPacketSize <= 0) {
        endpoints.inPacketSize = kFallbackPacketSize;
    }
    return endpoints;
}

// The errno value that says what a libusb failure means to the operator.
int SystemErrorOf(int libusbError)
{
    switch (libusbError) {
    case LIBUSB_ERROR_ACCESS:
        return EACCES;
    case LIBUSB_ERROR_BUSY:
        return EBUSY;
    case LIBUSB_ERROR_NO_DEVICE:
    case LIBUSB_ERROR_NOT_FOUND:
        return ENODEV;
    case LIBUSB_ERROR_NO_MEM:
        return ENOMEM;
    default:
        return EIO;
    }
}

// Gives an open handle, or null with the libusb error in result. endpoints is filled in before the
// open, so a device without a usable pair is refused without being opened.
libusb_device_handle* OpenByAddress(libusb_context* context, int busNumber, int deviceAddress, BulkEndpoints& endpoints,
                                    int interfaceNumber, int& result)
{
    libusb_device** devices = nullptr;
    const ssize_t count = libusb_get_device_list(context, &devices);
    if (count < 0) {
        result = static_cast<int>(count);
        return nullptr;
    }
    libusb_device_handle* handle = nullptr;
    // Stands when the loop meets no device with this bus number and address.
    result = LIBUSB_ERROR_NO_DEVICE;
    for (ssize_t index = 0; index < count; ++index) {
        libusb_device* device = devices[index];
        if (libusb_get_bus_number(device) != busNumber || libusb_get_device_address(device) != deviceAddress) {
            continue;
        }
        endpoints = FindBulkEndpoints(device, interfaceNumber);
        result = endpoints.found ? libusb_open(device, &handle) : LIBUSB_ERROR_NOT_FOUND;
        if (result != LIBUSB_SUCCESS) {
            handle = nullptr;
        }
        break;
    }
    // Drops the list's references too. An opened handle holds its own reference, so its device
    // outlives the list.
    libusb_free_device_list(devices, 1);
    return handle;
}

bool IsDeviceGone(int status)
{
    return status == LIBUSB_TRANSFER_NO_DEVICE;
}

}  // namespace

// Each failure undoes the steps before it in reverse order: close the handle, then leave the
// context. Once the channel object exists, its destructor takes over both.
std::shared_ptr<CNxLinuxUsbChannel> CNxLinuxUsbChannel::Open(const Address& address, int* systemError)
{
    const auto failed = [systemError](int libusbError) {
        if (systemError != nullptr) {
            *systemError = SystemErrorOf(libusbError);
        }
        return nullptr;
    };
    // A context of its own keeps this channel's event handling apart from other users of libusb in
    // the process.
    libusb_context* context = nullptr;
    const int initResult = libusb_init(&context);
    if (initResult != LIBUSB_SUCCESS) {
        return failed(initResult);
    }
    BulkEndpoints endpoints;
    int openResult = LIBUSB_SUCCESS;
    libusb_device_handle* handle = OpenByAddress(context, address.busNumber, address.deviceAddress, endpoints,
                                                 address.interfaceNumber, openResult);
    if (handle == nullptr) {
        libusb_exit(context);
        return failed(openResult);
    }
    // A driver the system bound to the interface gives way while the claim
    // lasts; platforms without the feature bind none.
    libusb_set_auto_detach_kernel_driver(handle, 1);
    const int claimResult = libusb_claim_interface(handle, address.interfaceNumber);
    if (claimResult != LIBUSB_SUCCESS) {
        libusb_close(handle);
        libusb_exit(context);
        return failed(claimResult);
    }
    std::shared_ptr<CNxLinuxUsbChannel> channel(new CNxLinuxUsbChannel(
        context, handle, address.interfaceNumber, endpoints.in, endpoints.out, endpoints.inPacketSize));
    if (channel->m_in.transfer == nullptr || channel->m_out.transfer == nullptr) {
        return failed(LIBUSB_ERROR_NO_MEM);  // the destructor releases what was made
    }
    // Started last, when both transfers exist. The thread works on a plain pointer, which stays
    // valid because the destructor joins it before the members go.
    channel->m_eventThread = std::thread(&CNxLinuxUsbChannel::RunEvents, channel.get());
    return channel;
}

CNxLinuxUsbChannel::CNxLinuxUsbChannel(libusb_context* context, libusb_device_handle* handle, int interfaceNumber,
                                       uint8_t inEndpoint, uint8_t outEndpoint, int inPacketSize)
    : m_pContext(context),
      m_pHandle(handle),
      m_nInterface(interfaceNumber),
      m_nInEndpoint(inEndpoint),
      m_nOutEndpoint(outEndpoint),
      m_nInPacketSize(inPacketSize)
{
    // Zero isochronous packets, as bulk transfers use none. A failed allocation leaves null, which
    // Open checks.
    m_in.transfer = libusb_alloc_transfer(0);
    m_out.transfer = libusb_alloc_transfer(0);
}

// The order matters: cancel and drain while events are still handled, release the interface, stop
// the thread, close the handle, free the transfers, and leave the context last. Without a running
// thread nothing was ever submitted, so there is nothing to drain.
CNxLinuxUsbChannel::~CNxLinuxUsbChannel()
{
    m_bAborted.store(true);
    // The event thread hands back what was cancelled, so it stops only after.
    if (m_eventThread.joinable()) {
        CancelAndDrain();
    }
    libusb_release_interface(m_pHandle, m_nInterface);
    if (m_eventThread.joinable()) {
        // The flag goes up before the interrupt, so the woken loop sees it and ends instead of
        // starting another turn.
        m_bStopEvents.store(true);
        libusb_interrupt_event_handler(m_pContext);
        m_eventThread.join();
    }
    libusb_close(m_pHandle);
    // A transfer the kernel never gave back stays allocated: freeing memory
    // libusb may still write into would be worse than keeping it.
    for (Transfer* transfer : {&m_in, &m_out}) {
        if (transfer->transfer != nullptr && !transfer->inFlight) {
            libusb_free_transfer(transfer->transfer);
        }
    }
    libusb_exit(m_pContext);
}

void CNxLinuxUsbChannel::RunEvents()
{
    while (!m_bStopEvents.load()) {
        timeval turn{};
        // The turn of 100 ms becomes 100000 microseconds. It fits tv_usec alone because it is
        // below one second.
        turn.tv_usec = static_cast<suseconds_t>(std::chrono::microseconds(kEventTurn).count());
        const int result = libusb_handle_events_timeout_completed(m_pContext, &turn, nullptr);
        if (result == LIBUSB_ERROR_NO_DEVICE) {
            m_bBroken.store(true);
            // Taking the mutex after setting the flag closes a gap: a waiter has either seen the
            // flag or is already asleep when the notice comes.
            std::lock_guard<std::mutex> lock(m_mutex);
            m_changed.notify_all();
        }
    }
}

// Runs on the event thread, from inside libusb's event handling. It records the end of the
// transfer whatever its status; TakeOutcomeLocked judges the status later, on the caller's thread.
void CNxLinuxUsbChannel::OnTransferDone(libusb_transfer* transfer)
{
    auto* channel = static_cast<CNxLinuxUsbChannel*>(transfer->user_data);
    std::lock_guard<std::mutex> lock(channel->m_mutex);
    Transfer& done = transfer == channel->m_in.transfer ? channel->m_in : channel->m_out;
    done.inFlight = false;
    done.completed = true;
    done.completedAt = Clock::now();
    if (IsDeviceGone(transfer->status)) {
        channel->m_bBroken.store(true);
    }
    channel->m_changed.notify_all();
}

// The caller holds m_mutex and the transfer must not be in flight, since its fields are filled in
// anew. False means nothing was submitted.
bool CNxLinuxUsbChannel::SubmitLocked(Transfer& transfer, uint8_t endpoint, int length)
{
    // The final 0 turns off libusb's own timeout; deadlines are kept by WaitLocked.
    libusb_fill_bulk_transfer(transfer.transfer, m_pHandle, endpoint, transfer.buffer.data(), length,
                              &CNxLinuxUsbChannel::OnTransferDone, this, 0);
    const int result = libusb_submit_transfer(transfer.transfer);
    if (result != LIBUSB_SUCCESS) {
        if (result == LIBUSB_ERROR_NO_DEVICE) {
            m_bBroken.store(true);
        }
        return false;
    }
    // Setting this after the submission is sound because the callback needs the mutex held here,
    // so it cannot clear the flag first.
    transfer.inFlight = true;
    transfer.completed = false;
    return true;
}

// Sleeps until the transfer completes, the channel is aborted or broken, or the deadline passes; a
// null deadline waits without limit. A completion still counts on a broken channel, so data that
// arrived before the loss can be taken, but an abort overrides it.
bool CNxLinuxUsbChannel::WaitLocked(std::unique_lock<std::mutex>& lock, Transfer& transfer,
                                    const Clock::time_point* deadline)
{
    const auto settled = [&] { return transfer.completed || m_bAborted.load() || m_bBroken.load(); };
    if (deadline != nullptr) {
        m_changed.wait_until(lock, *deadline, settled);
    } else {
        m_changed.wait(lock, settled);
    }
    return transfer.completed && !m_bAborted.load();
}

// Consumes the completion, so it can be taken once. A cancelled transfer still reports the bytes
// it moved: 512 of 2048 sent before the cancellation gives 512. Other failures, such as a stall,
// count as 0.
int CNxLinuxUsbChannel::TakeOutcomeLocked(Transfer& transfer)
{
    transfer.completed = false;
    const libusb_transfer* done = transfer.transfer;
    if (done->status == LIBUSB_TRANSFER_COMPLETED || done->status == LIBUSB_TRANSFER_TIMED_OUT ||
        done->status == LIBUSB_TRANSFER_CANCELLED) {
        return done->actual_length;
    }
    return 0;
}

// Returns the number of bytes that went out, which may be below count, or 0 on an abort, a lost
// device or a failed submission.
int CNxLinuxUsbChannel::Write(const uint8_t* data, int count, Limit limit)
{
    if (count <= 0 || m_bAborted.load() || m_bBroken.load()) {
        return 0;
    }
    // One deadline covers the wait for an earlier transfer and this one. With a limit of 50 ms, 30
    // ms spent on the first leaves 20 ms for the second.
    const Clock::time_point deadline = limit ? Clock::now() + *limit : Clock::time_point::max();
    // Only this write's completion may be told after it: none when it does not complete.
    m_lastWriteCompleted.reset();
    std::unique_lock<std::mutex> lock(m_mutex);
    // A write that gave up waits here for its own cancellation to come back first.
    if (m_out.inFlight && !WaitLocked(lock, m_out, limit ? &deadline : nullptr)) {
        return 0;
    }
    // Discards the late completion of an earlier write, which would otherwise pass for this one's.
    m_out.completed = false;
    if (m_out.buffer.size() < static_cast<size_t>(count)) {
        m_out.buffer.resize(static_cast<size_t>(count));
    }
    // The transfer works on the channel's own copy, so the caller's buffer is free even if the
    // transfer outlives this call. Resizing is possible here because nothing is in flight that
    // still uses the buffer.
    std::memcpy(m_out.buffer.data(), data, static_cast<size_t>(count));
    if (!SubmitLocked(m_out, m_nOutEndpoint, count)) {
        return 0;
    }
    if (WaitLocked(lock, m_out, limit ? &deadline : nullptr)) {
        const int written = TakeOutcomeLocked(m_out);
        m_lastWriteCompleted = m_out.completedAt;
        return written;
    }
    if (m_bAborted.load() || !m_out.inFlight) {
        return 0;
    }
    // Out of time: withdraw the transfer and report what of it went out.
    libusb_cancel_transfer(m_out.transfer);
    const Clock::time_point cancelDeadline = Clock::now() + kCancelLimit;
    // A cancellation is just a request; the byte count is final when the callback has run. The
    // mutex is released during this wait, which lets the callback in.
    m_changed.wait_until(lock, cancelDeadline, [&] { return m_out.completed || m_bAborted.load(); });
    if (!m_out.completed || m_bAborted.load()) {
        return 0;
    }
    m_lastWriteCompleted = m_out.completedAt;
    return TakeOutcomeLocked(m_out);
}

// Returns the bytes received, -1 when the time ran out with the transfer still pending, or 0 on an
// abort, a broken channel, a failed transfer or an empty one.
int CNxLinuxUsbChannel::Read(uint8_t* data, int count, Limit limit)
{
    if (count <= 0 || m_bAborted.load()) {
        return 0;
    }
    const Clock::time_point deadline = limit ? Clock::now() + *limit : Clock::time_point::max();
    std::unique_lock<std::mutex> lock(m_mutex);
    // Submits when no transfer is pending or waiting to be taken. Otherwise this call joins the
    // one an earlier read left behind, and a completed one is handed over even if the device has
    // gone since.
    if (!m_in.inFlight && !m_in.completed) {
        if (m_bBroken.load()) {
            return 0;
        }
        // Whole packets: a device that sends a full packet must find room for it.
        const int packets = (count + m_nInPacketSize - 1) / m_nInPacketSize;
        const int length = packets * m_nInPacketSize;
        if (m_in.buffer.size() < static_cast<size_t>(length)) {
            m_in.buffer.resize(static_cast<size_t>(length));
        }
        if (!SubmitLocked(m_in, m_nInEndpoint, length)) {
            return 0;
        }
    }
    if (!WaitLocked(lock, m_in, limit ? &deadline : nullptr)) {
        if (m_bAborted.load() || m_bBroken.load()) {
            return 0;
        }
        // Still in flight: what it brings is the next read's.
        return -1;
    }
    const int received = std::min(count, TakeOutcomeLocked(m_in));
    if (received > 0) {
        std::memcpy(data, m_in.buffer.data(), static_cast<size_t>(received));
    }
    return received;
}

// Ends waiting reads and writes from another thread. The flag stays set, so later calls return 0
// at once. The cancelled transfers come back through the event thread, which keeps running until
// destruction.
void CNxLinuxUsbChannel::Abort()
{
    // The flag first: a waiter woken below must find it set.
    m_bAborted.store(true);
    std::lock_guard<std::mutex> lock(m_mutex);
    for (Transfer* transfer : {&m_in, &m_out}) {
        if (transfer->inFlight) {
            libusb_cancel_transfer(transfer->transfer);
        }
    }
    m_changed.notify_all();
}

// Needs the event thread alive, as its callback clears inFlight. Cancelling a transfer that Abort
// already cancelled does no harm.
void CNxLinuxUsbChannel::CancelAndDrain()
{
    std::unique_lock<std::mutex> lock(m_mutex);
    for (Transfer* transfer : {&m_in, &m_out}) {
        if (transfer->inFlight) {
            libusb_cancel_transfer(transfer->transfer);
        }
    }
    // One limit covers both transfers. If it passes, inFlight stays set and tells the destructor
    // which transfer it must not free.
    m_changed.wait_for(lock, kCancelLimit, [this] { return !m_in.inFlight && !m_out.inFlight; });
}
