/*
 * Maps thread kinds to the keys that set their cores, starts and joins bus threads, lets a bounded
 * number of log lines through per interval, and reads the monotonic clock. Start first joins any
 * thread the object still holds, then runs the body on a new thread that either pins itself to its
 * core or, unpinned, names itself. Join detaches instead of joining when a thread calls it on
 * itself. A CRateLimit shares one interval start, one count and one held-back tally among all its
 * callers.
 */
#include "infra/vorn/VornThreads.h"

#include <pthread.h>
#include <time.h>

#include <cstring>
#include <system_error>

#include "infra/utility/SystemFunctions.h"

namespace OXA {
namespace VORN {

namespace {

struct KeyOf {
    VornThread kind;
    const char* key;
};

// The sender kind has no entry, so ThreadKey returns null for it and no key selects it.
constexpr KeyOf kKeys[] = {
    {VornThread::kReceiver, "VORN_THREAD_RECEIVER"}, {VornThread::kHandler, "VORN_THREAD_HANDLER"},
    {VornThread::kDeliver, "VORN_THREAD_DELIVER"},   {VornThread::kControl, "VORN_THREAD_CONTROL"},
    {VornThread::kStorage, "VORN_THREAD_STORAGE"},   {VornThread::kInnerMsg, "VORN_THREAD_INNERMSG"},
};

}  // namespace

const char* ThreadKey(VornThread kind) {
    for (const KeyOf& k : kKeys)
        if (k.kind == kind) return k.key;
    return nullptr;
}

// The comparison is exact and case-sensitive; out is written only on a match.
bool ThreadOfKey(const char* key, VornThread& out) {
    if (!key) return false;
    for (const KeyOf& k : kKeys) {
        if (std::strcmp(k.key, key) == 0) {
            out = k.kind;
            return true;
        }
    }
    return false;
}

bool CBusThread::Start(const char* name, int core, std::function<void(bool pinned)> body) {
    // A std::thread still joinable when assigned to would terminate the process, so a restarted
    // object joins its previous run first.
    Join();
    char cut[16] = {0};
    // Pthread names hold at most 15 characters plus the terminator, so longer names are cut here.
    std::strncpy(cut, name ? name : "", sizeof cut - 1);
    // Cleared before the thread exists, so a stop left over from the previous run cannot end the
    // new body at once.
    m_stop.store(false, std::memory_order_release);
    try {
        m_thread = std::thread([cut, core, body = std::move(body)]() mutable {
            const bool pinned = core >= 0 && API::BindThreadToCpu(core, cut);
            // Only an unpinned thread names itself here; a pinned one hands its name to
            // BindThreadToCpu.
            if (!pinned) ::pthread_setname_np(::pthread_self(), cut);
            body(pinned);
        });
    } catch (const std::system_error&) {
        return false;
    }
    return true;
}

void CBusThread::Join() {
    if (!m_thread.joinable()) return;
    // A thread joining itself would throw, so it is detached and finishes once its body returns.
    if (IsCurrent())
        m_thread.detach();
    else
        m_thread.join();
}

// With interval 1 s and burst 1: at t=0 the initial far-past start opens an interval and the line
// passes; at t=0.5 s the count is already 1, so the line is held; at t=1.2 s a new interval opens
// and the line passes with suppressed=1.
bool CRateLimit::Allow(int64_t now_ns, int64_t* suppressed) {
    int64_t start = m_start.load(std::memory_order_relaxed);
    // The compare-exchange lets only one of several racing callers open the new interval and reset
    // the count.
    if (now_ns - start >= m_interval && m_start.compare_exchange_strong(start, now_ns, std::memory_order_relaxed))
        m_count.store(0, std::memory_order_relaxed);
    if (m_count.fetch_add(1, std::memory_order_relaxed) >= m_burst) {
        m_held.fetch_add(1, std::memory_order_relaxed);
        return false;
    }
    // Exchanging to 0 reports each held-back line once, with the next line that passes.
    const int64_t held = m_held.exchange(0, std::memory_order_relaxed);
    if (suppressed) *suppressed = held;
    return true;
}

int64_t MonotonicNs() {
    timespec ts;
    ::clock_gettime(CLOCK_MONOTONIC, &ts);
    return static_cast<int64_t>(ts.tv_sec) * 1000000000 + ts.tv_nsec;
}

}  // namespace VORN
}  // namespace OXA
