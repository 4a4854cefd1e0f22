#pragma once

#include <functional>
#include <mutex>
#include <string>

#include "engine/CNxUpgradeCallback.h"

class QObject;

// Carries calls from worker threads to the window thread: an engine's
// callbacks, and any other request a worker makes of the window. Each call is
// queued with copies of its arguments and runs later on the thread of the
// context object, in the order the calls were made; nothing waits for the
// window. Once detached (the window is going away) calls are dropped, and
// calls still queued are discarded with the context object.
class CQueuedUpgradeCallback : public CNxUpgradeCallback {
public:
    // target receives the engine's callbacks on the context's thread.
    CQueuedUpgradeCallback(QObject* context, CNxUpgradeCallback* target);
    ~CQueuedUpgradeCallback() override;
    CQueuedUpgradeCallback(const CQueuedUpgradeCallback&) = delete;
    CQueuedUpgradeCallback& operator=(const CQueuedUpgradeCallback&) = delete;

    void OnUpgradeMessage(std::string text) override;
    void OnUpgradeProgress(int percent) override;
    void OnUpgradeResult(int result) override;

    // Runs call on the context's thread later; false when dropped.
    bool Post(std::function<void()> call);
    // After it returns no call is queued any more.
    void Detach();

private:
    std::mutex m_mutex;
    QObject* m_pContext;
    CNxUpgradeCallback* m_pTarget;
};
