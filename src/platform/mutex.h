// A mutex the thread-safety analysis knows (the standard library's is not annotated), its
// scoped lock, and waits on a condition variable under that lock.
//
// Members shared between threads are declared GUARDED_BY(m_mutex) of a CMutex; code takes
// it with a CMutexLock. A condition variable's predicate reads guarded members, so it is
// written as a lambda that REQUIRES the mutex: `[this]() REQUIRES(m_mutex) { ... }`.
#pragma once

#include <chrono>
#include <condition_variable>
#include <mutex>

#include "platform/thread_annotations.h"

class CAPABILITY("mutex") CMutex {
public:
    CMutex() = default;
    CMutex(const CMutex&) = delete;
    CMutex& operator=(const CMutex&) = delete;

    void lock() ACQUIRE() { m_mutex.lock(); }
    void unlock() RELEASE() { m_mutex.unlock(); }
    bool try_lock() TRY_ACQUIRE(true) { return m_mutex.try_lock(); }

private:
    friend class CMutexLock;
    std::mutex m_mutex;
};

// Holds the mutex from construction to destruction; Unlock() and Lock() let it go for a
// while (around a call that must not run under it).
class SCOPED_CAPABILITY CMutexLock {
public:
    explicit CMutexLock(CMutex& mutex) ACQUIRE(mutex) : m_lock(mutex.m_mutex) {}
    ~CMutexLock() RELEASE() {}
    CMutexLock(const CMutexLock&) = delete;
    CMutexLock& operator=(const CMutexLock&) = delete;

    void Unlock() RELEASE() { m_lock.unlock(); }
    void Lock() ACQUIRE() { m_lock.lock(); }

    // Waits for a notification (or a spurious wake-up); the mutex is let go while waiting.
    void Wait(std::condition_variable& cv) { cv.wait(m_lock); }
    // The same, for at most `bound`.
    template <typename Rep, typename Period>
    void WaitFor(std::condition_variable& cv, std::chrono::duration<Rep, Period> bound) {
        cv.wait_for(m_lock, bound);
    }
    // Waits until `ready()` holds; the mutex is let go while waiting and held on return.
    template <typename Ready>
    void Wait(std::condition_variable& cv, Ready ready) {
        cv.wait(m_lock, ready);
    }
    // The same, for at most `bound`; returns ready().
    template <typename Rep, typename Period, typename Ready>
    bool WaitFor(std::condition_variable& cv, std::chrono::duration<Rep, Period> bound,
                 Ready ready) {
        return cv.wait_for(m_lock, bound, ready);
    }

private:
    std::unique_lock<std::mutex> m_lock;
};
