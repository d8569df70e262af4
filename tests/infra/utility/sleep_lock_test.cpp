#include "infra/utility/SleepLock.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <mutex>
#include <thread>
#include <vector>

using OXA::API::SleepLock;
using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

TEST(SleepLock, KeepsEveryOtherThreadOutOfTheSection) {
    // More threads than cores: holders are preempted inside the section, so waiters go to sleep
    // as well as spin.
    constexpr int kThreads = 12;
    constexpr int kRounds = 20000;
    SleepLock lock;
    long counter = 0;  // plain: only the lock orders the threads' writes
    std::atomic<int> inside{0};
    std::atomic<bool> overlap{false};
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        threads.emplace_back([&] {
            for (int i = 0; i < kRounds; ++i) {
                std::lock_guard<SleepLock> hold(lock);
                if (inside.fetch_add(1) != 0) overlap = true;
                ++counter;
                if (i % 1000 == 0) std::this_thread::yield();
                inside.fetch_sub(1);
            }
        });
    }
    for (auto& t : threads) t.join();
    EXPECT_FALSE(overlap.load());
    EXPECT_EQ(counter, static_cast<long>(kThreads) * kRounds);
}

TEST(SleepLock, AThreadAsleepOnItTakesItOnceItIsLetGo) {
    SleepLock lock;
    lock.lock();
    EXPECT_FALSE(lock.try_lock()) << "taken";
    std::atomic<bool> got{false};
    std::thread waiter([&] {
        lock.lock();
        got = true;
        lock.unlock();
    });
    // long enough for the waiter to be past its spin and asleep
    std::this_thread::sleep_for(50ms);
    EXPECT_FALSE(got.load()) << "taken while held";
    lock.unlock();
    const auto deadline = Clock::now() + 5s;
    while (!got.load() && Clock::now() < deadline) std::this_thread::sleep_for(1ms);
    EXPECT_TRUE(got.load());
    waiter.join();
    EXPECT_TRUE(lock.try_lock()) << "let go by the waiter";
    lock.unlock();
}
