#pragma once

#include <mutex>

// Held around every use of libudev. The library keeps process-wide state of
// its own unguarded (the hash key its tables share, made at their first
// growth), so lookups on the engines', the jobs' and the notice pump's
// threads take their turns. Recursive: a lookup may call another.
class CNxUdevLock {
public:
    CNxUdevLock();
    ~CNxUdevLock() = default;
    CNxUdevLock(const CNxUdevLock&) = delete;
    CNxUdevLock& operator=(const CNxUdevLock&) = delete;

private:
    static std::recursive_mutex& Mutex();

    std::lock_guard<std::recursive_mutex> m_lock;
};
