#include "ui/CDeviceNoticeNotifier.h"

#ifdef Q_OS_WIN
#include <QWinEventNotifier>
#else
#include <QSocketNotifier>
#endif

CDeviceNoticeNotifier::CDeviceNoticeNotifier(const CNxNoticeReadiness& readiness, QObject* parent) : QObject(parent)
{
    if (!readiness.IsValid()) {
        return;
    }
#ifdef Q_OS_WIN
    // The source resets its event once the waiting notices are read.
    auto* notifier = new QWinEventNotifier(readiness.NativeHandle(), this);
    connect(notifier, &QWinEventNotifier::activated, this, &CDeviceNoticeNotifier::NoticesWaiting);
#else
    auto* notifier = new QSocketNotifier(readiness.NativeHandle(), QSocketNotifier::Read, this);
    connect(notifier, &QSocketNotifier::activated, this, &CDeviceNoticeNotifier::NoticesWaiting);
#endif
    m_bWatching = true;
}
