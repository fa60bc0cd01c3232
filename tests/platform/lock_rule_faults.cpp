// Must NOT compile under clang with -Wthread-safety -Werror: each function below breaks one
// lock rule of platform/mutex.h. The thread-safety stage of scripts/test.sh compiles this
// file and requires every fault to be reported, so a header that stopped telling clang the
// rules (and a build that stopped asking) is caught. Not part of any build target.
#include "platform/mutex.h"

class CCounter {
public:
    int ReadWithoutLock() const { return m_count; }

    void WriteWithoutLock() { m_count = 1; }

    void CallLockedWithoutLock() { BumpLocked(); }

    void TakeTwice() {
        CMutexLock lock(m_mutex);
        Take();
    }

    void WaitWithUnannotatedPredicate() {
        CMutexLock lock(m_mutex);
        lock.Wait(m_changed, [this] { return m_count > 0; });
    }

    void Take() EXCLUDES(m_mutex) {
        CMutexLock lock(m_mutex);
        BumpLocked();
    }

private:
    void BumpLocked() REQUIRES(m_mutex) { ++m_count; }

    mutable CMutex m_mutex;
    std::condition_variable m_changed;
    int m_count GUARDED_BY(m_mutex) = 0;
};
