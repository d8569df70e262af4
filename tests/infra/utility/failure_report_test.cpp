// A repeating failure is reported once at first and then at most once per interval, with the
// count of failures since the line before; a count left when the failures stop comes with the
// next poll after the interval.
#include <gtest/gtest.h>

#include <string>
#include <thread>
#include <vector>

#include "infra/utility/FailureReport.h"

namespace {

using OXA::API::FailureReport;
using namespace std::chrono_literals;

// One action of a case, at an offset from the case's start: a failure with its message, or a poll;
// line is the exact text the sink must receive at that step, or null when the step must write
// nothing.
struct Step {
    enum Kind { kFail, kPoll } kind;
    std::chrono::seconds at;
    const char* message;  // kFail only
    const char* line;     // the line this step writes, or null
};

struct Case {
    const char* name;
    std::vector<Step> steps;
};

TEST(FailureReport, FirstAtOnceThenOncePerIntervalWithTheCount) {
    const Case cases[] = {
        {"the first failure at once, plain",
         {{Step::kFail, 0s, "disk full", "LoggerException:[disk full]\n"}}},
        {"repeats within the interval are counted, not written",
         {{Step::kFail, 0s, "a", "LoggerException:[a]\n"},
          {Step::kFail, 1s, "b", nullptr},
          {Step::kFail, 59s, "c", nullptr},
          {Step::kFail, 60s, "d", "LoggerException:[d] (3 failures since the last report)\n"},
          {Step::kFail, 61s, "e", nullptr}}},
        {"a count left over comes with the first poll after the interval",
         {{Step::kFail, 0s, "a", "LoggerException:[a]\n"},
          {Step::kFail, 10s, "b", nullptr},
          {Step::kFail, 20s, "c", nullptr},
          {Step::kPoll, 59s, nullptr, nullptr},
          {Step::kPoll, 60s, nullptr, "LoggerException:[c] (2 failures since the last report)\n"},
          {Step::kPoll, 200s, nullptr, nullptr}}},
        {"the interval runs from the last line",
         {{Step::kFail, 0s, "a", "LoggerException:[a]\n"},
          {Step::kFail, 30s, "b", nullptr},
          {Step::kPoll, 70s, nullptr, "LoggerException:[b]\n"},
          {Step::kFail, 100s, "c", nullptr},
          {Step::kFail, 130s, "d", "LoggerException:[d] (2 failures since the last report)\n"}}},
        {"a lone failure long after is plain again",
         {{Step::kFail, 0s, "a", "LoggerException:[a]\n"},
          {Step::kFail, 3600s, "b", "LoggerException:[b]\n"}}},
        {"nothing to poll before the first failure",
         {{Step::kPoll, 0s, nullptr, nullptr}, {Step::kPoll, 120s, nullptr, nullptr}}},
    };
    for (const Case& c : cases) {
        std::vector<std::string> lines;
        // Each case gets a fresh report (prefix, suffix, one-minute interval, a sink that collects
        // lines), so no count carries over between cases. In the second case, failures at 1, 59
        // and 60 s give the 60 s line a count of 3: b, c and d, every failure since line a.
        FailureReport report("LoggerException:[", "]", std::chrono::minutes(1),
                             [&](std::string line) { lines.push_back(std::move(line)); });
        // A fixed time well past the clock's epoch; each step passes its own time, so the outcome
        // never depends on the real clock.
        const auto t0 = FailureReport::Clock::time_point{} + 1000h;
        uint64_t failures = 0;
        for (const Step& s : c.steps) {
            // Taking the count before the step lets the checks below demand exactly zero or
            // exactly one new line per step.
            const std::size_t before = lines.size();
            if (s.kind == Step::kFail) {
                report.Failed(s.message, t0 + s.at);
                ++failures;
            } else {
                report.Poll(t0 + s.at);
            }
            if (s.line == nullptr) {
                EXPECT_EQ(lines.size(), before) << c.name << " at " << s.at.count() << " s: " << lines.back();
            } else {
                ASSERT_EQ(lines.size(), before + 1) << c.name << " at " << s.at.count() << " s";
                EXPECT_EQ(lines.back(), s.line) << c.name << " at " << s.at.count() << " s";
            }
        }
        // The total counts every Failed call, whether it was written, folded into a later count or
        // still owed.
        EXPECT_EQ(report.Failures(), failures) << c.name;
    }
}

TEST(FailureReport, ThreadsFailingTogetherGetOneLineAndEveryFailureCounted) {
    std::mutex mu;
    std::vector<std::string> lines;
    FailureReport report("xLog Fail: ", "", std::chrono::minutes(1), [&](std::string line) {
        std::lock_guard<std::mutex> lk(mu);
        lines.push_back(std::move(line));
    });
    // 4 threads × 5000 failures = 20000, all inside one interval under the real clock, so only the
    // first is written at once.
    constexpr int kThreads = 4;
    constexpr int kEach = 5000;
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t)
        threads.emplace_back([&] {
            for (int i = 0; i < kEach; ++i) report.Failed("Write [x] No space left on device");
        });
    for (auto& t : threads) t.join();
    EXPECT_EQ(report.Failures(), static_cast<uint64_t>(kThreads * kEach));
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_EQ(lines[0], "xLog Fail: Write [x] No space left on device\n");
    // the rest is owed, and written once the minute is over
    report.Poll(FailureReport::Clock::now() + std::chrono::minutes(2));
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_EQ(lines[1], "xLog Fail: Write [x] No space left on device (" + std::to_string(kThreads * kEach - 1) +
                            " failures since the last report)\n");
}

}  // namespace
