// The order flag: sections run one at a time, each exactly once, whichever thread runs them, and
// what a section returns or throws reaches its own caller.
#include "api_common/OrderFlag.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <stdexcept>
#include <thread>
#include <vector>

namespace OXA {
namespace API {
namespace {

using Clock = std::chrono::steady_clock;

// Polls until pred holds or the bound passes; the result of the last look.
template <typename Pred>
bool WaitFor(Pred pred, std::chrono::milliseconds bound = std::chrono::seconds(10)) {
    const auto deadline = Clock::now() + bound;
    while (!pred()) {
        if (Clock::now() >= deadline) return pred();
        std::this_thread::sleep_for(std::chrono::microseconds(100));
    }
    return true;
}

// Many threads, each section bumps a plain counter (a race if two ever ran at once, which the
// thread sanitizer reports) and returns a value only its caller can check.
TEST(OrderFlagTest, SectionsOfManyThreadsRunAloneOnceEachAndAnswerTheirOwnCaller) {
    struct Case {
        unsigned threads;
        unsigned runs;
    };
    for (const Case c : {Case{2, 20000}, Case{8, 5000}, Case{OrderFlag::kSlots + 8, 300}}) {
        SCOPED_TRACE(c.threads);
        OrderFlag flag;
        uint64_t counter = 0;  // written only under the flag
        std::vector<uint64_t> seen(uint64_t{c.threads} * c.runs + 1, 0);
        std::atomic<unsigned> wrong{0};
        std::vector<std::thread> threads;
        for (unsigned t = 0; t < c.threads; ++t) {
            threads.emplace_back([&, t] {
                for (unsigned i = 0; i < c.runs; ++i) {
                    const uint64_t mine = (uint64_t{t} << 32) | i;
                    uint64_t taken = 0;
                    auto section = [&]() -> uint64_t {
                        taken = ++counter;
                        seen[taken] += 1;
                        return mine ^ taken;
                    };
                    if (flag.Run(section) != (mine ^ taken)) wrong.fetch_add(1);
                }
            });
        }
        for (auto& th : threads) th.join();
        EXPECT_EQ(counter, uint64_t{c.threads} * c.runs);
        EXPECT_EQ(wrong.load(), 0u);
        unsigned twice = 0;
        for (std::size_t n = 1; n < seen.size(); ++n) twice += seen[n] != 1;
        EXPECT_EQ(twice, 0u);
    }
}

// A thread that finds the flag held posts its section: the holder runs it before it lets go,
// and the poster's exception is thrown to the poster, not to the holder.
TEST(OrderFlagTest, APostedSectionRunsOnTheHolderAndItsThrowReachesItsPoster) {
    OrderFlag flag;
    std::thread::id ran_on;
    bool posted_seen = false;
    std::thread::id holder_id;
    std::atomic<bool> holding{false};
    auto hold = [&]() -> uint64_t {
        holder_id = std::this_thread::get_id();
        holding = true;
        posted_seen = WaitFor([&] { return flag.Posted() == 1; });
        return 7;
    };
    std::atomic<bool> threw{false};
    std::thread holder([&] { EXPECT_EQ(flag.Run(hold), 7u); });
    EXPECT_TRUE(WaitFor([&] { return holding.load(); }));
    std::thread poster([&] {
        auto section = [&]() -> uint64_t {
            ran_on = std::this_thread::get_id();
            throw std::runtime_error("refused");
        };
        try {
            flag.Run(section);
        } catch (const std::runtime_error&) {
            threw = true;
        }
    });
    holder.join();
    poster.join();
    EXPECT_TRUE(posted_seen);
    EXPECT_EQ(ran_on, holder_id);
    EXPECT_TRUE(threw.load());
    // the flag is free again: a lone run takes it at once
    auto after = []() -> uint64_t { return 3; };
    EXPECT_EQ(flag.Run(after), 3u);
}

// More waiters than slots: those without one wait for the flag itself and still run alone.
TEST(OrderFlagTest, WaitersBeyondTheSlotsRunWhenTheyTakeTheFlag) {
    OrderFlag flag;
    const unsigned extra = 6;
    uint64_t counter = 0;
    std::atomic<bool> holding{false};
    std::atomic<bool> all_posted{false};
    auto hold = [&]() -> uint64_t {
        holding = true;
        all_posted = WaitFor([&] { return flag.Posted() == OrderFlag::kSlots; });
        // the others, finding no slot, spin on the flag meanwhile
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
        return ++counter;
    };
    std::atomic<unsigned> done{0};
    std::thread holder([&] { flag.Run(hold); });
    EXPECT_TRUE(WaitFor([&] { return holding.load(); }));
    std::vector<std::thread> waiters;
    for (unsigned t = 0; t < OrderFlag::kSlots + extra; ++t) {
        waiters.emplace_back([&] {
            auto section = [&]() -> uint64_t { return ++counter; };
            if (flag.Run(section) != 0) done.fetch_add(1);
        });
    }
    holder.join();
    for (auto& th : waiters) th.join();
    EXPECT_TRUE(all_posted.load());
    EXPECT_EQ(done.load(), OrderFlag::kSlots + extra);
    EXPECT_EQ(counter, OrderFlag::kSlots + extra + 1);
}

}  // namespace
}  // namespace API
}  // namespace OXA
