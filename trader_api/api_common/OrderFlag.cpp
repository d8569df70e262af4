#include "api_common/OrderFlag.h"

#include <thread>

#include "infra/tcp_framework/client/DeferredWake.h"
#include "infra/utility/CpuRelax.h"

namespace OXA {
namespace API {

namespace {
// Spins before a waiter yields its core, in case the thread it waits for is waiting for one.
constexpr unsigned kSpinTurns = 256;
// Rounds of posted sections a holder runs before it lets go: what is posted after them is
// run by its posters, so no caller waits on a stream of others' orders without end.
constexpr unsigned kServeRounds = 8;

// Where a thread looks first for a free slot: threads spread over the slots, so a thread
// mostly finds its own slot free and its line still on its core.
unsigned SlotHint() {
    static std::atomic<unsigned> next{0};
    thread_local const unsigned hint = next.fetch_add(1, std::memory_order_relaxed) % OrderFlag::kSlots;
    return hint;
}

// For writing: the sections write into their callers' lines.
inline void Prefetch(const void* at, std::size_t bytes) {
    const uintptr_t first = reinterpret_cast<uintptr_t>(at) & ~uintptr_t{63};
    const uintptr_t end = reinterpret_cast<uintptr_t>(at) + bytes;
    for (uintptr_t line = first; line < end; line += 64) __builtin_prefetch(reinterpret_cast<const void*>(line), 1);
}

inline void Pause(unsigned turns) {
    if (turns < kSpinTurns) {
        CpuRelax();
    } else {
        std::this_thread::yield();
    }
}
}  // namespace

void OrderFlag::WaitToTake() noexcept {
    // reads until it looks free, so the waiters do not take the flag's line from the holder
    for (unsigned turns = 0; !TryTake(); ++turns) Pause(turns);
}

uint64_t OrderFlag::RunPosted(Call call, void* section, std::size_t section_bytes, const OrderHotLines& hot) {
    const unsigned hint = SlotHint();
    Slot* slot = nullptr;
    unsigned index = 0;
    for (unsigned i = 0; i < kSlots && slot == nullptr; ++i) {
        index = (hint + i) % kSlots;
        uint32_t free = kFree;
        Slot& s = m_slots[index];
        if (s.state.load(std::memory_order_relaxed) == kFree &&
            s.state.compare_exchange_strong(free, kClaimed, std::memory_order_acquire)) {
            slot = &s;
        }
    }
    if (slot == nullptr) {
        // every slot is in use: this one runs its section when it holds the flag
        WaitToTake();
        return RunHeld([call, section] { return call(section); });
    }

    slot->call = call;
    slot->section = section;
    slot->section_bytes = section_bytes;
    slot->hot = hot;
    slot->state.store(kPosted, std::memory_order_relaxed);
    // publishes the slot's fields with its bit
    m_posted.fetch_or(uint64_t{1} << index, std::memory_order_release);
    for (unsigned turns = 0; slot->state.load(std::memory_order_acquire) != kDone; ++turns) {
        if (TryTake()) {
            // The holder before ran every section whose bit it took before it let go, so this
            // one's bit is still posted: it is run here with the others.
            ServeAndLetGo();
            break;
        }
        Pause(turns);
    }
    // the holder wrote the outcome before it marked the slot done
    const uint64_t result = slot->result;
    std::exception_ptr error = std::move(slot->error);
    slot->error = nullptr;
    slot->state.store(kFree, std::memory_order_release);
    if (error) std::rethrow_exception(error);
    return result;
}

void OrderFlag::ServeAndLetGo() {
    // the wake-ups owed by the sections run here are made after the flag is let go of
    const tcp_framework::client::DeferredWake wake;
    for (unsigned round = 0; round < kServeRounds; ++round) {
        uint64_t posted = m_posted.exchange(0, std::memory_order_acquire);
        if (posted == 0) break;
        // The posters' lines come over together, where each section would wait for its own in
        // turn; they are taken for writing, as the sections write into them.
        for (uint64_t bits = posted; bits != 0; bits &= bits - 1) {
            const Slot& slot = m_slots[__builtin_ctzll(bits)];
            Prefetch(slot.section, slot.section_bytes);
            for (unsigned i = 0; i < 4; ++i) Prefetch(slot.hot.at[i], slot.hot.bytes[i]);
        }
        while (posted != 0) {
            Slot& slot = m_slots[__builtin_ctzll(posted)];
            posted &= posted - 1;
            try {
                slot.result = slot.call(slot.section);
            } catch (...) {
                slot.result = 0;
                slot.error = std::current_exception();
            }
            slot.state.store(kDone, std::memory_order_release);
        }
    }
    m_held.store(false, std::memory_order_release);
}

}  // namespace API
}  // namespace OXA
