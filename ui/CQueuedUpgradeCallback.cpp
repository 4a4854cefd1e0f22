#include "ui/CQueuedUpgradeCallback.h"

#include <QMetaObject>
#include <QObject>

CQueuedUpgradeCallback::CQueuedUpgradeCallback(QObject* context, CNxUpgradeCallback* target)
    : m_pContext(context), m_pTarget(target)
{
}

CQueuedUpgradeCallback::~CQueuedUpgradeCallback()
{
    Detach();
}

void CQueuedUpgradeCallback::OnUpgradeMessage(std::string text)
{
    CNxUpgradeCallback* target = m_pTarget;
    Post([target, text = std::move(text)]() mutable { target->OnUpgradeMessage(std::move(text)); });
}

void CQueuedUpgradeCallback::OnUpgradeProgress(int percent)
{
    CNxUpgradeCallback* target = m_pTarget;
    Post([target, percent] { target->OnUpgradeProgress(percent); });
}

void CQueuedUpgradeCallback::OnUpgradeResult(int result)
{
    CNxUpgradeCallback* target = m_pTarget;
    Post([target, result] { target->OnUpgradeResult(result); });
}

bool CQueuedUpgradeCallback::Post(std::function<void()> call)
{
    // Held while posting, so the context cannot go away half-way.
    std::lock_guard<std::mutex> lock(m_mutex);
    if (m_pContext == nullptr) {
        return false;
    }
    return QMetaObject::invokeMethod(m_pContext, std::move(call), Qt::QueuedConnection);
}

void CQueuedUpgradeCallback::Detach()
{
    std::lock_guard<std::mutex> lock(m_mutex);
    m_pContext = nullptr;
}
