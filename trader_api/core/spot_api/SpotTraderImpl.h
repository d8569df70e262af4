// The spot back-end: one object serves every spot fund account and node. On the shared skeleton
// (BusinessBackend.h) it packs the spot login (0x10a) and reads its answer (0x10b), asks for the
// synchronisation passes and the subscription that resume missed pushes, and hooks the spot
// request table into the shared request path.
//
// A login answer ends only the login attempt whose request it answers (LoginAnswer.h); a
// synchronisation answer or a subscription's end counts only for the pass or subscription in
// flight, known by the request id of its frame (and the session number and account a
// synchronisation answer echoes), so a late one of an earlier login changes nothing.
#pragma once

#include <atomic>
#include <cstdint>

#include "api_common/BusinessBackend.h"
#include "api_common/PushResumption.h"
#include "core/spot_api/SpotRequestPack.h"

namespace OXA {
namespace API {

namespace SPOT {
constexpr uint32_t kMsgCoreLoginReq = 0x10a;
constexpr uint32_t kMsgSubscribeReq = 0x103;
constexpr uint32_t kMsgSyncPushReq = 0x20010;

constexpr std::size_t kCoreLoginReqSize = 306;
constexpr std::size_t kCoreLoginRspSize = 60;
constexpr std::size_t kSyncReqSize = 52;
constexpr std::size_t kSubscribeReqSize = 24;
constexpr std::size_t kSyncRspHeadSize = 56;
constexpr uint32_t kSyncRecordsPerAnswer = 200;

// Fields of the login answer 0x10b.
struct CoreLoginRsp {
    uint64_t fund_account = 0;
    int32_t trading_day = 0;
    uint32_t fund_index = 0;
    int32_t order_no_index = 0;
    uint32_t session_no = 0;
    int32_t error_code = 0;
    int32_t node_id = 0;
    int32_t order_limit = 0;
    int32_t query_limit = 0;
};
bool ReadCoreLoginRsp(const char* data, int len, CoreLoginRsp* out) noexcept;
}  // namespace SPOT

class SpotTraderImpl : public CBusinessBackend {
public:
    SpotTraderImpl();
    ~SpotTraderImpl() override;

    // The requests spot offers (SpotRequests.cpp).
    OXA_TRADER_OPERATIONS(OXA_OP_OFFERED_BY_SPOT)
    // Of the operations spot does not offer, Reserved4 and Reserved7 answer 0.
    op_answer::Answer NotOfferedAnswer(OpId op, const op_answer::Answer& row) const override;

    // For the driver's handlers (receive thread).
    // frame_id: the request id of the answer's frame.
    void OnInit(const SPOT::CoreLoginRsp& rsp, int frame_id);
    static uint64_t ComposeOXAID(const tagSessionInfo& info) { return FirstOrderId(info); }

    int SendSyncPushReq() override;
    int ReqSubscribeMsg() override;

protected:
    void PackLogin(const ClientPtr& client, uint64_t fund_account, LoginFrame* frame) override;
    void LoginSent(int rc) override;
    int ResumePushes(const Timeouts& timeouts) override;

private:
    // The base's request path with the spot hooks: an order-like request returns its new id or
    // 0, a query the send's result or -1.
    uint64_t SendOrderLike(SPOT::PackRequest& req, uint64_t session_id);
    int SendQuery(SPOT::PackRequest& req, uint64_t session_id, int request_id);

    std::atomic<int64_t> m_nSubscribeCounter{0};
    std::atomic<uint32_t> m_nSyncCounter{0};
};

}  // namespace API
}  // namespace OXA
