#pragma once

#include <QObject>

#include "links/CNxNoticeReadiness.h"

// Joins the device manager's notice readiness to Qt's event loop: NoticesWaiting
// is emitted on this object's thread whenever notices wait. The one place in
// the windows that knows how the system shows that (a descriptor on Linux, an
// event object on Windows). Delete it before the source behind the readiness goes.
class CDeviceNoticeNotifier : public QObject {
    Q_OBJECT
public:
    // Watches nothing when readiness is empty.
    explicit CDeviceNoticeNotifier(const CNxNoticeReadiness& readiness, QObject* parent = nullptr);

    bool IsWatching() const { return m_bWatching; }

signals:
    void NoticesWaiting();

private:
    bool m_bWatching = false;
};
