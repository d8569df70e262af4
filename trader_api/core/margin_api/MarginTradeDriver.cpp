/*
 * Fills the margin driver's handler table from the sets each part contributes, and keeps the
 * back-end and the application's callback object in process-wide globals that the handlers read.
 */
#include "core/margin_api/MarginTradeDriver.h"

#include <spdlog/spdlog.h>

#include "api_common/DriverGlobals.h"
#include "core/margin_api/MarginTraderImpl.h"

namespace OXA {
namespace API {
namespace MARGIN {

namespace {

using Globals = DriverGlobals<CTradeDriver, MarginTraderImpl>;

}  // namespace

void CTradeDriver::RegisterHandlers(std::initializer_list<HandlerSet> sets) noexcept {
    m_table.Clear();
    for (const HandlerSet& set : sets) m_table.BindAll(set.bindings, set.count);
}

void CTradeDriver::onNotify(int flag) noexcept { spdlog::info("{} Flag[{}]", "onNotify", flag); }

void InitTradeDriver(std::initializer_list<HandlerSet> sets) noexcept { GetTradeDriver().RegisterHandlers(sets); }

void SetInnerApi(MarginTraderImpl* api) noexcept { Globals::SetApi(api); }
// GetInnerApi and GetMarginApi read the same stored pointer, the first through its
// CInnerApiInterface base.
CInnerApiInterface* GetInnerApi() noexcept { return Globals::GetApi(); }
MarginTraderImpl* GetMarginApi() noexcept { return Globals::GetApi(); }
void SetTraderSpi(TraderSpi* spi) noexcept { Globals::SetSpi(spi); }

}  // namespace MARGIN
}  // namespace API
}  // namespace OXA
