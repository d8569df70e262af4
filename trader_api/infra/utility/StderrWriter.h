// Standard error for the library's own notices, written by a thread of its own.
//
// The library lives in an application whose standard error may be a pipe nobody drains (a
// supervisor that stopped reading it): a write to it then blocks for ever. No thread that does
// the library's work (an io thread, the application's thread inside a call) may wait on it, so
// they only post a line here. Posting copies the line into a bounded queue and never waits for
// standard error; the writer thread starts with the first line and lives until the process
// ends. While it is stuck in a write, lines beyond kMaxQueuedBytes are dropped and counted, and
// the count is written once the way is clear again.
//
// The writer also gives every watched FailureReport a chance, about once a second, to write a
// count of failures left over from its last line.
#pragma once

#include <chrono>
#include <cstddef>
#include <string>

namespace OXA {
namespace API {

class FailureReport;

namespace StderrWriter {

constexpr std::size_t kMaxQueuedBytes = 64 * 1024;

// Queues the line (which ends with its own newline); false when it was dropped.
bool Post(std::string line);

// Waits until every line posted so far has been written, up to `timeout`; true when they were.
bool Drain(std::chrono::milliseconds timeout);

// Between the two calls the writer thread may call report->Poll at any time.
void Watch(FailureReport* report);
void Unwatch(FailureReport* report);

}  // namespace StderrWriter

}  // namespace API
}  // namespace OXA
