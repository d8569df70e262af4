#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>

#include "infra/vorn/Event.h"

using OXA::VORN::CEvent;
using Clock = std::chrono::steady_clock;

namespace {

long long MsSince(Clock::time_point t0) {
    return std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - t0).count();
}

}  // namespace

TEST(CEvent, SetBeforeWaitIsKeptAndConsumedOnce) {
    CEvent e;
    e.Set();
    const auto t0 = Clock::now();
    EXPECT_EQ(1, e.TimedWait(1000));
    EXPECT_LT(MsSince(t0), 500);  // at once, not after the limit

    // several sets before a wait count as one
    e.Set();
    e.Set();
    EXPECT_EQ(1, e.TimedWait(10));
    EXPECT_EQ(0, e.TimedWait(10));
}

TEST(CEvent, TimedWaitWithoutSetLastsItsWholeLimit) {
    CEvent e;
    const auto t0 = Clock::now();
    EXPECT_EQ(0, e.TimedWait(300));
    const long long waited = MsSince(t0);
    EXPECT_GE(waited, 300);   // never early, whatever wakes the condition variable
    EXPECT_LT(waited, 3000);
    EXPECT_EQ(0, e.TimedWait(0));
    EXPECT_EQ(0, e.TimedWait(-5));  // a negative limit is an immediate poll
}

TEST(CEvent, LongWaitEndsAsSoonAsAnotherThreadSets) {
    CEvent e;
    std::atomic<int> result{-1};
    const auto t0 = Clock::now();
    std::thread waiter([&] { result = e.TimedWait(500000); });  // the deliver thread's limit
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    e.Set();
    waiter.join();
    EXPECT_EQ(1, result.load());
    EXPECT_LT(MsSince(t0), 5000);
}

TEST(CEvent, WaitReturnsAfterSetFromAnotherThread) {
    CEvent e;
    std::thread setter([&] {
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
        e.Set();
    });
    e.Wait();
    setter.join();
    EXPECT_EQ(0, e.TimedWait(0));  // the set was consumed by Wait
}

// A waker that sets the event and a waiter that destroys it once woken: the set must be
// finished with the event before the waiter can return.
TEST(CEvent, WaiterMayDestroyTheEventOnceWoken) {
    for (int i = 0; i < 200; ++i) {
        auto* e = new CEvent();
        std::thread waker([e] { e->Set(); });
        e->Wait();
        delete e;  // the waker may still be inside Set's call
        waker.join();
    }
}

// A waiter that spins before it sleeps: a Set during the spin or after it ends the wait and
// is consumed once; without a Set the wait still lasts its whole limit, a spin longer than
// the limit included; a waiter that destroys the event once woken stays safe.
TEST(CEvent, SpinningWaitKeepsTheEventsRules) {
    struct Case {
        const char* name;
        int64_t spin_ns;
        int set_after_ms;  // -1: no set
        int limit_ms;
        int want;
    };
    const Case cases[] = {
        {"set within the spin", 2000000000, 20, 5000, 1},
        {"set after the spin", 1000000, 50, 5000, 1},
        {"no set, spin shorter than the limit", 1000000, -1, 200, 0},
        {"no set, spin longer than the limit", 5000000000, -1, 200, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        CEvent e;
        std::thread setter([&] {
            if (c.set_after_ms < 0) return;
            std::this_thread::sleep_for(std::chrono::milliseconds(c.set_after_ms));
            e.Set();
        });
        const auto t0 = Clock::now();
        EXPECT_EQ(c.want, e.TimedWait(c.limit_ms, c.spin_ns));
        const long long waited = MsSince(t0);
        setter.join();
        if (c.want == 0) {
            EXPECT_GE(waited, c.limit_ms);
            EXPECT_LT(waited, 3000);  // a spin longer than the limit does not stretch it
        }
        EXPECT_EQ(0, e.TimedWait(0));  // consumed by the wait, not left for the next
    }
    for (int i = 0; i < 200; ++i) {
        auto* e = new CEvent();
        std::thread waker([e] { e->Set(); });
        EXPECT_EQ(1, e->TimedWait(5000, 1000000));
        delete e;  // the waker may still be inside Set's call
        waker.join();
    }
}

TEST(RecursiveMutex, LocksTwiceOnOneThread) {
    pthread_mutex_t m;
    ASSERT_TRUE(OXA::VORN::InitRecursiveMutex(&m));
    ASSERT_EQ(0, pthread_mutex_lock(&m));
    EXPECT_EQ(0, pthread_mutex_trylock(&m));
    pthread_mutex_unlock(&m);
    pthread_mutex_unlock(&m);
    OXA::VORN::DestroyRecursiveMutex(&m);
    EXPECT_FALSE(OXA::VORN::InitRecursiveMutex(nullptr));
}
