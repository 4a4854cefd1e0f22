#pragma once

#include <string>

#include "engine/CNxUpgradeCallback.h"

class CMultipleUpgradeDlg;

// The engines' callback of one station of the four-station window: status
// lines go to the station's log, progress to its bar, the result to the
// station's verdict. The station stays started until its product is removed.
//
// Called on the window thread: each station's engine reports through a
// queued relay that brings its calls over from the worker.
class CUpgradeHandler : public CNxUpgradeCallback {
public:
    CUpgradeHandler(CMultipleUpgradeDlg* owner, int station) : m_pOwner(owner), m_nStation(station) {}

    void OnUpgradeMessage(std::string text) override;
    void OnUpgradeProgress(int percent) override;
    void OnUpgradeResult(int result) override;

    int Station() const { return m_nStation; }

private:
    CMultipleUpgradeDlg* m_pOwner;  // not owned
    int m_nStation;
};
