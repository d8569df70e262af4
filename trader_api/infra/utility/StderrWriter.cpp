#include "infra/utility/StderrWriter.h"

#include <errno.h>
#include <poll.h>
#include <pthread.h>
#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <thread>
#include <vector>

#include "infra/utility/FailureReport.h"

namespace OXA {
namespace API {
namespace StderrWriter {

namespace {

constexpr auto kPollPeriod = std::chrono::seconds(1);

struct State {
    std::mutex mutex;
    std::condition_variable wake;     // a line was posted
    std::condition_variable drained;  // the queue went empty with nothing in a write
    std::deque<std::string> queue;
    std::size_t queuedBytes = 0;
    uint64_t dropped = 0;
    bool writing = false;
    bool started = false;

    // Separate from `mutex`: a poll may post.
    std::mutex watchMutex;
    std::vector<FailureReport*> watched;
};

// Never destroyed: the writer may be inside a write while the process ends.
State& TheState() {
    static State* state = new State();
    return *state;
}

// The whole line, or as much as standard error takes before it fails. Only the writer thread
// waits here, and it may wait as long as the reader of standard error makes it.
void WriteAll(const std::string& line) {
    const char* p = line.data();
    std::size_t left = line.size();
    while (left > 0) {
        const ssize_t n = ::write(STDERR_FILENO, p, left);
        if (n > 0) {
            p += n;
            left -= static_cast<std::size_t>(n);
        } else if (n < 0 && errno == EINTR) {
            continue;
        } else if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
            // the application made standard error non-blocking
            pollfd pfd{STDERR_FILENO, POLLOUT, 0};
            ::poll(&pfd, 1, 1000);
        } else {
            return;  // closed or broken: the line is lost, as any write to it would be
        }
    }
}

void PollReports(State& s) {
    std::lock_guard<std::mutex> lk(s.watchMutex);
    const auto now = FailureReport::Clock::now();
    for (FailureReport* report : s.watched) report->Poll(now);
}

void WriterLoop(State& s) {
    // Signals are the application's business, and a broken pipe must be a failed write here
    // rather than the end of the process: this thread takes none of them.
    sigset_t all;
    sigfillset(&all);
    pthread_sigmask(SIG_BLOCK, &all, nullptr);
    pthread_setname_np(pthread_self(), "oxa_stderr");

    std::unique_lock<std::mutex> lk(s.mutex);
    for (;;) {
        s.wake.wait_for(lk, kPollPeriod, [&] { return !s.queue.empty() || s.dropped != 0; });
        lk.unlock();
        PollReports(s);
        lk.lock();
        while (!s.queue.empty() || s.dropped != 0) {
            std::string line;
            if (!s.queue.empty()) {
                line = std::move(s.queue.front());
                s.queue.pop_front();
                s.queuedBytes -= line.size();
            } else {
                line = "oxa_api: " + std::to_string(s.dropped) + " lines for standard error dropped\n";
                s.dropped = 0;
            }
            s.writing = true;
            lk.unlock();
            WriteAll(line);
            lk.lock();
            s.writing = false;
        }
        s.drained.notify_all();
    }
}

}  // namespace

bool Post(std::string line) {
    State& s = TheState();
    std::lock_guard<std::mutex> lk(s.mutex);
    if (s.queuedBytes + line.size() > kMaxQueuedBytes) {
        ++s.dropped;
        return false;
    }
    if (!s.started) {
        try {
            std::thread([&s] { WriterLoop(s); }).detach();
            s.started = true;
        } catch (...) {
            ++s.dropped;  // tried again with the next line
            return false;
        }
    }
    s.queuedBytes += line.size();
    s.queue.push_back(std::move(line));
    s.wake.notify_one();
    return true;
}

bool Drain(std::chrono::milliseconds timeout) {
    State& s = TheState();
    std::unique_lock<std::mutex> lk(s.mutex);
    return s.drained.wait_for(lk, timeout,
                              [&] { return s.queue.empty() && s.dropped == 0 && !s.writing; });
}

void Watch(FailureReport* report) {
    State& s = TheState();
    std::lock_guard<std::mutex> lk(s.watchMutex);
    s.watched.push_back(report);
}

void Unwatch(FailureReport* report) {
    State& s = TheState();
    std::lock_guard<std::mutex> lk(s.watchMutex);
    s.watched.erase(std::remove(s.watched.begin(), s.watched.end(), report), s.watched.end());
}

}  // namespace StderrWriter
}  // namespace API
}  // namespace OXA
