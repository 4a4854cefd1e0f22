#include "links/CNxComEventPort.h"

#include <system_error>

CNxComEventPort::~CNxComEventPort()
{
    CNxComEventPort::Close();
    // Left only when the port is destroyed from its own handler, on the reader itself.
    if (m_pReader.joinable()) {
        if (m_pReader.get_id() == std::this_thread::get_id()) {
            m_pReader.detach();
        } else {
            m_pReader.join();
        }
    }
}

int CNxComEventPort::Open(const std::string& name, uint32_t baudRate, CNxComEventHandler* handler)
{
    if (!CNxComPort::Open(name, baudRate)) {
        return 0;
    }
    // A reader stopped by a Close from its own handler must be gone before a
    // new handler or the reading flag could reach it.
    JoinStoppedReader();
    m_pHandler.store(handler);
    if (handler == nullptr) {
        return 1;
    }
    std::lock_guard<std::mutex> lock(m_readerMutex);
    if (m_bReading.load()) {
        return 1;
    }
    m_bReading.store(1);
    if (m_pReader.joinable()) {
        // Reopened from the handler: the reader is this very thread and reads on.
        return 1;
    }
    try {
        m_pReader = std::thread(&CNxComEventPort::ReadLoop, this);
    } catch (const std::system_error&) {
        m_bReading.store(0);
    }
    return 1;
}

int CNxComEventPort::Close()
{
    StopReader();
    return CNxComPort::Close();
}

int CNxComEventPort::WriteByte(const void* byte)
{
    return Write(byte, 1);
}

void CNxComEventPort::StopReader()
{
    std::thread reader;
    {
        std::lock_guard<std::mutex> lock(m_readerMutex);
        m_bReading.store(0);
        m_pHandler.store(nullptr);
        // A Close from the handler cannot wait for its own thread; that reader
        // sees the cleared flag when the handler returns, and a later Open,
        // Close or the destructor collects it.
        if (m_pReader.joinable() && m_pReader.get_id() != std::this_thread::get_id()) {
            reader = std::move(m_pReader);
        }
    }
    if (!reader.joinable()) {
        return;
    }
    // Ends the reader's wait at once instead of at the end of its time-out.
    if (const std::shared_ptr<CNxDeviceChannel> channel = Channel()) {
        channel->Abort();
    }
    reader.join();
}

void CNxComEventPort::JoinStoppedReader()
{
    std::thread reader;
    {
        std::lock_guard<std::mutex> lock(m_readerMutex);
        if (!m_bReading.load() && m_pReader.joinable() && m_pReader.get_id() != std::this_thread::get_id()) {
            reader = std::move(m_pReader);
        }
    }
    if (reader.joinable()) {
        reader.join();
    }
}

void CNxComEventPort::ReadLoop()
{
    char line[kLineSize + 1];
    while (m_bReading.load()) {
        int length = 0;
        while (length < kLineSize && m_bReading.load()) {
            uint8_t byte = 0;
            // Silence for the port's read time-out ends a partial line; a zero byte ends it unstored.
            if (Read(&byte, 1) != 1 || byte == 0) {
                break;
            }
            line[length++] = static_cast<char>(byte);
            if (CNxComEventHandler* handler = m_pHandler.load()) {
                handler->OnComEvent(byte);
            }
            if (byte == '\n' || byte == ',') {
                break;
            }
        }
        line[length] = '\0';
        if (length > 0) {
            if (CNxComEventHandler* handler = m_pHandler.load()) {
                handler->OnComData(line, length);
            }
        }
        // A device that has gone sends nothing more; reading on would only spin.
        if (!IsUsable()) {
            break;
        }
    }
}
