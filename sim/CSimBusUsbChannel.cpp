#include "sim/CSimBusUsbChannel.h"

#include "sim/CSimBusUsbDevice.h"

CSimBusUsbChannel::CSimBusUsbChannel(std::shared_ptr<CSimBusUsbDevice> device, uint64_t appearance)
    : m_device(std::move(device)), m_nAppearance(appearance)
{
    m_device->ChannelOpened();
}

CSimBusUsbChannel::~CSimBusUsbChannel()
{
    if (!m_bAborted.exchange(true)) {
        m_device->ChannelClosed();
    }
}

int CSimBusUsbChannel::Write(const uint8_t* data, int count, Limit limit)
{
    return m_device->Write(m_nAppearance, m_bAborted, data, count, limit);
}

int CSimBusUsbChannel::Read(uint8_t* data, int count, Limit limit)
{
    return m_device->Read(m_nAppearance, m_bAborted, data, count, limit);
}

void CSimBusUsbChannel::Abort()
{
    if (!m_bAborted.exchange(true)) {
        m_device->ChannelClosed();
    }
    m_device->Wake();
}

bool CSimBusUsbChannel::Broken() const
{
    return m_device->Broken(m_nAppearance);
}
