#include "infra/utility/SleepLock.h"

#include <linux/futex.h>
#include <sys/syscall.h>
#include <time.h>
#include <unistd.h>

#include "infra/utility/CpuRelax.h"

namespace OXA {
namespace API {

namespace {

static_assert(sizeof(std::atomic<uint32_t>) == sizeof(uint32_t), "the kernel sleeps on the lock word itself");

// Spins before the first sleep: the sections this lock guards last well under a microsecond.
constexpr int kSpinTurns = 128;
// The longest sleep between two looks at the lock, for a wake-up the release did not send.
constexpr long kSleepNs = 200 * 1000;

}  // namespace

void SleepLock::LockSlow() noexcept {
    for (int turn = 0; turn < kSpinTurns; ++turn) {
        CpuRelax();
        if (m_held.load(std::memory_order_relaxed) == 0 && try_lock()) return;
    }
    m_sleepers.fetch_add(1, std::memory_order_seq_cst);
    while (!try_lock()) {
        // returns at once when the word is no longer 1; otherwise on a wake-up, a signal or the
        // bound
        const timespec bound{0, kSleepNs};
        ::syscall(SYS_futex, reinterpret_cast<uint32_t*>(&m_held), FUTEX_WAIT_PRIVATE, 1u, &bound, nullptr, 0);
    }
    m_sleepers.fetch_sub(1, std::memory_order_relaxed);
}

void SleepLock::WakeOne() noexcept {
    ::syscall(SYS_futex, reinterpret_cast<uint32_t*>(&m_held), FUTEX_WAKE_PRIVATE, 1, nullptr, nullptr, 0);
}

}  // namespace API
}  // namespace OXA
