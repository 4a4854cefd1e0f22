#include "ui/CElapsedSecondsCounter.h"

#include <QPlainTextEdit>
#include <QTextCursor>
#include <QTextDocument>
#include <QTimer>

CElapsedSecondsCounter::CElapsedSecondsCounter(QPlainTextEdit* log, QObject* parent)
    : QObject(parent), m_pLog(log), m_pTimer(new QTimer(this))
{
    connect(m_pTimer, &QTimer::timeout, this, &CElapsedSecondsCounter::Tick);
}

void CElapsedSecondsCounter::Start(std::chrono::milliseconds tick)
{
    m_pTimer->start(static_cast<int>(tick.count()));
}

void CElapsedSecondsCounter::Stop()
{
    m_pTimer->stop();
}

bool CElapsedSecondsCounter::IsRunning() const
{
    return m_pTimer->isActive();
}

void CElapsedSecondsCounter::Forget()
{
    m_nCounterPosition = -1;
    m_strCounterText.clear();
}

void CElapsedSecondsCounter::Tick()
{
    const uint16_t seconds = ++m_nSeconds;
    const QString counter = QStringLiteral("%1%2S\n").arg((seconds / 10) % 10).arg(seconds % 10);
    auto shown = [](QString text) { return text.replace(QLatin1Char('\n'), QChar::ParagraphSeparator); };

    QTextCursor cursor(m_pLog->document());
    bool replaced = false;
    if (seconds != 1 && m_nCounterPosition >= 0) {
        // Only the counter's own previous text is replaced, wherever later lines have put it.
        cursor.setPosition(m_nCounterPosition);
        cursor.setPosition(m_nCounterPosition + static_cast<int>(m_strCounterText.size()), QTextCursor::KeepAnchor);
        if (cursor.selectedText() == shown(m_strCounterText)) {
            cursor.insertText(counter);
            replaced = true;
        }
    }
    if (!replaced) {
        // The counter goes to the end of the last line, in place of its line break.
        cursor.movePosition(QTextCursor::End);
        if (m_pLog->document()->characterCount() > 1 && m_pLog->toPlainText().endsWith(QLatin1Char('\n'))) {
            cursor.deletePreviousChar();
        }
        m_nCounterPosition = cursor.position();
        cursor.insertText(counter);
    }
    m_strCounterText = counter;
}
