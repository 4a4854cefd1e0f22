#include "ui/CUpgradeHandler.h"

#include "ui/CMultipleUpgradeDlg.h"

void CUpgradeHandler::OnUpgradeMessage(std::string text)
{
    m_pOwner->AppendStationLog(m_nStation, text);
}

void CUpgradeHandler::OnUpgradeProgress(int percent)
{
    m_pOwner->SetStationProgress(m_nStation, percent);
}
