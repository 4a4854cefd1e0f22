#include "jobs/CCommandUpgradeEngines.h"

using Engine = CCommandUpgradeRoutes::Engine;

CCommandUpgradeEngines::~CCommandUpgradeEngines()
{
    CancelAll();
}

CNxUpgradeUtil* CCommandUpgradeEngines::EngineFor(const CCommandUpgradeRoutes::Route& route)
{
    switch (route.engine) {
    case Engine::TQ19xx:
        return &m_tq19xx;
    case Engine::RX4400:
        return &m_rx4400;
    case Engine::ZP714:
        return &m_zp714;
    case Engine::VirtualCom:
        return &m_virtualCom;
    case Engine::None:
        return nullptr;
    }
    return nullptr;
}

int CCommandUpgradeEngines::Start(const CCommandUpgradeRoutes::Route& route, const CJobRequest& request,
                                  CNxUpgradeCallback* callback)
{
    switch (route.engine) {
    case Engine::TQ19xx:
        return m_tq19xx.StartUpgrade(request.imagePath, route.mode, request.port, request.rate, callback);
    case Engine::RX4400:
        return m_rx4400.StartUpgrade(request.imagePath, route.mode, request.port, request.rate, callback);
    case Engine::ZP714:
        return m_zp714.StartUpgrade(request.imagePath, request.port, request.rate, callback);
    case Engine::VirtualCom:
        // The engine finds the product's virtual serial port and then its HID interface itself.
        return m_virtualCom.StartUpgrade(request.imagePath, callback);
    case Engine::None:
        return 0;
    }
    return 0;
}

void CCommandUpgradeEngines::CancelAll()
{
    m_rx4400.CancelUpgrade();
    m_zp714.CancelUpgrade();
    m_virtualCom.CancelUpgrade();
    m_tq19xx.CancelUpgrade();
}
