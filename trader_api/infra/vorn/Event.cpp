#include "infra/vorn/Event.h"

#include <chrono>

#include "infra/vorn/VornThreads.h"

namespace OXA {
namespace VORN {

void CEvent::Set() {
    // Woken under the mutex: a waiter that returns and destroys the event cannot do so
    // while this call still touches the condition variable.
    std::lock_guard<std::mutex> lock(m_mutex);
    m_flag.store(1, std::memory_order_release);
    m_cv.notify_one();
}

void CEvent::Wait() {
    std::unique_lock<std::mutex> lock(m_mutex);
    m_cv.wait(lock, [this] { return m_flag.load(std::memory_order_relaxed) != 0; });
    m_flag.store(0, std::memory_order_relaxed);
}

int CEvent::TimedWait(int ms, int64_t spin_ns) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms < 0 ? 0 : ms);
    if (spin_ns > 0 && ms > 0) {
        // the Set that ends the spin still holds the mutex until it has notified: the flag is
        // consumed below under the mutex, so the event outlives the Set as before
        const int64_t spin_ms = spin_ns / 1000000;
        const int64_t until = MonotonicNs() + (spin_ms < ms ? spin_ns : static_cast<int64_t>(ms) * 1000000);
        for (unsigned i = 0; !m_flag.load(std::memory_order_acquire); ++i) {
            CpuRelax();
            if ((i & 15) == 15 && MonotonicNs() >= until) break;
        }
    }
    std::unique_lock<std::mutex> lock(m_mutex);
    if (!m_cv.wait_until(lock, deadline, [this] { return m_flag.load(std::memory_order_relaxed) != 0; })) return 0;
    m_flag.store(0, std::memory_order_relaxed);
    return 1;
}

bool InitRecursiveMutex(pthread_mutex_t* mutex) {
    if (!mutex) return false;
    pthread_mutexattr_t attr;
    if (pthread_mutexattr_init(&attr) != 0) return false;
    bool ok = pthread_mutexattr_settype(&attr, PTHREAD_MUTEX_RECURSIVE) == 0 && pthread_mutex_init(mutex, &attr) == 0;
    pthread_mutexattr_destroy(&attr);
    return ok;
}

void DestroyRecursiveMutex(pthread_mutex_t* mutex) {
    if (mutex) pthread_mutex_destroy(mutex);
}

}  // namespace VORN
}  // namespace OXA
