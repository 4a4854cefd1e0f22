#include "links/CNxUdevLock.h"

CNxUdevLock::CNxUdevLock() : m_lock(Mutex())
{
}

std::recursive_mutex& CNxUdevLock::Mutex()
{
    static std::recursive_mutex mutex;
    return mutex;
}
