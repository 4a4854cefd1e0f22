/*
 * Opens a device path and runs transfers over the channel it yields. m_channelMutex guards the
 * channel pointer, the path and the failure reason; each transfer takes its own shared copy of the
 * pointer and works without that lock, so Close can abort the channel while a transfer waits.
 * Derived ports vary this through OpenChannel, ReadLimit and WriteLimit. Write and Read return the
 * bytes moved, 0 on failure; ReadTimeout returns success and gives the count separately.
 */
#include "links/CNxDevicePort.h"

#include <cstring>
#include <thread>

#include "links/CNxPlatform.h"
#include "links/CNxPortLookup.h"

namespace {

// Lets the device settle between a close and the reopen of the same path.
constexpr std::chrono::milliseconds kReopenPause{50};

}  // namespace

CNxDevicePort::~CNxDevicePort()
{
    // Virtual calls in a destructor do not reach a derived Close, so a derived port has to stop
    // its own work in its own destructor.
    CNxDevicePort::Close();
}

int CNxDevicePort::OpenPath(const std::string& path)
{
    if (IsOpen() || Channel() != nullptr) {
        // Virtual, so a derived port also stops what it runs on the old channel. The old channel
        // is gone even if the new path then fails to open.
        Close();
        std::this_thread::sleep_for(kReopenPause);
    }
    CNxFailureReason failure;
    // Opened before the lock is taken, so a slow open does not hold up threads asking for the
    // channel or the path.
    std::shared_ptr<CNxDeviceChannel> channel = OpenChannel(path, failure);
    std::lock_guard<std::mutex> lock(m_channelMutex);
    if (channel == nullptr) {
        // A platform that gives no reason still failed to open the path.
        m_openFailure = failure ? failure : CNxFailureReason::FromSystemError(path, 0);
        return 0;
    }
    m_openFailure = {};
    m_hDevice = std::move(channel);
    // Set on success only: after a failed open GetPath still gives the last path that opened.
    m_strPath = path;
    m_bOpen.store(1);
    return 1;
}

int CNxDevicePort::OpenDevice(const std::string& path)
{
    // Unlike OpenPath, this keeps an open port as it is, whatever path is asked for.
    if (IsOpen()) {
        return 1;
    }
    std::string devicePath = path;
    if (devicePath.empty() && !FindCustomDevicePath(devicePath)) {
        SetOpenFailure(CNxFailureReason::Make(CNxFailureReason::Kind::NoDevice));
        return 0;
    }
    return OpenPath(devicePath);
}

int CNxDevicePort::Close()
{
    std::shared_ptr<CNxDeviceChannel> channel;
    {
        std::lock_guard<std::mutex> lock(m_channelMutex);
        // Moving the pointer out under the lock leaves null behind, so of two concurrent Close
        // calls just one aborts the channel and the other returns 0.
        channel = std::move(m_hDevice);
        m_bOpen.store(0);
    }
    if (channel == nullptr) {
        return 0;
    }
    // Transfers still holding the channel return at once; the descriptor goes
    // with the last of them.
    channel->Abort();
    return 1;
}

int CNxDevicePort::Write(const void* buffer, int count)
{
    std::shared_ptr<CNxDeviceChannel> channel = Channel();
    if (channel == nullptr || channel->Aborted() || count <= 0) {
        return 0;
    }
    const int written = channel->Write(static_cast<const uint8_t*>(buffer), count, WriteLimit(count));
    // Asked again because a Close may come during the write; bytes already written then count as
    // none.
    if (channel->Aborted() || written < 0) {
        return 0;
    }
    return written;
}

int CNxDevicePort::WriteTimeout(const void* buffer, int count, int milliseconds,
                                std::chrono::steady_clock::time_point* completedAt)
{
    std::shared_ptr<CNxDeviceChannel> channel = Channel();
    if (channel == nullptr || channel->Aborted() || count <= 0) {
        return 0;
    }
    // A negative time becomes 0, not unlimited, which would be an empty Limit.
    const std::chrono::milliseconds limit{milliseconds < 0 ? 0 : milliseconds};
    const int written = channel->Write(static_cast<const uint8_t*>(buffer), count, limit);
    if (completedAt != nullptr) {
        // The channel's time counts only if this write moved bytes, as otherwise it could belong
        // to an earlier one; the present time then stands in. It is stored before the abort test,
        // so an aborted write still reports a time.
        const std::optional<std::chrono::steady_clock::time_point> completed = channel->LastWriteCompleted();
        *completedAt = written > 0 && completed ? *completed : std::chrono::steady_clock::now();
    }
    if (channel->Aborted() || written < 0) {
        return 0;
    }
    return written;
}

int CNxDevicePort::Read(void* buffer, int count)
{
    std::shared_ptr<CNxDeviceChannel> channel = Channel();
    if (channel == nullptr || channel->Aborted() || count <= 0) {
        return 0;
    }
    const int received = channel->Read(static_cast<uint8_t*>(buffer), count, ReadLimit(count));
    // A time-out and a closed port both give 0 here; the event port's ReadLoop asks IsUsable to
    // tell them apart.
    if (channel->Aborted() || received < 0) {
        return 0;
    }
    return received;
}

int CNxDevicePort::ReadTimeout(void* buffer, int count, int* received, int milliseconds)
{
    std::shared_ptr<CNxDeviceChannel> channel = Channel();
    if (channel == nullptr || channel->Aborted() || count < 0) {
        return 0;
    }
    const std::chrono::milliseconds ownLimit{milliseconds < 0 ? 0 : milliseconds};
    // A serial port's own time-out may end the read first; what has arrived by
    // then is a completed read, as with Read. Otherwise the caller's limit
    // ends it, and a stream read that has not collected count bytes by then
    // has not completed.
    const CNxDeviceChannel::Limit portLimit = ReadLimit(count);
    // With the default serial time-outs a 10-byte read has a port limit of 2000 ms: a caller's
    // 3000 ms makes this true, 500 ms false. It is false for a port without a limit.
    const bool portLimitFirst = portLimit.has_value() && *portLimit <= ownLimit;

    // The read goes into the port's own buffer so that a read that does not
    // complete leaves the caller's buffer as it was.
    std::lock_guard<std::mutex> lock(m_scratchMutex);
    // The buffer grows and never shrinks. Its lock is held through the read and the copy, so
    // concurrent calls take turns, and waiting for that turn is not part of the caller's limit.
    if (m_scratch.size() < static_cast<size_t>(count)) {
        m_scratch.resize(static_cast<size_t>(count));
    }
    int result = channel->Read(m_scratch.data(), count, portLimitFirst ? portLimit : CNxDeviceChannel::Limit(ownLimit));
    // Bytes that arrived before the device broke are still delivered, whereas an abort discards
    // them.
    if (channel->Aborted() || (channel->Broken() && result <= 0)) {
        return 0;
    }
    if (result < 0) {
        // The port's own limit passing with nothing read is a completed read of 0 bytes; the
        // caller's limit passing is a failure.
        if (!portLimitFirst) {
            return 0;
        }
        result = 0;
    } else if (portLimit.has_value() && !portLimitFirst && result < count) {
        // In the 10-byte example, 4 bytes at the caller's 500 ms fail here, while 4 bytes at the
        // port's 2000 ms succeed. Without a port limit a short result is a whole report and
        // succeeds too.
        return 0;
    }
    if (result > 0) {
        std::memcpy(buffer, m_scratch.data(), static_cast<size_t>(result));
    }
    if (received != nullptr) {
        *received = result;
    }
    return 1;
}

std::string CNxDevicePort::GetPath() const
{
    std::lock_guard<std::mutex> lock(m_channelMutex);
    return m_strPath;
}

bool CNxDevicePort::IsUsable() const
{
    const std::shared_ptr<CNxDeviceChannel> channel = Channel();
    // The open flag outlasts an unplugged device until Close clears it, hence the questions to the
    // channel.
    return IsOpen() != 0 && channel != nullptr && !channel->Aborted() && !channel->Broken();
}

std::shared_ptr<CNxDeviceChannel> CNxDevicePort::OpenChannel(const std::string& path, CNxFailureReason& failure)
{
    return CNxPlatform::Current().OpenDevicePath(path, failure);
}

CNxDeviceChannel::Limit CNxDevicePort::ReadLimit(int count) const
{
    (void)count;
    return std::nullopt;
}

CNxDeviceChannel::Limit CNxDevicePort::WriteLimit(int count) const
{
    (void)count;
    return std::nullopt;
}

CNxFailureReason CNxDevicePort::GetOpenFailure() const
{
    std::lock_guard<std::mutex> lock(m_channelMutex);
    return m_openFailure;
}

void CNxDevicePort::SetOpenFailure(const CNxFailureReason& failure)
{
    std::lock_guard<std::mutex> lock(m_channelMutex);
    // Serves failures found before a path is tried; OpenPath writes the member directly because it
    // already holds this non-recursive lock.
    m_openFailure = failure;
}

std::shared_ptr<CNxDeviceChannel> CNxDevicePort::Channel() const
{
    std::lock_guard<std::mutex> lock(m_channelMutex);
    return m_hDevice;
}
