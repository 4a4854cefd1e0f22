#include "ui/CHistoryDlg.h"

#include <QDialogButtonBox>
#include <QFile>
#include <QFileDialog>
#include <QHeaderView>
#include <QLabel>
#include <QMessageBox>
#include <QPushButton>
#include <QTableView>
#include <QVBoxLayout>

#include "ui/CJobHistoryModel.h"

CHistoryDlg::CHistoryDlg(const std::string& historyPath, QWidget* parent)
    : QDialog(parent), m_strHistoryPath(historyPath)
{
    setWindowTitle(tr("历史记录"));
    setObjectName(QStringLiteral("historyDialog"));
    m_pModel = new CJobHistoryModel(this);
    m_pTable = new QTableView(this);
    m_pTable->setObjectName(QStringLiteral("historyTable"));
    m_pTable->setModel(m_pModel);
    m_pTable->setSelectionBehavior(QAbstractItemView::SelectRows);
    m_pTable->setEditTriggers(QAbstractItemView::NoEditTriggers);
    m_pTable->horizontalHeader()->setStretchLastSection(true);
    m_pStatus = new QLabel(this);
    m_pStatus->setObjectName(QStringLiteral("historyStatus"));
    m_pStatus->setTextInteractionFlags(Qt::TextSelectableByMouse);

    auto* buttons = new QDialogButtonBox(this);
    QPushButton* refresh = buttons->addButton(tr("刷新"), QDialogButtonBox::ActionRole);
    refresh->setObjectName(QStringLiteral("refreshButton"));
    QPushButton* exportButton = buttons->addButton(tr("导出CSV"), QDialogButtonBox::ActionRole);
    exportButton->setObjectName(QStringLiteral("exportButton"));
    buttons->addButton(QDialogButtonBox::Close);
    connect(refresh, &QPushButton::clicked, this, &CHistoryDlg::Reload);
    connect(exportButton, &QPushButton::clicked, this, &CHistoryDlg::OnExport);
    connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);

    auto* layout = new QVBoxLayout(this);
    layout->addWidget(m_pTable);
    layout->addWidget(m_pStatus);
    layout->addWidget(buttons);
    resize(900, 480);
    Reload();
}

void CHistoryDlg::Reload()
{
    std::string reason;
    if (!m_pModel->Load(m_strHistoryPath, kShownJobs, reason)) {
        m_pStatus->setText(tr("无法读取历史记录: %1").arg(QString::fromStdString(reason)));
        return;
    }
    m_pTable->resizeColumnsToContents();
    m_pStatus->setText(tr("%1 条记录 (%2)").arg(m_pModel->rowCount()).arg(QString::fromStdString(m_strHistoryPath)));
}

bool CHistoryDlg::ExportCsv(const QString& path)
{
    QFile file(path);
    const std::string csv = m_pModel->Csv();
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate) ||
        file.write(csv.data(), static_cast<qint64>(csv.size())) != static_cast<qint64>(csv.size())) {
        QMessageBox::warning(this, windowTitle(), tr("无法写入文件 %1").arg(path));
        return false;
    }
    return true;
}

void CHistoryDlg::OnExport()
{
    const QString path =
        QFileDialog::getSaveFileName(this, tr("导出CSV"), QStringLiteral("trelliq-history.csv"), tr("CSV文件 (*.csv)"));
    if (!path.isEmpty()) {
        ExportCsv(path);
    }
}
