/*
 * Reports repeated failures while bounding how often lines go out. Failed counts under the mutex
 * and builds a line only for the first failure or once the interval has passed; Poll flushes a
 * count left pending. The sink is called outside the lock. Only the default constructor registers
 * with StderrWriter, and only it unregisters.
 */
#include "infra/utility/FailureReport.h"

#include <utility>

#include "infra/utility/StderrWriter.h"

namespace OXA {
namespace API {

FailureReport::FailureReport(std::string head, std::string tail)
    : m_head(std::move(head)),
      m_tail(std::move(tail)),
      m_interval(kInterval),
      m_sink([](std::string line) { StderrWriter::Post(std::move(line)); }),
      m_watched(true) {
    StderrWriter::Watch(this);
}

FailureReport::FailureReport(std::string head, std::string tail, Clock::duration interval, Sink sink)
    : m_head(std::move(head)),
      m_tail(std::move(tail)),
      m_interval(interval),
      m_sink(std::move(sink)),
      m_watched(false) {}

FailureReport::~FailureReport() {
    if (m_watched) StderrWriter::Unwatch(this);
}

std::string FailureReport::TakeLineLocked(Clock::time_point now) {
    std::string line = m_head + m_lastMessage + m_tail;
    if (m_pending > 1) line += " (" + std::to_string(m_pending) + " failures since the last report)";
    line += '\n';
    m_pending = 0;
    m_reported = true;
    m_lastReport = now;
    return line;
}

void FailureReport::Failed(const std::string& message, Clock::time_point now) {
    m_total.fetch_add(1, std::memory_order_relaxed);
    std::string line;
    {
        std::lock_guard<std::mutex> lk(m_mutex);
        ++m_pending;
        m_lastMessage = message;
        // Example: with a 60 s interval, a line at 0 s and failures at 10 s and 20 s leave 2
        // pending; a Poll at 61 s writes the 20 s message with "(2 failures since the last
        // report)".
        if (m_reported && now - m_lastReport < m_interval) return;
        line = TakeLineLocked(now);
    }
    // Calling the sink outside the lock keeps a slow sink from holding up other failing threads.
    m_sink(std::move(line));
}

void FailureReport::Poll(Clock::time_point now) {
    std::string line;
    {
        std::lock_guard<std::mutex> lk(m_mutex);
        if (m_pending == 0 || !m_reported || now - m_lastReport < m_interval) return;
        line = TakeLineLocked(now);
    }
    m_sink(std::move(line));
}

}  // namespace API
}  // namespace OXA
