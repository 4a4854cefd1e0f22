#pragma once

#include <chrono>
#include <cstdint>
#include <string>

#include "links/CNxDevicePort.h"

// A serial port's time-outs: a read of n bytes ends after readPerByte x n +
// readConstant with what has arrived; a write of n bytes is bounded the same way.
struct CNxSerialTimeouts {
    std::chrono::milliseconds readPerByte{100};
    std::chrono::milliseconds readConstant{1000};
    std::chrono::milliseconds writePerByte{100};
    std::chrono::milliseconds writeConstant{1000};
};

// A serial port at raw 8N1 with no flow control, opened exclusively.
class CNxComPort : public CNxDevicePort {
public:
    // The port a window names before the operator has chosen one: COM1 on
    // Windows, none elsewhere (the windows then take a port they find).
#ifdef _WIN32
    static constexpr const char* kDefaultPortName = "COM1";
#else
    static constexpr const char* kDefaultPortName = "";
#endif

    CNxComPort() = default;
    ~CNxComPort() override;

    // name: a bare name means /dev/NAME (ttyUSB0) on Linux, \\.\NAME (COM7) on
    // Windows; a path is used as given.
    int Open(const std::string& name, uint32_t baudRate);
    int Configure();
    void SetBaudRate(uint32_t baudRate);

    // Set before Open: a CNxComEventPort's reader uses them from its own thread.
    void SetTimeouts(const CNxSerialTimeouts& timeouts)
    {
        m_timeouts = timeouts;
    }
    const CNxSerialTimeouts& GetTimeouts() const
    {
        return m_timeouts;
    }
    std::string GetPortName() const
    {
        return m_strPortName;
    }
    uint32_t GetBaudRate() const
    {
        return m_nBaudRate;
    }

    static std::string PathForName(const std::string& name);

protected:
    std::shared_ptr<CNxDeviceChannel> OpenChannel(const std::string& path, CNxFailureReason& failure) override;
    CNxDeviceChannel::Limit ReadLimit(int count) const override;
    CNxDeviceChannel::Limit WriteLimit(int count) const override;

    std::string m_strPortName = kDefaultPortName;
    uint32_t m_nBaudRate = 9600;
    CNxSerialTimeouts m_timeouts;
};
