#pragma once

#include <atomic>
#include <cstdint>
#include <memory>

#include "links/CNxDeviceChannel.h"

class CSimBusPort;

// A host's open handle on a simulated product's interface: each write is one
// transfer out (an output report, a bulk OUT transfer), each read one
// transfer in. It belongs to the appearance it was opened on.
class CSimBusChannel : public CNxDeviceChannel {
public:
    CSimBusChannel(std::shared_ptr<CSimBusPort> port, uint64_t appearance);
    ~CSimBusChannel() override;
    CSimBusChannel(const CSimBusChannel&) = delete;
    CSimBusChannel& operator=(const CSimBusChannel&) = delete;

    int Write(const uint8_t* data, int count, Limit limit) override;
    std::optional<std::chrono::steady_clock::time_point> LastWriteCompleted() const override
    {
        return m_lastWriteCompleted;
    }
    int Read(uint8_t* data, int count, Limit limit) override;
    void Abort() override;
    bool Aborted() const override { return m_bAborted.load(); }
    bool Broken() const override;

private:
    const std::shared_ptr<CSimBusPort> m_port;
    const uint64_t m_nAppearance;
    std::atomic<bool> m_bAborted{false};
    // Set and read by the writing thread alone.
    std::optional<std::chrono::steady_clock::time_point> m_lastWriteCompleted;
};
