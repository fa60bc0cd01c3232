// The scoped lock's hand-back: between Unlock() and Lock() another thread may take the mutex,
// and a lock let go is not let go again when it ends.
#include "platform/mutex.h"

#include <gtest/gtest.h>

#include <thread>

namespace {

// Whether another thread can take `mutex` now.
bool FreeForOthers(CMutex& mutex) {
    bool taken = false;
    std::thread other([&] {
        if (mutex.try_lock()) {
            taken = true;
            mutex.unlock();
        }
    });
    other.join();
    return taken;
}

TEST(MutexLock, HoldsTheMutexExceptBetweenUnlockAndLock) {
    CMutex mutex;
    {
        CMutexLock lock(mutex);
        EXPECT_FALSE(FreeForOthers(mutex));
        lock.Unlock();
        EXPECT_TRUE(FreeForOthers(mutex));
        lock.Lock();
        EXPECT_FALSE(FreeForOthers(mutex));
        lock.Unlock();
    }
    EXPECT_TRUE(FreeForOthers(mutex));
    { CMutexLock lock(mutex); }
    EXPECT_TRUE(FreeForOthers(mutex));
}

}  // namespace
