#include "sim/CSimBusHidChannel.h"

#include "sim/CSimBusHidDevice.h"

CSimBusHidChannel::CSimBusHidChannel(std::shared_ptr<CSimBusHidDevice> device, uint64_t appearance)
    : m_device(std::move(device)), m_nAppearance(appearance)
{
    m_device->ChannelOpened();
}

CSimBusHidChannel::~CSimBusHidChannel()
{
    if (!m_bAborted.exchange(true)) {
        m_device->ChannelClosed();
    }
}

int CSimBusHidChannel::Write(const uint8_t* data, int count, Limit limit)
{
    // An interrupt endpoint takes a report within a frame: no write outlasts a limit here.
    (void)limit;
    return m_device->Write(m_nAppearance, m_bAborted, data, count);
}

int CSimBusHidChannel::Read(uint8_t* data, int count, Limit limit)
{
    return m_device->Read(m_nAppearance, m_bAborted, data, count, limit);
}

void CSimBusHidChannel::Abort()
{
    if (!m_bAborted.exchange(true)) {
        m_device->ChannelClosed();
    }
    m_device->Wake();
}

bool CSimBusHidChannel::Broken() const
{
    return m_device->Broken(m_nAppearance);
}
