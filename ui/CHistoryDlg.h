#pragma once

#include <QDialog>

#include <string>

class CJobHistoryModel;
class QLabel;
class QTableView;

// The job history window: the newest recorded jobs in a table, with an
// export of what it shows to a CSV file for a spreadsheet.
class CHistoryDlg : public QDialog {
    Q_OBJECT

public:
    // The newest jobs the table shows.
    static constexpr int kShownJobs = 1000;

    CHistoryDlg(const std::string& historyPath, QWidget* parent = nullptr);

    CJobHistoryModel* Model() const { return m_pModel; }
    // Writes the shown records as CSV; false with a message box when the file cannot be written.
    bool ExportCsv(const QString& path);

private:
    void Reload();
    void OnExport();

    const std::string m_strHistoryPath;
    CJobHistoryModel* m_pModel = nullptr;
    QTableView* m_pTable = nullptr;
    QLabel* m_pStatus = nullptr;
};
