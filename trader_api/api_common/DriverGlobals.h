// The process-wide state of a business's driver: its handler table, the back-end its handlers
// serve and the application's callback object. The pointers are written before traffic starts
// (construction, RegisterSpi) and read by the receiving threads without a lock.
#pragma once

#include <oxa_api/TraderSpi.h>

#include <atomic>

namespace OXA {
namespace API {

template <typename Driver, typename Api>
class DriverGlobals {
public:
    static Driver& TheDriver() noexcept { return s_driver; }
    static void SetApi(Api* api) noexcept { s_api.store(api, std::memory_order_release); }
    static Api* GetApi() noexcept { return s_api.load(std::memory_order_acquire); }
    static void SetSpi(TraderSpi* spi) noexcept { s_spi.store(spi, std::memory_order_release); }
    static TraderSpi* GetSpi() noexcept { return s_spi.load(std::memory_order_acquire); }

private:
    // Constant-initialised: zero pages from load to exit, never destroyed, so a receiving
    // thread still running at exit never meets a destroyed table.
    static inline Driver s_driver{};
    static inline std::atomic<Api*> s_api{nullptr};
    static inline std::atomic<TraderSpi*> s_spi{nullptr};
};

}  // namespace API
}  // namespace OXA
