/*
 * Adds a serial line's name, rate and time-outs to the device port. Open stores name and rate,
 * opens the path, then has the channel apply the settings through Configure; the overrides supply
 * the channel and the limits that the base class's transfers ask for.
 */
#include "links/CNxComPort.h"

#include "links/CNxPlatform.h"

CNxComPort::~CNxComPort()
{
    CNxComPort::Close();
}

std::string CNxComPort::PathForName(const std::string& name)
{
    return CNxPlatform::SerialPortPath(name);
}

int CNxComPort::Open(const std::string& name, uint32_t baudRate)
{
    m_strPortName = name;
    m_nBaudRate = baudRate;
    if (!OpenPath(PathForName(name))) {
        return 0;
    }
    // A port that opened but refused its settings stays open for the caller to close.
    return Configure();
}

int CNxComPort::Configure()
{
    const std::shared_ptr<CNxDeviceChannel> channel = Channel();
    return channel != nullptr && channel->ConfigureSerial(m_nBaudRate) ? 1 : 0;
}

void CNxComPort::SetBaudRate(uint32_t baudRate)
{
    // Kept even with no channel open, so a later Configure applies it; Open replaces it with its
    // own rate.
    m_nBaudRate = baudRate;
    if (const std::shared_ptr<CNxDeviceChannel> channel = Channel()) {
        channel->SetSerialBaudRate(baudRate);
    }
}

std::shared_ptr<CNxDeviceChannel> CNxComPort::OpenChannel(const std::string& path, CNxFailureReason& failure)
{
    return CNxPlatform::Current().OpenSerialPort(path, failure);
}

CNxDeviceChannel::Limit CNxComPort::ReadLimit(int count) const
{
    // With the default time-outs a 1-byte read may take 100 + 1000 = 1100 ms, a 10-byte read 2000
    // ms.
    return m_timeouts.readPerByte * count + m_timeouts.readConstant;
}

CNxDeviceChannel::Limit CNxComPort::WriteLimit(int count) const
{
    return m_timeouts.writePerByte * count + m_timeouts.writeConstant;
}
