// A failure that may repeat at every call (a log line that cannot be written) reported without
// blocking or flooding: the first failure at once, then at most one line per interval, carrying
// the count of failures since the line before. The failing thread only counts and, when a line
// is due, hands it on; it never writes to standard error itself (see StderrWriter).
//
// A line is head + message + tail, the message being the last failure's; when it covers more
// than one failure, " (N failures since the last report)" follows. A count still waiting when
// the failures stop is written by the writer thread once the interval has passed.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <mutex>
#include <string>

namespace OXA {
namespace API {

class FailureReport {
public:
    using Clock = std::chrono::steady_clock;
    using Sink = std::function<void(std::string line)>;
    static constexpr Clock::duration kInterval = std::chrono::minutes(1);

    // Lines to standard error through StderrWriter, once a minute at most.
    FailureReport(std::string head, std::string tail);
    // Lines to `sink`, at the times the caller gives; nothing polls it but the caller.
    FailureReport(std::string head, std::string tail, Clock::duration interval, Sink sink);
    ~FailureReport();
    FailureReport(const FailureReport&) = delete;
    FailureReport& operator=(const FailureReport&) = delete;

    void Failed(const std::string& message) { Failed(message, Clock::now()); }
    void Failed(const std::string& message, Clock::time_point now);
    // Writes the count left since the last line once the interval has passed since it.
    void Poll(Clock::time_point now);

    // Every failure so far.
    uint64_t Failures() const { return m_total.load(std::memory_order_relaxed); }

private:
    // Under m_mutex, with at least one failure pending; resets the pending count.
    std::string TakeLineLocked(Clock::time_point now);

    const std::string m_head;
    const std::string m_tail;
    const Clock::duration m_interval;
    const Sink m_sink;
    const bool m_watched;

    std::mutex m_mutex;
    bool m_reported = false;
    Clock::time_point m_lastReport{};
    uint64_t m_pending = 0;
    std::string m_lastMessage;
    std::atomic<uint64_t> m_total{0};
};

}  // namespace API
}  // namespace OXA
