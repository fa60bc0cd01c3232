// The semaphore that guards the device between the window thread and the workers.
#include "app/semaphore.h"

#include <gtest/gtest.h>

#include <chrono>
#include <thread>

namespace {

TEST(Semaphore, ReleasesHandedBackAndForthAreNeverLost) {
    // Each side sleeps on its turn just as the other hands it over: a release that falls
    // between a waiter's look at the count and its sleep would stop both for good.
    CSemaphore ping{0};
    CSemaphore pong{0};
    constexpr int ROUNDS = 10000;
    int served = 0;
    std::thread other([&] {
        for (int i = 0; i < ROUNDS; ++i) {
            ping.acquire();
            ++served;
            pong.release();
        }
    });
    for (int i = 0; i < ROUNDS; ++i) {
        ping.release();
        pong.acquire();
    }
    other.join();
    EXPECT_EQ(served, ROUNDS);
}

TEST(Semaphore, GivesOutNoMoreThanItsCount) {
    CSemaphore device{3};
    for (int i = 0; i < 3; ++i)
        EXPECT_TRUE(device.try_acquire_for(std::chrono::milliseconds(0))) << i;
    EXPECT_FALSE(device.try_acquire_for(std::chrono::milliseconds(0)));
    device.release();
    EXPECT_TRUE(device.try_acquire_for(std::chrono::milliseconds(0)));
    EXPECT_FALSE(device.try_acquire_for(std::chrono::milliseconds(0)));
}

}  // namespace
