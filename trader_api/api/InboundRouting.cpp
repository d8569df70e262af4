// Inbound routing: every message from a gateway connection or the bus enters here; the
// gateway's own messages go to their answer sides, business messages to the back-end of their
// line of business.
#include <spdlog/spdlog.h>

#include "api/TraderImpl.h"
#include "api_common/CInnerApiInterface/CInnerApiInterface.h"
#include "infra/utility/LogGate.h"

namespace OXA {
namespace API {

uint32_t TraderImpl::GetBusinessIndex(uint64_t msg_id) {
    if (msg_id <= 511 || (msg_id >= 0x20000 && msg_id <= 0x20FFF)) return 0;
    if ((msg_id >= 512 && msg_id <= 1023) || (msg_id >= 0x21000 && msg_id <= 0x21FFF)) return 1;
    if ((msg_id >= 1024 && msg_id <= 1535) || (msg_id >= 0x22000 && msg_id <= 0x22FFF)) return 2;
    return kNoBusiness;
}

void TraderImpl::OnRecv(int request_id, uint64_t msg_id, const char* body, int length, int playback,
                        int byte_order, int src_group, int src_member, TraderContext* context) {
    if (LogOn(spdlog::level::info)) spdlog::info("[{}] msgid:[0x{:x}] len[{}]", "OnRecv", msg_id, length);
    if (length < 0 || (length > 0 && body == nullptr)) return;
    switch (msg_id) {
        case FUNC_ID_LOGIN: OnGatewayLoginRsp(body, length, context); return;
        case FUNC_ID_PUSH_REG: OnGatewayPushRegRsp(body, length, context); return;
        case FUNC_ID_LOGOUT_RSP: OnGatewayLogoutRsp(body, length); return;
        case FUNC_ID_API_OFFLINE: OnGatewayOffline(body, length); return;
        default: break;
    }
    const uint32_t index = GetBusinessIndex(msg_id);
    if (index == kNoBusiness) {
        spdlog::warn("[{}] recv unknown msg_id [0x{:x}]", "OnRecv", msg_id);
        return;
    }
    CInnerApiInterface* inner_api = m_pInnerApiByBusiness[index].load(std::memory_order_acquire);
    if (inner_api == nullptr || context == nullptr) return;
    // Before the first session of the business through this connection is filed (its own
    // login answer) the node is not known yet: such messages carry node 0.
    const int32_t node = context->node_ids[index].load(std::memory_order_acquire);
    const uint32_t node_id = node == TraderContext::kNoNode ? 0u : static_cast<uint32_t>(node);
    inner_api->OnRecv(request_id, static_cast<uint32_t>(msg_id), body, length, playback,
                      static_cast<uint8_t>(byte_order), static_cast<int16_t>(src_group),
                      static_cast<int16_t>(src_member), node_id);
}

void TraderImpl::OnGatewayOffline(const char* body, int length) {
    OfflineCmd cmd;
    ReadOfflineCmd(body, static_cast<std::size_t>(length), &cmd);  // a short command still goes off line
    spdlog::info("OXA Command API Off Line: reqId={},tradingDay={}", cmd.request_id, cmd.trading_day);
    Release();
}

}  // namespace API
}  // namespace OXA
