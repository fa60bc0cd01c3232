// A counting semaphore on a mutex and a condition variable. std::counting_semaphore is not
// used: the C++ library of the Windows cross compiler looks at the count outside the lock it
// then sleeps under, so a release that comes in between is never seen and the waiter sleeps
// for ever.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstddef>

#include "platform/mutex.h"

class CSemaphore {
public:
    explicit CSemaphore(std::ptrdiff_t count) : m_count(count) {}
    CSemaphore(const CSemaphore&) = delete;
    CSemaphore& operator=(const CSemaphore&) = delete;

    void acquire() EXCLUDES(m_mutex) {
        CMutexLock lock(m_mutex);
        lock.Wait(m_available, [this]() REQUIRES(m_mutex) { return m_count > 0; });
        --m_count;
    }

    // False when no count came within `bound`.
    template <typename Rep, typename Period>
    bool try_acquire_for(std::chrono::duration<Rep, Period> bound) EXCLUDES(m_mutex) {
        CMutexLock lock(m_mutex);
        if (!lock.WaitFor(m_available, bound, [this]() REQUIRES(m_mutex) { return m_count > 0; }))
            return false;
        --m_count;
        return true;
    }

    void release() EXCLUDES(m_mutex) {
        // Notified under the lock: a waiter that then returns may destroy the semaphore.
        CMutexLock lock(m_mutex);
        ++m_count;
        m_available.notify_one();
    }

private:
    CMutex m_mutex;
    std::condition_variable m_available;
    std::ptrdiff_t m_count GUARDED_BY(m_mutex);
};
