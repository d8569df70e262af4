// A back-end's order flag: its sequenced requests take their ids and go out one at a time, so
// its orders leave in the order of their ids.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <exception>

namespace OXA {
namespace API {

// What a posted section reads and writes of its caller's, besides the section itself: fetched
// for the thread that runs it ahead of the run.
struct OrderHotLines {
    const void* at[4] = {};
    uint16_t bytes[4] = {};
};

// Runs each sequenced section (an order's id, stamp and send) alone. A thread that finds the
// flag held posts its section and the holder runs it too before it lets go, so a burst from
// many threads is sent by one of them: the lines those sections write (the id counter, the
// request counter, the connection's send lock and ring) stay on that thread's core, where a
// flag handed from thread to thread pulls each of them to the next order's core. A poster
// waits until its section has run, or takes the flag itself when it comes free first and runs
// what is posted. The event loop's wake-up for sections run for others comes after the flag is
// let go of. What a section returns, or throws, reaches its own caller.
class OrderFlag {
public:
    OrderFlag() = default;
    OrderFlag(const OrderFlag&) = delete;
    OrderFlag& operator=(const OrderFlag&) = delete;

    // section() -> uint64_t, run under the flag on this thread or on the holder's; hot() ->
    // OrderHotLines is asked for only when the section is posted.
    template <typename Section, typename HotLines>
    uint64_t Run(Section& section, const HotLines& hot) {
        if (m_held.exchange(true, std::memory_order_acquire)) {
            return RunPosted(&Invoke<Section>, &section, sizeof section, hot());
        }
        return RunHeld(section);
    }
    template <typename Section>
    uint64_t Run(Section& section) {
        return Run(section, [] { return OrderHotLines{}; });
    }

    // Threads that can post at once; a further one waits for the flag itself.
    static constexpr unsigned kSlots = 64;
    static_assert(kSlots <= 64, "a bit per slot in one word");
    // Sections posted and not yet taken by a holder.
    unsigned Posted() const noexcept {
        return static_cast<unsigned>(__builtin_popcountll(m_posted.load(std::memory_order_acquire)));
    }

private:
    using Call = uint64_t (*)(void*);
    template <typename Section>
    static uint64_t Invoke(void* section) {
        return (*static_cast<Section*>(section))();
    }

    enum : uint32_t { kFree, kClaimed, kPosted, kDone };
    // A poster's section; written by its poster until posted, then by the holder until done.
    struct alignas(64) Slot {
        std::atomic<uint32_t> state{kFree};
        Call call = nullptr;
        void* section = nullptr;
        std::size_t section_bytes = 0;
        uint64_t result = 0;
        std::exception_ptr error;
        OrderHotLines hot;
    };

    // Runs run() on this thread, which holds the flag, and lets go after it, also when it throws.
    template <typename F>
    uint64_t RunHeld(F&& run) {
        uint64_t result = 0;
        try {
            result = run();
        } catch (...) {
            LetGo();
            throw;
        }
        LetGo();
        return result;
    }
    void LetGo() {
        if (m_posted.load(std::memory_order_relaxed) != 0) {
            ServeAndLetGo();
        } else {
            m_held.store(false, std::memory_order_release);
        }
    }
    uint64_t RunPosted(Call call, void* section, std::size_t section_bytes, const OrderHotLines& hot);
    void ServeAndLetGo();
    bool TryTake() noexcept {
        return !m_held.load(std::memory_order_relaxed) && !m_held.exchange(true, std::memory_order_acquire);
    }
    void WaitToTake() noexcept;

    alignas(64) std::atomic<bool> m_held{false};
    // a bit per posted slot
    alignas(64) std::atomic<uint64_t> m_posted{0};
    Slot m_slots[kSlots];
};

}  // namespace API
}  // namespace OXA
