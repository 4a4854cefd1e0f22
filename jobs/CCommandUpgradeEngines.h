#pragma once

#include "jobs/CCommandUpgradeRoutes.h"
#include "jobs/CJobRequest.h"
#include "protocols/CNxVComUpgradeUtil.h"
#include "protocols/CRX4400UpgradeUtil.h"
#include "protocols/CTQ19xxUpgradeUtil.h"
#include "protocols/CZP714UpgradeUtil.h"

class CNxUpgradeCallback;

// The engines of the command upgrade, one of each, and the start of the one
// the routing table names for a request. A front end holds one set for as
// long as it runs jobs; the engines keep their own settings between jobs.
class CCommandUpgradeEngines {
public:
    CCommandUpgradeEngines() = default;
    ~CCommandUpgradeEngines();
    CCommandUpgradeEngines(const CCommandUpgradeEngines&) = delete;
    CCommandUpgradeEngines& operator=(const CCommandUpgradeEngines&) = delete;

    CTQ19xxUpgradeUtil& TQ19xx() { return m_tq19xx; }
    CRX4400UpgradeUtil& RX4400() { return m_rx4400; }
    CZP714UpgradeUtil& ZP714() { return m_zp714; }
    CNxVComUpgradeUtil& VirtualCom() { return m_virtualCom; }

    // The engine of a route; null for a refused pair.
    CNxUpgradeUtil* EngineFor(const CCommandUpgradeRoutes::Route& route);

    // Starts the route's engine on the request's image, port and rate, with
    // callback as its sink: its StartUpgrade's result. A refused pair starts
    // nothing and gives 0; the front end shows the route's refusal.
    int Start(const CCommandUpgradeRoutes::Route& route, const CJobRequest& request, CNxUpgradeCallback* callback);

    // Stops whichever job is running, from any thread.
    void CancelAll();

private:
    CRX4400UpgradeUtil m_rx4400;
    CZP714UpgradeUtil m_zp714;
    CNxVComUpgradeUtil m_virtualCom;
    CTQ19xxUpgradeUtil m_tq19xx;
};
