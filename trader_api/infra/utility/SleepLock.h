// A lock for a short section run on every message or order (a push's sequence filter, the read
// of an order's connection). Taking it free is one atomic instruction and releasing it a plain
// store: a pthread mutex pays a locked instruction on each side, and on the push path each waits
// for the stores of the record's conversion to drain. A thread that finds it taken spins a
// moment, then sleeps in the kernel: a pinned io thread at a real-time priority must never spin
// for ever against a holder it does not let run on a shared core.
#pragma once

#include <atomic>
#include <cstdint>

namespace OXA {
namespace API {

class SleepLock {
public:
    SleepLock() noexcept = default;
    SleepLock(const SleepLock&) = delete;
    SleepLock& operator=(const SleepLock&) = delete;

    void lock() noexcept {
        if (!try_lock()) LockSlow();
    }
    bool try_lock() noexcept {
        uint32_t held = 0;
        return m_held.compare_exchange_strong(held, 1, std::memory_order_acquire, std::memory_order_relaxed);
    }
    void unlock() noexcept {
        m_held.store(0, std::memory_order_release);
        // Without a fence the count may be read before the store is seen, and a sleeper that
        // came in between is not woken: its sleep is bounded, and it takes the lock then.
        if (m_sleepers.load(std::memory_order_relaxed) != 0) WakeOne();
    }

private:
    void LockSlow() noexcept;
    void WakeOne() noexcept;

    std::atomic<uint32_t> m_held{0};  // the word the kernel sleeps on
    std::atomic<uint32_t> m_sleepers{0};
};

}  // namespace API
}  // namespace OXA
