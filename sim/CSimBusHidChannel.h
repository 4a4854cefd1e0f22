#pragma once

#include <atomic>
#include <cstdint>
#include <memory>

#include "links/CNxDeviceChannel.h"

class CSimBusHidDevice;

// A host's open handle on a simulated HID product, in report mode: each
// write is one output report, each read returns one input report.
class CSimBusHidChannel : public CNxDeviceChannel {
public:
    CSimBusHidChannel(std::shared_ptr<CSimBusHidDevice> device, uint64_t appearance);
    ~CSimBusHidChannel() override;
    CSimBusHidChannel(const CSimBusHidChannel&) = delete;
    CSimBusHidChannel& operator=(const CSimBusHidChannel&) = delete;

    int Write(const uint8_t* data, int count, Limit limit) override;
    int Read(uint8_t* data, int count, Limit limit) override;
    void Abort() override;
    bool Aborted() const override { return m_bAborted.load(); }
    bool Broken() const override;

private:
    const std::shared_ptr<CSimBusHidDevice> m_device;
    const uint64_t m_nAppearance;
    std::atomic<bool> m_bAborted{false};
};
