#include "sim/CSimBusChannel.h"

#include "sim/CSimBusPort.h"

CSimBusChannel::CSimBusChannel(std::shared_ptr<CSimBusPort> port, uint64_t appearance)
    : m_port(std::move(port)), m_nAppearance(appearance)
{
    m_port->ChannelOpened();
}

CSimBusChannel::~CSimBusChannel()
{
    if (!m_bAborted.exchange(true)) {
        m_port->ChannelClosed();
    }
}

int CSimBusChannel::Write(const uint8_t* data, int count, Limit limit)
{
    std::optional<std::chrono::steady_clock::time_point> completed;
    const int written = m_port->Write(m_nAppearance, m_bAborted, data, count, limit, completed);
    m_lastWriteCompleted = completed;
    return written;
}

int CSimBusChannel::Read(uint8_t* data, int count, Limit limit)
{
    return m_port->Read(m_nAppearance, m_bAborted, data, count, limit);
}

void CSimBusChannel::Abort()
{
    if (!m_bAborted.exchange(true)) {
        m_port->ChannelClosed();
    }
    m_port->Wake();
}

bool CSimBusChannel::Broken() const
{
    return m_port->Broken(m_nAppearance);
}
