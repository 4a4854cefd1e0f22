#include "links/CNxLinuxFdChannel.h"

// The kernel's own termios2 (any line rate through BOTHER). It clashes with
// <termios.h>, so this file uses it alone.
#include <asm/termbits.h>
#include <linux/hidraw.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>

#include "links/CNxLinuxTermios.h"

namespace {

// Errors after which the device is no longer there to talk to.
bool IsDeviceGone(int error)
{
    switch (error) {
    case EIO:
    case ENODEV:
    case ENXIO:
    case EPIPE:
    case ESHUTDOWN:
    case EBADF:
        return true;
    default:
        return false;
    }
}

// HID report descriptor items: a one-byte prefix of tag, type and data size,
// or the long-item prefix followed by its size and tag.
constexpr uint8_t kHidLongItemPrefix = 0xFE;
constexpr uint8_t kHidItemSizeMask = 0x03;
constexpr uint8_t kHidItemTagTypeMask = 0xFC;
constexpr uint8_t kHidReportIdItem = 0x84;  // global item, tag 8
constexpr int kHidLongItemHeader = 3;
// The ID hidraw leaves out of the input reports of a device without numbered reports.
constexpr uint8_t kUnnumberedReportId = 0x00;

// Whether the HID device behind fd numbers its reports; a device whose
// descriptor cannot be read is taken to have none.
bool ReadsNumberedReports(int fd)
{
    int size = 0;
    if (::ioctl(fd, HIDIOCGRDESCSIZE, &size) != 0 || size <= 0) {
        return false;
    }
    struct hidraw_report_descriptor descriptor {};
    descriptor.size = static_cast<__u32>(std::min(size, HID_MAX_DESCRIPTOR_SIZE));
    if (::ioctl(fd, HIDIOCGRDESC, &descriptor) != 0) {
        return false;
    }
    return CNxLinuxFdChannel::HasNumberedReports(descriptor.value, static_cast<int>(descriptor.size));
}

void SetLineRate(struct termios2& settings, uint32_t baudRate)
{
    settings.c_cflag &= ~(CBAUD | (CBAUD << IBSHIFT));
    settings.c_cflag |= BOTHER | (BOTHER << IBSHIFT);
    settings.c_ispeed = baudRate;
    settings.c_ospeed = baudRate;
}

}  // namespace

std::shared_ptr<CNxLinuxFdChannel> CNxLinuxFdChannel::Create(int fd, Mode mode)
{
    if (fd < 0) {
        return nullptr;
    }
    const bool addReportId = mode == Mode::HidReport && !ReadsNumberedReports(fd);
    const int wakeFd = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    if (wakeFd < 0) {
        ::close(fd);
        return nullptr;
    }
    return std::make_shared<CNxLinuxFdChannel>(fd, wakeFd, mode, addReportId);
}

bool CNxLinuxFdChannel::IsHidDevice(int fd)
{
    int size = 0;
    return ::ioctl(fd, HIDIOCGRDESCSIZE, &size) == 0;
}

bool CNxLinuxFdChannel::HasNumberedReports(const uint8_t* descriptor, int size)
{
    int index = 0;
    while (index < size) {
        const uint8_t prefix = descriptor[index];
        if (prefix == kHidLongItemPrefix) {
            if (index + 1 >= size) {
                break;
            }
            index += kHidLongItemHeader + descriptor[index + 1];
            continue;
        }
        if ((prefix & kHidItemTagTypeMask) == kHidReportIdItem) {
            return true;
        }
        const int dataSize = (prefix & kHidItemSizeMask) == kHidItemSizeMask ? 4 : (prefix & kHidItemSizeMask);
        index += 1 + dataSize;
    }
    return false;
}

CNxLinuxFdChannel::CNxLinuxFdChannel(int fd, int wakeFd, Mode mode, bool addReportId)
    : m_fd(fd), m_wakeFd(wakeFd), m_mode(mode), m_bAddReportId(addReportId)
{
}

CNxLinuxFdChannel::~CNxLinuxFdChannel()
{
    ::close(m_fd);
    ::close(m_wakeFd);
}

void CNxLinuxFdChannel::Abort()
{
    // The flag first: a transfer woken by the eventfd must find it set. The
    // counter is never read back, so every later poll sees it too.
    m_bAborted.store(true);
    const uint64_t one = 1;
    [[maybe_unused]] const ssize_t written = ::write(m_wakeFd, &one, sizeof(one));
}

CNxLinuxFdChannel::WaitResult CNxLinuxFdChannel::WaitFor(short events, const Clock::time_point* deadline)
{
    for (;;) {
        if (m_bAborted.load()) {
            return WaitResult::Aborted;
        }
        if (m_bBroken.load()) {
            return WaitResult::Broken;
        }
        int timeoutMs = -1;
        if (deadline != nullptr) {
            const auto remaining = std::chrono::ceil<std::chrono::milliseconds>(*deadline - Clock::now());
            timeoutMs = static_cast<int>(std::clamp<int64_t>(remaining.count(), 0, INT_MAX));
        }
        pollfd descriptors[2] = {{m_fd, events, 0}, {m_wakeFd, POLLIN, 0}};
        const int ready = ::poll(descriptors, 2, timeoutMs);
        if (ready < 0) {
            if (errno == EINTR) {
                continue;
            }
            return WaitResult::TimedOut;
        }
        if (descriptors[1].revents != 0 || m_bAborted.load()) {
            return WaitResult::Aborted;
        }
        // Data still queued is taken before a hang-up is believed.
        if ((descriptors[0].revents & events) != 0) {
            return WaitResult::Ready;
        }
        if ((descriptors[0].revents & (POLLHUP | POLLERR | POLLNVAL)) != 0) {
            MarkBroken();
            return WaitResult::Broken;
        }
        if (deadline != nullptr && Clock::now() >= *deadline) {
            return WaitResult::TimedOut;
        }
    }
}

int CNxLinuxFdChannel::Write(const uint8_t* data, int count, Limit limit)
{
    if (count <= 0 || m_bAborted.load() || m_bBroken.load()) {
        return 0;
    }
    const Clock::time_point deadline = limit ? Clock::now() + *limit : Clock::time_point::max();
    const Clock::time_point* deadlinePointer = limit ? &deadline : nullptr;

    int written = 0;
    while (written < count && !m_bAborted.load()) {
        const ssize_t result = ::write(m_fd, data + written, static_cast<size_t>(count - written));
        if (result > 0) {
            written += static_cast<int>(result);
            continue;
        }
        if (result < 0 && errno == EINTR) {
            continue;
        }
        if (result < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
            if (WaitFor(POLLOUT, deadlinePointer) == WaitResult::Ready) {
                continue;
            }
            break;
        }
        if (result < 0 && IsDeviceGone(errno)) {
            MarkBroken();
        }
        break;
    }
    return m_bAborted.load() ? 0 : written;
}

int CNxLinuxFdChannel::Read(uint8_t* data, int count, Limit limit)
{
    if (count <= 0 || m_bAborted.load()) {
        return 0;
    }
    const Clock::time_point deadline = limit ? Clock::now() + *limit : Clock::time_point::max();
    const Clock::time_point* deadlinePointer = limit ? &deadline : nullptr;
    int result = 0;
    switch (m_mode) {
    case Mode::Stream:
        result = ReadStream(data, count, deadlinePointer);
        break;
    case Mode::Report:
        result = ReadReport(data, count, deadlinePointer);
        break;
    case Mode::HidReport:
        result = ReadHidReport(data, count, deadlinePointer);
        break;
    }
    return m_bAborted.load() ? 0 : result;
}

int CNxLinuxFdChannel::ReadStream(uint8_t* data, int count, const Clock::time_point* deadline)
{
    int received = 0;
    while (received < count) {
        if (WaitFor(POLLIN, deadline) != WaitResult::Ready) {
            break;
        }
        const ssize_t result = ::read(m_fd, data + received, static_cast<size_t>(count - received));
        if (result > 0) {
            received += static_cast<int>(result);
            continue;
        }
        if (result == 0) {
            // Readable yet empty: a terminal that has been hung up.
            MarkBroken();
            break;
        }
        if (errno == EINTR || errno == EAGAIN || errno == EWOULDBLOCK) {
            continue;
        }
        if (IsDeviceGone(errno)) {
            MarkBroken();
        }
        break;
    }
    return received;
}

int CNxLinuxFdChannel::ReadReport(uint8_t* data, int count, const Clock::time_point* deadline)
{
    for (;;) {
        const WaitResult waited = WaitFor(POLLIN, deadline);
        if (waited == WaitResult::TimedOut) {
            return -1;
        }
        if (waited != WaitResult::Ready) {
            return 0;
        }
        const ssize_t result = ::read(m_fd, data, static_cast<size_t>(count));
        if (result > 0) {
            return static_cast<int>(result);
        }
        if (result == 0) {
            MarkBroken();
            return 0;
        }
        if (errno == EINTR || errno == EAGAIN || errno == EWOULDBLOCK) {
            continue;
        }
        if (IsDeviceGone(errno)) {
            MarkBroken();
        }
        return 0;
    }
}

int CNxLinuxFdChannel::ReadHidReport(uint8_t* data, int count, const Clock::time_point* deadline)
{
    if (!m_bAddReportId) {
        return ReadReport(data, count, deadline);
    }
    // The report goes in behind the ID byte; a caller that asked for one byte
    // gets the ID alone (hidraw drops what does not fit).
    uint8_t dropped = 0;
    uint8_t* target = count > 1 ? data + 1 : &dropped;
    const int result = ReadReport(target, count > 1 ? count - 1 : 1, deadline);
    if (result <= 0) {
        return result;
    }
    data[0] = kUnnumberedReportId;
    return count > 1 ? result + 1 : 1;
}

bool CNxLinuxFdChannel::ConfigureSerial(uint32_t baudRate)
{
    // Terminals that know no termios2 (emulated ones among them) take the C
    // library's settings calls, at the standard rates.
    struct termios2 settings {};
    if (::ioctl(m_fd, TCGETS2, &settings) != 0) {
        return CNxLinuxTermios::ConfigureRaw(m_fd, baudRate);
    }
    // Raw bytes both ways: no echo, no line editing, no signals, no output
    // processing, no software or hardware flow control.
    settings.c_iflag &= ~(IGNBRK | BRKINT | PARMRK | ISTRIP | INLCR | IGNCR | ICRNL | IXON | IXOFF | IXANY | INPCK);
    settings.c_oflag &= ~OPOST;
    settings.c_lflag &= ~(ECHO | ECHONL | ICANON | ISIG | IEXTEN);
    // 8 data bits, no parity, one stop bit; modem-control lines ignored.
    settings.c_cflag &= ~(CSIZE | PARENB | PARODD | CSTOPB | CRTSCTS);
    settings.c_cflag |= CS8 | CREAD | CLOCAL;
    // Reads never wait in the driver: every wait is a poll with its own limit.
    settings.c_cc[VMIN] = 0;
    settings.c_cc[VTIME] = 0;
    SetLineRate(settings, baudRate);
    if (::ioctl(m_fd, TCSETS2, &settings) != 0) {
        return CNxLinuxTermios::ConfigureRaw(m_fd, baudRate);
    }
    // RTS stays low; ports without modem lines refuse, which does not matter.
    const int rtsLine = TIOCM_RTS;
    ::ioctl(m_fd, TIOCMBIC, &rtsLine);
    ::ioctl(m_fd, TCFLSH, TCIOFLUSH);
    return true;
}

bool CNxLinuxFdChannel::SetSerialBaudRate(uint32_t baudRate)
{
    struct termios2 settings {};
    if (::ioctl(m_fd, TCGETS2, &settings) != 0) {
        return CNxLinuxTermios::SetBaudRate(m_fd, baudRate);
    }
    SetLineRate(settings, baudRate);
    if (::ioctl(m_fd, TCSETS2, &settings) != 0) {
        return CNxLinuxTermios::SetBaudRate(m_fd, baudRate);
    }
    ::ioctl(m_fd, TCFLSH, TCOFLUSH);
    return true;
}
