#include "core/spot_api/SpotTraderImpl.h"

#include <spdlog/spdlog.h>

#include <cstring>

#include "api/ApiGlobals.h"
#include "api/SessionTables.h"
#include "api_common/PushSeqFilter.h"
#include "core/spot_api/SpotPushes.h"
#include "core/spot_api/SpotQueryAnswers.h"
#include "core/spot_api/SpotTradeDriver.h"
#include "infra/utility/WireCodec.h"

namespace OXA {
namespace API {

namespace SPOT {

bool ReadCoreLoginRsp(const char* data, int len, CoreLoginRsp* out) noexcept {
    *out = CoreLoginRsp{};
    if (data == nullptr || len < static_cast<int>(kCoreLoginRspSize)) return false;
    WireReader r(data, static_cast<std::size_t>(len));
    r.seek(8);
    r.read_host(out->fund_account);
    r.seek(24);
    r.read_host(out->trading_day);
    r.seek(32);
    r.read_host(out->fund_index);
    r.read_host(out->order_no_index);
    r.read_host(out->session_no);
    r.read_host(out->error_code);
    r.read_host(out->node_id);
    r.read_host(out->order_limit);
    r.read_host(out->query_limit);
    return r.ok();
}

namespace {

SpotTraderImpl* Spot() { return static_cast<SpotTraderImpl*>(GetInnerApi()); }

void OnCoreLoginRsp(CTradeDriver& driver, int frame_id, int32_t, const char* data, int len, int, bool, int16_t,
                    int16_t, uint32_t) {
    SpotTraderImpl* spot = Spot();
    CoreLoginRsp rsp;
    if (spot == nullptr || !ReadCoreLoginRsp(data, len, &rsp)) return;
    // the trading day comes only from an answer that accepted the login
    if (rsp.error_code == 0) driver.SetTradingDay(rsp.trading_day);
    spot->OnInit(rsp, frame_id);
}

// The end notice carries nothing that is read: its frame's request id names the subscription.
void OnSubscribeEnd(CTradeDriver&, int frame_id, int32_t, const char*, int, int, bool, int16_t, int16_t, uint32_t) {
    if (SpotTraderImpl* spot = Spot()) spot->SubscribeEndNotify({frame_id, 0, 0});
}

// Length each replayed push is handed on with; its copy is always 160 bytes, zero-filled.
int ReplayLength(uint16_t msg_id) {
    switch (msg_id) {
        case kMsgOrderPush: return 160;
        case kMsgCancelErrorPush: return 122;
        case kMsgTradePush: return 121;
        case kMsgFundTransferPush: return 99;
        case kMsgHoldingChangePush: return 67;
        default: return 0;
    }
}

// The answer of the pass in flight, known by its frame's request id and the session number and
// account it echoes: its records are replayed once it has ended its pass; any other answer (a
// late one of an earlier login) is dropped whole.
void OnSyncPushReply(CTradeDriver& driver, int frame_id, int32_t, const char* data, int len, int playback,
                     bool byte_order, int16_t src_group, int16_t src_member, uint32_t node_id) {
    SpotTraderImpl* spot = Spot();
    if (spot == nullptr) return;
    if (spot->IsSyncEnd()) {
        spdlog::warn("[{}] Recv Sync Msg After Sync End, Ignore.", "OnSyncPushReply");
        return;
    }
    WireReader head(data, static_cast<std::size_t>(len));
    uint64_t session_no = 0, fund_account = 0;
    uint32_t first = 0, second = 0, count = 0, stride = 0;
    head.read_host(session_no);
    head.seek(16);
    head.read_host(fund_account);
    head.seek(32);
    head.read_host(first);
    head.read_host(second);
    head.seek(44);
    head.read_host(count);
    head.read_host(stride);
    if (!head.ok()) return;
    const bool ended = first == second || first == 0;

    // Only records that lie wholly inside the answer are replayed.
    const uint64_t body = static_cast<uint64_t>(len) - kSyncRspHeadSize;
    uint64_t usable = count;
    if (stride < 6) {
        usable = 0;
    } else if (usable * stride > body) {
        usable = body / stride;
    }
    auto record = [&](uint64_t i) { return data + kSyncRspHeadSize + i * stride; };
    uint32_t last_seq = 0;
    if (usable != 0) std::memcpy(&last_seq, record(usable - 1) + 2, sizeof last_seq);
    if (!spot->SyncNotify({frame_id, session_no, fund_account}, last_seq, ended)) return;

    if (usable < count)
        LogShortMessage("OnSyncPushReply", kMsgSyncPushRsp, static_cast<std::size_t>(len),
                        kSyncRspHeadSize + static_cast<std::size_t>(count) * stride);
    // Replayed records only drop what the session has seen; they never move its numbering back.
    const PushReplayScope replaying;
    for (uint64_t i = 0; i < usable; ++i) {
        const char* rec = record(i);
        uint16_t msg_id = 0;
        int32_t seq = 0;
        std::memcpy(&msg_id, rec, sizeof msg_id);
        std::memcpy(&seq, rec + 2, sizeof seq);
        const int pass_len = ReplayLength(msg_id);
        RecvHandFunc handler = driver.GetHandler(msg_id);
        if (pass_len == 0 || handler == nullptr) continue;
        char copy[160] = {};
        const uint64_t avail = stride - 6;
        std::memcpy(copy, rec + 6, static_cast<std::size_t>(avail < sizeof copy ? avail : sizeof copy));
        handler(driver, seq, msg_id, copy, pass_len, playback, byte_order, src_group, src_member, node_id);
    }
}

const HandlerBinding kSessionHandlers[] = {
    {kMsgCoreLoginRsp, &OnCoreLoginRsp, static_cast<uint32_t>(kCoreLoginRspSize)},
    {kMsgSubscribeEnd, &OnSubscribeEnd, 0},
    {kMsgSyncPushRsp, &OnSyncPushReply, static_cast<uint32_t>(kSyncRspHeadSize)},
};

}  // namespace
}  // namespace SPOT

using namespace SPOT;

// Spot logs an account in, then registers it for pushes; a refusal reads as its code.
SpotTraderImpl::SpotTraderImpl()
    : CBusinessBackend(Shape(PortOf<&SPOT::GetTradeDriver, &SPOT::GetInnerApi, &SPOT::SetInnerApi, &SPOT::SetTraderSpi>(),
                             "OnInit")) {
    InitTradeDriver(kSessionHandlers);
    std::size_t pushes = 0;
    const HandlerBinding* push = PushHandlers(&pushes);
    for (std::size_t i = 0; i < pushes; ++i) GetTradeDriver().Bind(push[i].msg_id, push[i].handler, push[i].min_len);
    std::size_t answers = 0;
    const HandlerBinding* answer = QueryAnswerHandlers(&answers);
    for (std::size_t i = 0; i < answers; ++i)
        GetTradeDriver().Bind(answer[i].msg_id, answer[i].handler, answer[i].min_len);
    SPOT::SetInnerApi(this);
}

SpotTraderImpl::~SpotTraderImpl() { LeaveDriver(); }

// ---------------------------------------------------------------------------------------
// Login

void SpotTraderImpl::PackLogin(const ClientPtr&, uint64_t fund_account, LoginFrame* frame) {
    static_assert(kCoreLoginReqSize <= LoginFrame::kCapacity, "the login request fits the frame");
    uint8_t* req = frame->body;
    WireWriter w(req, kCoreLoginReqSize);
    w.write_host<uint64_t>(NextRequestId());
    w.write_host<uint64_t>(fund_account);
    w.write_bytes("2.0", 4);
    CopyText(reinterpret_cast<char*>(req + 48), 256, _gTerminalInfo, 255);
    req[304] = static_cast<uint8_t>(GetSockTypeChar());
    req[305] = GetClientId();
    frame->length = static_cast<int>(kCoreLoginReqSize);
    frame->msg_id = kMsgCoreLoginReq;
    frame->request_id = static_cast<int>(NextRequestId());
}

void SpotTraderImpl::LoginSent(int rc) {
    if (rc != 0) spdlog::info("failed to send core login messages! ret: {}", rc);
}

// The grant reader of the login answer 0x10b.
void SpotTraderImpl::OnInit(const CoreLoginRsp& rsp, int frame_id) {
    const LoginClues clues = CluesOf(rsp.fund_account, rsp.error_code, frame_id);
    if (rsp.error_code != 0) {
        spdlog::error("OnInit Failed [{}:{}]", rsp.error_code, "");
        OXAErrorInfo error{};
        error.error_id = rsp.error_code;
        RefuseLogin(clues, &error);
        return;
    }
    if (!LoginAnswerPending(clues)) return;
    // The first order id ends in OrderNoIndex; an index below 1 starts at 1 instead of carrying
    // into the client id's bits.
    LoginGrant grant = LoginGrant::Of(
        static_cast<uint32_t>(rsp.node_id), rsp.fund_index, rsp.session_no, rsp.fund_account,
        static_cast<uint64_t>(static_cast<int64_t>(rsp.order_no_index)),
        rsp.order_no_index >= 1 ? static_cast<uint32_t>(rsp.order_no_index - 1) : 0u,
        SpeedControlCfg{0, 1000, rsp.order_limit > 0 ? static_cast<uint32_t>(rsp.order_limit) : 0u},
        SpeedControlCfg{1, 1000, rsp.query_limit >= 0 ? static_cast<uint32_t>(rsp.query_limit) : 0u},
        static_cast<uint32_t>(rsp.trading_day));
    grant.by_no = true;
    grant.by_no_key = SessionNoKey{static_cast<uint64_t>(rsp.node_id), rsp.session_no};
    // Ids that do not fit their bits would file the session under another one; node 0 with fund
    // index 0 is session id 0, which no Login can return.
    if (rsp.node_id < 0 || rsp.node_id > 255 || rsp.fund_index > 65535 ||
        rsp.session_no >= SessionNoTable::kEntriesPerNode || (rsp.node_id == 0 && rsp.fund_index == 0)) {
        spdlog::error("OnInit Failed: node {} fund index {} session {} out of range", rsp.node_id, rsp.fund_index,
                      rsp.session_no);
        UnusableLogin(clues, grant);
        return;
    }
    spdlog::debug("OnInit Add Session[{}] [{} - {}] OrderNoIndex[{}] TradingDay[{}]  normalSession [{}]",
                  rsp.session_no, rsp.fund_account, rsp.fund_index, rsp.order_no_index, rsp.trading_day,
                  grant.session.session_id);
    GrantLogin(clues, grant);
}

// ---------------------------------------------------------------------------------------
// Push resumption

int SpotTraderImpl::ResumePushes(const Timeouts& timeouts) {
    m_nSyncCounter.store(0);  // numbers the passes of this resumption from 1
    return CBusinessBackend::ResumePushes(timeouts);
}

int SpotTraderImpl::SendSyncPushReq() {
    const uint32_t counter = m_nSyncCounter.fetch_add(1) + 1;
    const uint64_t session_no = SessionNo();
    const uint64_t fund_account = FundAccount();
    uint8_t req[kSyncReqSize] = {};
    WireWriter w(req, sizeof req);
    w.write_host<uint64_t>(session_no);
    w.write_host<uint64_t>(NextRequestId());
    w.write_host<uint64_t>(fund_account);
    w.write_host<uint8_t>(GetClientId());
    w.seek(32);
    w.write_host<uint32_t>(counter);
    w.write_host<uint32_t>(kSyncRecordsPerAnswer);
    w.seek(48);
    w.write_host<uint32_t>(1);
    const int frame_id = static_cast<int>(NextRequestId());
    // the answer echoes the session number and account at 0 and 16
    Resumption().ExpectPass({frame_id, session_no, fund_account});
    return SendGatewayFrame(GetApiSessionId(), kMsgSyncPushReq, req, static_cast<int>(sizeof req), frame_id);
}

int SpotTraderImpl::ReqSubscribeMsg() {
    const uint32_t start_seq = Resumption().StartSeqNo();
    uint8_t req[kSubscribeReqSize] = {};
    WireWriter w(req, sizeof req);
    w.write_host<uint32_t>(static_cast<uint32_t>(SessionNo()));
    w.write_host<int64_t>(m_nSubscribeCounter.fetch_add(1));
    w.write_host<uint32_t>(start_seq);
    w.write_host<uint64_t>(FundAccount());
    spdlog::info("[{}] ReqSubscribeMsg: FundAcc [{}], SessionID [{}], StartSeqNo [{}]", "ReqSubscribeMsg",
                 FundAccount(), SessionNo(), start_seq);
    const int frame_id = static_cast<int>(NextRequestId());
    // the end notice is known by its frame's request id alone
    Resumption().ExpectSubscription({frame_id, 0, 0});
    return SendGatewayFrame(GetApiSessionId(), kMsgSubscribeReq, req, static_cast<int>(sizeof req), frame_id);
}

}  // namespace API
}  // namespace OXA
