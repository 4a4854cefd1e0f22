#include "ui/CRegistrySettings.h"

#include <QSettings>
#include <QString>
#include <QStringList>
#include <QVariant>

namespace {

// "Software\ORVANE\Brisolt V3" -> ("ORVANE", "Brisolt V3"); further levels stay in the application part.
bool SplitKeyPath(const std::string& keyPath, QString& organisation, QString& application)
{
    QStringList parts = QString::fromStdString(keyPath).split(QLatin1Char('\\'), Qt::SkipEmptyParts);
    if (!parts.isEmpty() && parts.front().compare(QLatin1String("Software"), Qt::CaseInsensitive) == 0) {
        parts.removeFirst();
    }
    if (parts.size() < 2) {
        return false;
    }
    organisation = parts.takeFirst();
    application = parts.join(QLatin1Char('/'));
    return true;
}

}  // namespace

CRegistrySettings::CRegistrySettings(const std::string& keyPath) : m_strKeyPath(keyPath)
{
    QString organisation;
    QString application;
    if (!SplitKeyPath(keyPath, organisation, application)) {
        return;
    }
    m_key = std::make_unique<QSettings>(QSettings::NativeFormat, QSettings::UserScope, organisation, application);
    // A store that cannot even be read stays closed: reads give the defaults, writes do nothing.
    if (m_key->status() == QSettings::AccessError) {
        m_key.reset();
    }
}

CRegistrySettings::~CRegistrySettings() = default;

uint32_t CRegistrySettings::ReadDword(const std::string& name)
{
    if (!m_key) {
        return kMissingDword;
    }
    m_key->sync();
    const QVariant value = m_key->value(QString::fromStdString(name));
    if (!value.isValid()) {
        return kMissingDword;
    }
    bool ok = false;
    const qulonglong number = value.toULongLong(&ok);
    if (!ok || number > 0xFFFFFFFFull) {
        return kMissingDword;
    }
    return static_cast<uint32_t>(number);
}

void CRegistrySettings::WriteDword(const std::string& name, uint32_t value)
{
    if (!m_key) {
        return;
    }
    m_key->setValue(QString::fromStdString(name), static_cast<quint32>(value));
    m_key->sync();
}

std::string CRegistrySettings::ReadString(const std::string& name)
{
    if (!m_key) {
        return {};
    }
    m_key->sync();
    const QVariant value = m_key->value(QString::fromStdString(name));
    if (!value.isValid()) {
        return {};
    }
    std::string text;
    if (value.typeId() == QMetaType::QString) {
        text = value.toString().toStdString();
    } else if (value.typeId() == QMetaType::QStringList) {
        // A list of texts gives its first one.
        const QStringList list = value.toStringList();
        text = list.isEmpty() ? std::string() : list.front().toStdString();
    } else {
        return {};
    }
    // The text and its terminator must fit the read buffer.
    if (text.size() + 1 > kStringBufferSize || text.find('\0') != std::string::npos) {
        return {};
    }
    return text;
}

void CRegistrySettings::WriteString(const std::string& name, const std::string& text)
{
    if (!m_key) {
        return;
    }
    m_key->setValue(QString::fromStdString(name), QString::fromStdString(text));
    m_key->sync();
}

uint32_t CRegistrySettings::InRange(uint32_t value, uint32_t lo, uint32_t hi, uint32_t fallback)
{
    return value >= lo && value <= hi ? value : fallback;
}
