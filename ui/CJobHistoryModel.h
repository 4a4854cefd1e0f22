#pragma once

#include <QAbstractTableModel>

#include <string>
#include <vector>

#include "jobs/CJobRecord.h"

// The recorded jobs as a table for the history window: a plain model over
// the records the job history gives, newest first.
class CJobHistoryModel : public QAbstractTableModel {
    Q_OBJECT

public:
    enum Column { Start, State, Error, Station, Link, UsbPort, Version, Image, Sha256, Duration, ColumnCount };

    explicit CJobHistoryModel(QObject* parent = nullptr);

    // Reads the newest records from the database at path; false with the reason when it cannot be read.
    bool Load(const std::string& path, int limit, std::string& reason);
    void SetRecords(std::vector<CJobRecord> records);
    const std::vector<CJobRecord>& Records() const { return m_records; }
    // The records as the CSV of `trelliq-cli history --csv`.
    std::string Csv() const;

    int rowCount(const QModelIndex& parent = QModelIndex()) const override;
    int columnCount(const QModelIndex& parent = QModelIndex()) const override;
    QVariant data(const QModelIndex& index, int role = Qt::DisplayRole) const override;
    QVariant headerData(int section, Qt::Orientation orientation, int role = Qt::DisplayRole) const override;

private:
    std::vector<CJobRecord> m_records;
};
