#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>

#include "infra/vorn/VornThreads.h"

using namespace OXA::VORN;

// A member that is stopped and launched again reuses its bus threads: the second run must not
// inherit the first run's stop request, or its loop would end as soon as it began.
TEST(BusThread, AStopRequestEndsTheBodyAndARestartBeginsWithoutOne) {
    CBusThread thread;
    for (int run = 0; run < 2; ++run) {
        SCOPED_TRACE(run);
        std::atomic<bool> stop_seen_at_start{true};
        std::atomic<bool> entered{false};
        ASSERT_TRUE(thread.Start("bus_test", -1, [&](bool pinned) {
            EXPECT_FALSE(pinned);
            stop_seen_at_start = thread.StopRequested();
            entered = true;
            while (!thread.StopRequested()) std::this_thread::yield();
        }));
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        while (!entered && std::chrono::steady_clock::now() < deadline) std::this_thread::yield();
        ASSERT_TRUE(entered.load());
        EXPECT_FALSE(thread.StopRequested());
        thread.RequestStop();
        thread.Join();
        EXPECT_FALSE(thread.Running());
        EXPECT_FALSE(stop_seen_at_start.load());
        EXPECT_TRUE(thread.StopRequested());
    }
}
