#include "ui/CVerdictBand.h"

#include <QCoreApplication>
#include <QLabel>
#include <QPalette>

#include <chrono>

#include "engine/CNxUpgradeMessages.h"
#include "ui/CUpgradeWindowKit.h"
#include "ui/CWindowTranslation.h"

namespace {

const QColor kPassedColour(27, 138, 47);
const QColor kFailedColour(198, 40, 40);
const QColor kBandTextColour(255, 255, 255);
constexpr std::chrono::milliseconds kSecond{1000};

}  // namespace

CVerdictBand::CVerdictBand(QLabel* band) : m_pBand(band)
{
}

void CVerdictBand::Start()
{
    m_pBand->hide();
    m_pBand->clear();
    m_strVersion.clear();
    m_clock.start();
}

void CVerdictBand::Note(const std::string& line)
{
    // The line as the window shows it: in the engine's words or in the window's language.
    const std::string source = CNxUpgradeMessages::MsgVersionInfo();
    for (const std::string& prefix : {source, CWindowTranslation::StatusLine(source)}) {
        if (line.compare(0, prefix.size(), prefix) == 0) {
            m_strVersion = CUpgradeWindowKit::FromBytes(line.substr(prefix.size())).trimmed();
            return;
        }
    }
}

void CVerdictBand::ShowResult(int result)
{
    const qint64 seconds = m_clock.isValid() ? (m_clock.elapsed() + kSecond.count() / 2) / kSecond.count() : 0;
    Show(result == 1, DetailText(m_strVersion, seconds));
}

void CVerdictBand::ShowRefused()
{
    Show(false, QString());
}

bool CVerdictBand::IsShown() const
{
    return !m_pBand->isHidden();
}

QString CVerdictBand::Text() const
{
    return m_pBand->text();
}

QString CVerdictBand::PassedText()
{
    return QCoreApplication::translate("CVerdictBand", "升级成功");
}

QString CVerdictBand::FailedText()
{
    return QCoreApplication::translate("CVerdictBand", "升级失败");
}

QString CVerdictBand::DetailText(const QString& version, qint64 seconds)
{
    const QString time = QCoreApplication::translate("CVerdictBand", "用时 %1 秒").arg(seconds);
    if (version.isEmpty()) {
        return time;
    }
    return version + QStringLiteral("    ") + time;
}

void CVerdictBand::Show(bool passed, const QString& detail)
{
    QPalette palette = m_pBand->palette();
    palette.setColor(QPalette::Window, passed ? kPassedColour : kFailedColour);
    palette.setColor(QPalette::WindowText, kBandTextColour);
    m_pBand->setPalette(palette);
    const QString verdict = passed ? PassedText() : FailedText();
    m_pBand->setText(detail.isEmpty() ? verdict : verdict + QLatin1Char('\n') + detail);
    m_pBand->show();
}
