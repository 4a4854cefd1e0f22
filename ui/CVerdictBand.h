#pragma once

#include <QElapsedTimer>
#include <QString>

#include <string>

class QLabel;

// The verdict an operator reads from across the bench: after each job a large
// green or red band with the product's version and the job's seconds, until
// the next job starts. A start that is refused shows the red band too.
class CVerdictBand {
public:
    explicit CVerdictBand(QLabel* band);

    // A job starts: the band goes, and the clock and the version start afresh.
    void Start();
    // A status line of the job: its version line names the product's version.
    void Note(const std::string& line);
    // The job's result, 1 for success.
    void ShowResult(int result);
    // The job could not be started.
    void ShowRefused();

    bool IsShown() const;
    QString Text() const;

    static QString PassedText();
    static QString FailedText();
    // The second line: the version (when the job reported one) and the seconds.
    static QString DetailText(const QString& version, qint64 seconds);

private:
    void Show(bool passed, const QString& detail);

    QLabel* m_pBand;
    QElapsedTimer m_clock;
    QString m_strVersion;
};
