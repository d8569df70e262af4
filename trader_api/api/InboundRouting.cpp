// Inbound routing: every message from a gateway connection or the bus enters here; the
// gateway's own messages go to their answer sides, business messages to the back-end of their
// line of business.
#include <spdlog/spdlog.h>

#include "api/CallbackThread.h"
#include "api/TraderImpl.h"
#include "api_common/CInnerApiInterface/CInnerApiInterface.h"
#include "api_common/HandlerTable.h"
#include "api_common/PushSeqFilter.h"
#include "infra/tcp_framework/client/TcpClient.h"
#include "infra/utility/LogGate.h"

namespace OXA {
namespace API {

namespace {

// The routing's lines, out of its way.
[[gnu::cold, gnu::noinline]] void LogRouted(uint64_t msg_id, int length) {
    spdlog::info("[{}] msgid:[0x{:x}] len[{}]", "OnRecv", msg_id, length);
}
[[gnu::cold, gnu::noinline]] void LogUnknown(uint64_t msg_id) {
    spdlog::warn("[{}] recv unknown msg_id [0x{:x}]", "OnRecv", msg_id);
}

}  // namespace

// Inline in both ways in: the bus's deliveries (OnRecv) and a connection's messages.
inline void TraderImpl::Route(int request_id, uint64_t msg_id, const char* body, int length, int playback,
                              int byte_order, int src_group, int src_member, TraderContext* context) {
    const LogLevelScope log_level;  // one read of the level for every line check on the way
    if (LogOn(spdlog::level::info)) LogRouted(msg_id, length);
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
        LogUnknown(msg_id);
        return;
    }
    CInnerApiInterface* inner_api = m_pInnerApiByBusiness[index].load(std::memory_order_acquire);
    if (inner_api == nullptr || context == nullptr) return;
    // Before the first session of the business through this connection is filed (its own
    // login answer) the node is not known yet: such messages carry node 0.
    const int32_t node = context->node_ids[index].load(std::memory_order_acquire);
    const uint32_t node_id = node == TraderContext::kNoNode ? 0u : static_cast<uint32_t>(node);
    // The back-end's handlers run without a catch of their own on this way (one frame fewer);
    // an exception from the application's callback ends here, as the handler table's own
    // dispatch would end it, and the receive thread goes on.
    try {
        inner_api->OnRecv(request_id, static_cast<uint32_t>(msg_id), body, length, playback,
                          static_cast<uint8_t>(byte_order), static_cast<int16_t>(src_group),
                          static_cast<int16_t>(src_member), node_id);
    } catch (...) {
        LogHandlerThrew(inner_api->HandlerSource(), static_cast<int32_t>(msg_id));
    }
}

void TraderImpl::OnRecv(int request_id, uint64_t msg_id, const char* body, int length, int playback,
                        int byte_order, int src_group, int src_member, TraderContext* context) {
    Route(request_id, msg_id, body, length, playback, byte_order, src_group, src_member, context);
}

int TraderImpl::OnConnectionMessage(const ClientPtr& client, unsigned int msg_id, unsigned long request_id,
                                    const unsigned char* body, unsigned int length) {
    CallbackThreadScope on_io_thread;
    // ContextOf, inline on the way of every message
    TraderContext* context = client ? static_cast<TraderContext*>(client->context()) : nullptr;
    if (context == nullptr) return 0;
    if (context->owner == nullptr) {
        spdlog::error("[{}] pImpl == nullptr", "tcp_response_async_callback");
        return 0;
    }
    context->delivering_link = client->delivering_link();
    const PushOriginScope origin(context->number, context->delivering_link);
    context->owner->Route(static_cast<int>(request_id), msg_id, reinterpret_cast<const char*>(body),
                          static_cast<int>(length), 0, 0, 0, 0, context);
    return 0;
}

void TraderImpl::OnGatewayOffline(const char* body, int length) {
    OfflineCmd cmd;
    ReadOfflineCmd(body, static_cast<std::size_t>(length), &cmd);  // a short command still goes off line
    spdlog::info("OXA Command API Off Line: reqId={},tradingDay={}", cmd.request_id, cmd.trading_day);
    Release();
}

}  // namespace API
}  // namespace OXA
