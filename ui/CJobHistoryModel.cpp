#include "ui/CJobHistoryModel.h"

#include <QColor>
#include <QString>

#include <filesystem>

#include "jobs/CJobHistory.h"

CJobHistoryModel::CJobHistoryModel(QObject* parent) : QAbstractTableModel(parent)
{
}

bool CJobHistoryModel::Load(const std::string& path, int limit, std::string& reason)
{
    std::vector<CJobRecord> records;
    std::error_code error;
    if (std::filesystem::exists(path, error)) {
        CJobHistory history;
        if (!history.Open(path)) {
            reason = history.Error();
            return false;
        }
        records = history.Find({.since = {}, .state = {}, .limit = limit});
        if (!history.Error().empty()) {
            reason = history.Error();
            return false;
        }
    }
    SetRecords(std::move(records));
    return true;
}

void CJobHistoryModel::SetRecords(std::vector<CJobRecord> records)
{
    beginResetModel();
    m_records = std::move(records);
    endResetModel();
}

std::string CJobHistoryModel::Csv() const
{
    std::string csv = CJobRecord::CsvLine(CJobRecord::CsvHeader());
    for (const CJobRecord& record : m_records) {
        csv += CJobRecord::CsvLine(record.CsvFields());
    }
    return csv;
}

int CJobHistoryModel::rowCount(const QModelIndex& parent) const
{
    return parent.isValid() ? 0 : static_cast<int>(m_records.size());
}

int CJobHistoryModel::columnCount(const QModelIndex& parent) const
{
    return parent.isValid() ? 0 : ColumnCount;
}

QVariant CJobHistoryModel::data(const QModelIndex& index, int role) const
{
    if (!index.isValid() || index.row() >= rowCount()) {
        return {};
    }
    const CJobRecord& record = m_records[static_cast<size_t>(index.row())];
    if (role == Qt::ForegroundRole && index.column() == State) {
        if (record.state == CJobRecord::kStateOk) {
            return QColor(Qt::darkGreen);
        }
        if (record.state == CJobRecord::kStateFailed) {
            return QColor(Qt::red);
        }
        return {};
    }
    if (role != Qt::DisplayRole) {
        return {};
    }
    const auto text = [](const std::string& value) { return QString::fromStdString(value); };
    switch (index.column()) {
    case Start:
        return text(record.startTime);
    case State:
        return text(record.state);
    case Error:
        return text(record.error);
    case Station:
        return record.station != 0 ? QVariant(record.station) : QVariant(QString());
    case Link:
        return text(record.link);
    case UsbPort:
        return text(record.usbPort.empty() ? record.interfacePath : record.usbPort);
    case Version:
        return text(record.productVersion);
    case Image:
        return text(record.imageName);
    case Sha256:
        return text(record.imageSha256);
    case Duration:
        return record.endTime.empty() ? QVariant(QString()) : QVariant(qlonglong(record.durationMs));
    default:
        return {};
    }
}

QVariant CJobHistoryModel::headerData(int section, Qt::Orientation orientation, int role) const
{
    if (orientation != Qt::Horizontal || role != Qt::DisplayRole) {
        return QAbstractTableModel::headerData(section, orientation, role);
    }
    switch (section) {
    case Start:
        return tr("开始时间 (UTC)");
    case State:
        return tr("结果");
    case Error:
        return tr("错误");
    case Station:
        return tr("工位");
    case Link:
        return tr("接口");
    case UsbPort:
        return tr("USB端口");
    case Version:
        return tr("版本信息");
    case Image:
        return tr("固件");
    case Sha256:
        return QStringLiteral("SHA-256");
    case Duration:
        return tr("用时 (ms)");
    default:
        return {};
    }
}
