// CPU time of single threads, for the figures that wake-ups would move: on a shared machine a
// wall time per item swings with every sleep and wake-up, the CPU the threads spent does not.
// A thread's own clock from inside it; the scheduler's count (/proc/self/task/N/schedstat) for
// threads of the library, which the benchmark cannot enter.
#pragma once

#include <dirent.h>
#include <sys/types.h>
#include <time.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

namespace oxa_bench {

// The calling thread's CPU time.
inline int64_t ThreadCpuNs() {
    timespec ts{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
    return static_cast<int64_t>(ts.tv_sec) * 1000000000 + ts.tv_nsec;
}

// CPU time of thread `tid` of this process so far; -1 when it is gone.
inline int64_t TaskCpuNs(pid_t tid) {
    char path[64];
    std::snprintf(path, sizeof path, "/proc/self/task/%d/schedstat", static_cast<int>(tid));
    FILE* f = std::fopen(path, "r");
    if (!f) return -1;
    unsigned long long run_ns = 0;
    const int got = std::fscanf(f, "%llu", &run_ns);
    std::fclose(f);
    return got == 1 ? static_cast<int64_t>(run_ns) : -1;
}

// CPU time of thread `tid` of this process to the nanosecond, the slice it runs now included
// (the scheduler's count moves only when the thread is switched or a tick comes); -1 when it is
// gone. The thread's own CPU clock, named as pthread_getcpuclockid names it.
inline int64_t TaskClockNs(pid_t tid) {
    const clockid_t clock = static_cast<clockid_t>((~static_cast<unsigned>(tid) << 3) | 6u);
    timespec ts{};
    if (clock_gettime(clock, &ts) != 0) return -1;
    return static_cast<int64_t>(ts.tv_sec) * 1000000000 + ts.tv_nsec;
}

// The threads of this process that carry `name` now.
inline std::vector<pid_t> TasksNamed(const std::string& name) {
    std::vector<pid_t> out;
    DIR* d = ::opendir("/proc/self/task");
    if (!d) return out;
    while (dirent* e = ::readdir(d)) {
        if (e->d_name[0] == '.') continue;
        char path[300];
        std::snprintf(path, sizeof path, "/proc/self/task/%s/comm", e->d_name);
        FILE* f = std::fopen(path, "r");
        if (!f) continue;
        char comm[32] = "";
        const bool read = std::fgets(comm, sizeof comm, f) != nullptr;
        std::fclose(f);
        if (!read) continue;
        std::string c(comm);
        while (!c.empty() && (c.back() == '\n' || c.back() == '\r')) c.pop_back();
        if (c == name) out.push_back(static_cast<pid_t>(std::atoi(e->d_name)));
    }
    ::closedir(d);
    return out;
}

// CPU time spent by a fixed set of threads between Start and Stop (threads that end meanwhile
// count what they had at Start).
class TasksCpu {
public:
    explicit TasksCpu(std::vector<pid_t> tids = {}) : tids_(std::move(tids)) {}
    void Start() {
        start_.clear();
        for (pid_t t : tids_) start_.push_back(TaskCpuNs(t));
    }
    int64_t Stop() const {
        int64_t sum = 0;
        for (std::size_t i = 0; i < tids_.size() && i < start_.size(); ++i) {
            const int64_t now = TaskCpuNs(tids_[i]);
            if (now >= 0 && start_[i] >= 0) sum += now - start_[i];
        }
        return sum;
    }
    bool empty() const { return tids_.empty(); }

private:
    std::vector<pid_t> tids_;
    std::vector<int64_t> start_;
};

}  // namespace oxa_bench
