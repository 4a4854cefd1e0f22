#include "ui/CUpgradeHandler.h"

#include <QCoreApplication>

#include "ui/CMultipleUpgradeDlg.h"
#include "ui/CWindowJobHistory.h"
#include "ui/CWindowTranslation.h"

void CUpgradeHandler::OnUpgradeMessage(std::string text)
{
    m_pOwner->AppendStationLog(m_nStation, CWindowTranslation::StatusLine(text));
}

void CUpgradeHandler::OnUpgradeProgress(int percent)
{
    m_pOwner->SetStationProgress(m_nStation, percent);
}

void CUpgradeHandler::OnUpgradeResult(int result)
{
    // Told once, in the log of the station whose job ended first after it; the jobs go on.
    const std::string trouble = CWindowJobHistory::TakeTrouble();
    if (!trouble.empty()) {
        m_pOwner->AppendStationLog(m_nStation,
                                   QCoreApplication::translate("CUpgradeDlg", "历史记录无法保存: ").toStdString() +
                                       trouble + "\r\n");
    }
    m_pOwner->OnStationResult(m_nStation, result);
}
