#pragma once

#include <atomic>
#include <cstdint>
#include <memory>

#include "links/CNxDeviceChannel.h"

class CSimBusUsbDevice;

// A host's open handle on a simulated high-speed product's vendor interface:
// each write is one bulk OUT transfer, each read one bulk IN transfer.
class CSimBusUsbChannel : public CNxDeviceChannel {
public:
    CSimBusUsbChannel(std::shared_ptr<CSimBusUsbDevice> device, uint64_t appearance);
    ~CSimBusUsbChannel() override;
    CSimBusUsbChannel(const CSimBusUsbChannel&) = delete;
    CSimBusUsbChannel& operator=(const CSimBusUsbChannel&) = delete;

    int Write(const uint8_t* data, int count, Limit limit) override;
    int Read(uint8_t* data, int count, Limit limit) override;
    void Abort() override;
    bool Aborted() const override { return m_bAborted.load(); }
    bool Broken() const override;

private:
    const std::shared_ptr<CSimBusUsbDevice> m_device;
    const uint64_t m_nAppearance;
    std::atomic<bool> m_bAborted{false};
};
