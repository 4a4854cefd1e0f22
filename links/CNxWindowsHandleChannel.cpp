#include "links/CNxWindowsHandleChannel.h"

#include <algorithm>
#include <climits>
#include <cstring>

namespace {

// Errors after which the device is no longer there to talk to (a USB bridge
// or HID interface unplugged, a handle whose device went away).
bool IsDeviceGone(DWORD error)
{
    switch (error) {
    case ERROR_ACCESS_DENIED:
    case ERROR_BAD_COMMAND:
    case ERROR_DEVICE_NOT_CONNECTED:
    case ERROR_DEV_NOT_EXIST:
    case ERROR_FILE_NOT_FOUND:
    case ERROR_GEN_FAILURE:
    case ERROR_INVALID_HANDLE:
    case ERROR_NOT_READY:
        return true;
    default:
        return false;
    }
}

DWORD MillisecondsOf(std::chrono::milliseconds limit)
{
    // A serial time-out of 0 means none: the shortest real one is 1 ms.
    return static_cast<DWORD>(std::clamp<int64_t>(limit.count(), 1, MAXDWORD - 1));
}

}  // namespace

std::shared_ptr<CNxWindowsHandleChannel> CNxWindowsHandleChannel::Create(HANDLE handle, Mode mode,
                                                                         int inputReportLength, int outputReportLength)
{
    if (handle == INVALID_HANDLE_VALUE || handle == nullptr) {
        return nullptr;
    }
    HANDLE events[3] = {};
    for (HANDLE& event : events) {
        event = ::CreateEventW(nullptr, TRUE, FALSE, nullptr);
        if (event == nullptr) {
            for (HANDLE made : events) {
                if (made != nullptr) {
                    ::CloseHandle(made);
                }
            }
            ::CloseHandle(handle);
            return nullptr;
        }
    }
    return std::make_shared<CNxWindowsHandleChannel>(handle, events[0], events[1], events[2], mode, inputReportLength,
                                                     outputReportLength);
}

CNxWindowsHandleChannel::CNxWindowsHandleChannel(HANDLE handle, HANDLE abortEvent, HANDLE readEvent, HANDLE writeEvent,
                                                 Mode mode, int inputReportLength, int outputReportLength)
    : m_handle(handle),
      m_abortEvent(abortEvent),
      m_readEvent(readEvent),
      m_writeEvent(writeEvent),
      m_mode(mode),
      m_nInputReportLength(inputReportLength),
      m_nOutputReportLength(outputReportLength),
      m_inputReport(static_cast<size_t>(std::max(inputReportLength, 0))),
      m_outputReport(static_cast<size_t>(std::max(outputReportLength, 0)))
{
}

CNxWindowsHandleChannel::~CNxWindowsHandleChannel()
{
    ::CloseHandle(m_handle);
    ::CloseHandle(m_abortEvent);
    ::CloseHandle(m_readEvent);
    ::CloseHandle(m_writeEvent);
}

void CNxWindowsHandleChannel::Abort()
{
    // The flag first: a transfer woken by the event must find it set.
    m_bAborted.store(true);
    ::SetEvent(m_abortEvent);
    ::CancelIoEx(m_handle, nullptr);
}

void CNxWindowsHandleChannel::NoteFailure(DWORD error)
{
    if (IsDeviceGone(error)) {
        m_bBroken.store(true);
    }
}

int CNxWindowsHandleChannel::Transfer(Direction direction, uint8_t* data, DWORD count,
                                      const Clock::time_point* deadline)
{
    OVERLAPPED overlapped{};
    overlapped.hEvent = direction == Direction::Read ? m_readEvent : m_writeEvent;
    ::ResetEvent(overlapped.hEvent);
    DWORD moved = 0;
    const BOOL done = direction == Direction::Read ? ::ReadFile(m_handle, data, count, nullptr, &overlapped)
                                                   : ::WriteFile(m_handle, data, count, nullptr, &overlapped);
    if (!done && ::GetLastError() != ERROR_IO_PENDING) {
        NoteFailure(::GetLastError());
        return 0;
    }
    bool expired = false;
    if (!done) {
        const HANDLE waits[2] = {overlapped.hEvent, m_abortEvent};
        DWORD timeout = INFINITE;
        if (deadline != nullptr) {
            const auto remaining = std::chrono::ceil<std::chrono::milliseconds>(*deadline - Clock::now()).count();
            timeout = static_cast<DWORD>(std::clamp<int64_t>(remaining, 0, INFINITE - 1));
        }
        const DWORD waited = ::WaitForMultipleObjects(2, waits, FALSE, timeout);
        if (waited != WAIT_OBJECT_0) {
            // Aborted, expired or a failed wait: the transfer is withdrawn, and
            // its end awaited, before its buffer goes back to the caller.
            expired = waited == WAIT_TIMEOUT;
            ::CancelIoEx(m_handle, &overlapped);
        }
    }
    if (::GetOverlappedResult(m_handle, &overlapped, &moved, TRUE)) {
        return static_cast<int>(moved);
    }
    const DWORD error = ::GetLastError();
    // A serial read that reached its time-out: Windows ends it with success
    // and a short count, wine with ERROR_TIMEOUT; both are a short read.
    if (error == ERROR_TIMEOUT) {
        return static_cast<int>(moved);
    }
    if (error == ERROR_OPERATION_ABORTED) {
        return expired ? -1 : static_cast<int>(moved);
    }
    NoteFailure(error);
    return static_cast<int>(moved);
}

bool CNxWindowsHandleChannel::SetSerialTimeout(Direction direction, DWORD milliseconds)
{
    std::lock_guard<std::mutex> lock(m_timeoutMutex);
    COMMTIMEOUTS wanted = m_timeouts;
    // Only total time-outs: the interval modes are left alone (wine does not
    // complete the MAXDWORD ones), and 0 means the transfer waits for its count.
    if (direction == Direction::Read) {
        wanted.ReadIntervalTimeout = 0;
        wanted.ReadTotalTimeoutMultiplier = 0;
        wanted.ReadTotalTimeoutConstant = milliseconds;
    } else {
        wanted.WriteTotalTimeoutMultiplier = 0;
        wanted.WriteTotalTimeoutConstant = milliseconds;
    }
    if (m_bTimeoutsKnown && std::memcmp(&wanted, &m_timeouts, sizeof(wanted)) == 0) {
        return true;
    }
    if (!::SetCommTimeouts(m_handle, &wanted)) {
        NoteFailure(::GetLastError());
        return false;
    }
    m_timeouts = wanted;
    m_bTimeoutsKnown = true;
    return true;
}

int CNxWindowsHandleChannel::Write(const uint8_t* data, int count, Limit limit)
{
    if (count <= 0 || m_bAborted.load() || m_bBroken.load()) {
        return 0;
    }
    const Clock::time_point deadline = limit ? Clock::now() + *limit : Clock::time_point::max();
    const Clock::time_point* deadlinePointer = limit ? &deadline : nullptr;
    int written = 0;
    if (m_mode == Mode::Report) {
        written = WriteReport(data, count, deadlinePointer);
    } else {
        if (!SetSerialTimeout(Direction::Write, limit ? MillisecondsOf(*limit) : 0)) {
            return 0;
        }
        const Clock::time_point bound = deadline == Clock::time_point::max() ? deadline : deadline + kDriverGrace;
        written =
            Transfer(Direction::Write, const_cast<uint8_t*>(data), static_cast<DWORD>(count), limit ? &bound : nullptr);
    }
    return m_bAborted.load() ? 0 : std::max(written, 0);
}

int CNxWindowsHandleChannel::WriteReport(const uint8_t* data, int count, const Clock::time_point* deadline)
{
    // hid.dll takes whole output reports: the caller's bytes, zero-padded.
    if (m_nOutputReportLength <= 0 || count > m_nOutputReportLength) {
        return 0;
    }
    std::fill(m_outputReport.begin(), m_outputReport.end(), uint8_t{0});
    std::copy(data, data + count, m_outputReport.begin());
    const int sent =
        Transfer(Direction::Write, m_outputReport.data(), static_cast<DWORD>(m_outputReport.size()), deadline);
    return sent == m_nOutputReportLength ? count : 0;
}

int CNxWindowsHandleChannel::Read(uint8_t* data, int count, Limit limit)
{
    if (count <= 0 || m_bAborted.load()) {
        return 0;
    }
    const Clock::time_point deadline = limit ? Clock::now() + *limit : Clock::time_point::max();
    const Clock::time_point* deadlinePointer = limit ? &deadline : nullptr;
    int result = 0;
    if (m_mode == Mode::Report) {
        result = ReadReport(data, count, deadlinePointer);
    } else if (!m_bBroken.load() && SetSerialTimeout(Direction::Read, limit ? MillisecondsOf(*limit) : 0)) {
        const Clock::time_point bound = limit ? deadline + kDriverGrace : deadline;
        // The port's own time-out ends the read; a stream read that timed out returns what it has.
        result = std::max(Transfer(Direction::Read, data, static_cast<DWORD>(count), limit ? &bound : nullptr), 0);
    }
    return m_bAborted.load() ? 0 : result;
}

int CNxWindowsHandleChannel::ReadReport(uint8_t* data, int count, const Clock::time_point* deadline)
{
    if (m_bBroken.load() || m_nInputReportLength <= 0) {
        return 0;
    }
    // hid.dll reads whole input reports, report ID in front: what does not fit the caller's buffer is dropped.
    const int read =
        Transfer(Direction::Read, m_inputReport.data(), static_cast<DWORD>(m_inputReport.size()), deadline);
    if (read <= 0) {
        return read;
    }
    const int delivered = std::min(read, count);
    std::copy(m_inputReport.begin(), m_inputReport.begin() + delivered, data);
    return delivered;
}

bool CNxWindowsHandleChannel::ConfigureSerial(uint32_t baudRate)
{
    if (m_mode != Mode::Stream) {
        return false;
    }
    DCB settings{};
    settings.DCBlength = sizeof(settings);
    if (!::GetCommState(m_handle, &settings)) {
        return false;
    }
    settings.BaudRate = baudRate;
    settings.ByteSize = 8;
    settings.Parity = NOPARITY;
    settings.StopBits = ONESTOPBIT;
    settings.fBinary = TRUE;
    settings.fParity = FALSE;
    settings.fOutxCtsFlow = FALSE;
    settings.fOutxDsrFlow = FALSE;
    settings.fDsrSensitivity = FALSE;
    settings.fOutX = FALSE;
    settings.fInX = FALSE;
    settings.fRtsControl = RTS_CONTROL_DISABLE;
    // A framing or overrun error must not stop the port until someone clears it.
    settings.fAbortOnError = FALSE;
    if (!::SetCommState(m_handle, &settings)) {
        return false;
    }
    ::SetupComm(m_handle, 1024, 1024);
    ::PurgeComm(m_handle, PURGE_TXCLEAR | PURGE_RXCLEAR);
    return true;
}

bool CNxWindowsHandleChannel::SetSerialBaudRate(uint32_t baudRate)
{
    if (m_mode != Mode::Stream) {
        return false;
    }
    DCB settings{};
    settings.DCBlength = sizeof(settings);
    if (!::GetCommState(m_handle, &settings)) {
        return false;
    }
    settings.BaudRate = baudRate;
    if (!::SetCommState(m_handle, &settings)) {
        return false;
    }
    ::PurgeComm(m_handle, PURGE_TXCLEAR);
    return true;
}
