#pragma once

#include <QObject>
#include <QString>

#include <chrono>
#include <cstdint>

class QPlainTextEdit;
class QTimer;

// The end-of-job seconds counter of a window's log: from the end of the data
// phase to the job's result it counts its seconds up once a tick and
// shows it as "NNS" at the end of the log's last line, in place of its line
// break. Later ticks replace only the counter's own text, wherever lines that
// came meanwhile have put it, so no status line loses its end.
//
// Each window that shows one has its own. Window thread only.
class CElapsedSecondsCounter : public QObject {
public:
    CElapsedSecondsCounter(QPlainTextEdit* log, QObject* parent);

    // Starts (or restarts) the ticks; the count goes on from where it stands.
    void Start(std::chrono::milliseconds tick);
    void Stop();
    bool IsRunning() const;
    // The log has been emptied: the next tick writes its text afresh.
    void Forget();
    // One tick: the count goes up by one and the log shows it.
    void Tick();
    // The count back to nothing; the next tick shows 01S.
    void Reset() { m_nSeconds = 0; }
    uint16_t Seconds() const { return m_nSeconds; }

private:
    QPlainTextEdit* m_pLog;
    uint16_t m_nSeconds = 0;
    QTimer* m_pTimer;
    // Where the counter's text stands in the log, and what it reads there.
    int m_nCounterPosition = -1;
    QString m_strCounterText;
};
