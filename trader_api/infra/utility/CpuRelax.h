// The processor's hint for a thread that spins on a word another thread will change: it eases
// the core for its sibling and ends the spin without a memory-order stall.
#pragma once

namespace OXA {
namespace API {

inline void CpuRelax() noexcept {
#if defined(__x86_64__) || defined(__i386__)
    __builtin_ia32_pause();
#elif defined(__aarch64__)
    asm volatile("yield");
#endif
}

}  // namespace API
}  // namespace OXA
