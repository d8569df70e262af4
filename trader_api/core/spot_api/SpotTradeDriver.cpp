/*
 * Implements the spot driver's table calls by forwarding each one to its HandlerTable, and gives
 * the handlers free functions to reach the process-wide driver, back-end and callback object held
 * in DriverGlobals. InitTradeDriver must run before messages arrive, because it replaces the
 * table's entries.
 */
#include "core/spot_api/SpotTradeDriver.h"

#include <spdlog/spdlog.h>

#include "api/SessionTables.h"
#include "api_common/DriverGlobals.h"
#include "core/spot_api/SpotConvert.h"

namespace OXA {
namespace API {
namespace SPOT {

namespace {

using Globals = DriverGlobals<CTradeDriver, CInnerApiInterface>;

}  // namespace

void CTradeDriver::RegisterHandlers(const HandlerBinding* bindings, std::size_t count) noexcept {
    // Clearing first means an id bound by an earlier registration but missing from bindings ends
    // with no handler, so its messages are ignored.
    m_table.Clear();
    m_table.BindAll(bindings, count);
}

bool CTradeDriver::Bind(uint32_t msg_id, RecvHandFunc handler, uint32_t min_len) noexcept {
    return m_table.Bind(msg_id, handler, min_len);
}

void CTradeDriver::EmptyHandlers() noexcept { m_table.Clear(); }

RecvHandFunc CTradeDriver::GetHandler(uint32_t msg_id) const noexcept { return m_table.Get(msg_id); }

uint32_t CTradeDriver::GetMinLen(uint32_t msg_id) const noexcept { return m_table.MinLen(msg_id); }

void CTradeDriver::onNotify(int flag) noexcept { spdlog::info("{} Flag[{}]", "onNotify", flag); }

void InitTradeDriver(const HandlerBinding* bindings, std::size_t count) noexcept {
    GetTradeDriver().RegisterHandlers(bindings, count);
}

void SetInnerApi(CInnerApiInterface* api) noexcept { Globals::SetApi(api); }
CInnerApiInterface* GetInnerApi() noexcept { return Globals::GetApi(); }
void SetTraderSpi(TraderSpi* spi) noexcept { Globals::SetSpi(spi); }

void LogShortMessage(const char* handler, uint32_t msg_id, std::size_t len, std::size_t need) noexcept {
    // A null handler name logs as an empty string; ids print in hex with at least two digits, e.g.
    // 0x121.
    spdlog::error("[{}] MsgID[0x{:02x}] MsgLen[{}] shorter than its record [{}], dropped", handler ? handler : "",
                  msg_id, len, need);
}

}  // namespace SPOT
}  // namespace API
}  // namespace OXA
