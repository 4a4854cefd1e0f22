#pragma once

#include <string>

// The sink of one job. Every call of a running job arrives on the engine's
// worker thread; texts from a refused start arrive on the caller's thread.
class CNxUpgradeCallback {
public:
    virtual ~CNxUpgradeCallback() = default;

    // One status line, usually ending in "\r\n"; the receiver keeps its own copy
    // (by value, so a receiver that queues it moves it).
    // NOLINTNEXTLINE(performance-unnecessary-value-param)
    virtual void OnUpgradeMessage(std::string text) { (void)text; }
    // 0..100, after each block of the data phase, and 0 at the start and at a successful end.
    virtual void OnUpgradeProgress(int percent) { (void)percent; }
    // Exactly once per job that reached the worker: 1 success, 0 failure.
    virtual void OnUpgradeResult(int result) { (void)result; }
};
