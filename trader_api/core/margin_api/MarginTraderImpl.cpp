#include "core/margin_api/MarginTraderImpl.h"

#include <spdlog/spdlog.h>

#include "api/ApiGlobals.h"
#include "api/SessionTables.h"
#include "core/margin_api/MarginPushes.h"
#include "core/margin_api/MarginQueryAnswers.h"
#include "core/margin_api/MarginSession.h"
#include "core/margin_api/MarginTradeDriver.h"
#include "infra/utility/WireCodec.h"

namespace OXA {
namespace API {

using namespace MARGIN;

namespace MARGIN {

void ReadInitRsp(const char* rec, bool byte_order, CreditInitRsp* out) noexcept {
    const ByteOrder order = BodyOrder(byte_order);
    WireReader r(rec, kInitRspSize);
    CreditInitRsp v;
    r.read(v.fund_account, order);
    r.read(v.fund_index, order);
    r.read(v.session_no, order);
    r.read(v.unread_20, order);
    r.read(v.order_no_index, order);
    for (CreditSpeedItem& item : v.speed) {
        r.read(item.ctrl_type, order);
        r.read(item.interval_ms, order);
        r.read(item.max_count, order);
    }
    r.read(v.trading_day, order);
    r.read(v.node_id, order);
    *out = r.ok() ? v : CreditInitRsp{};
}

}  // namespace MARGIN

namespace {

// Margin registers an account for pushes before its login, and a failed login records its code
// once more on its way out; its gate and its resumption's handlers log lines of their own.
CBusinessBackend::Shape MarginShape() {
    CBusinessBackend::Shape shape(CBusinessBackend::PortOf<&MARGIN::GetTradeDriver, &MARGIN::GetInnerApi,
                                                           &MARGIN::SetInnerApi, &MARGIN::SetTraderSpi>(),
                                  "OnInit");
    shape.register_first = true;
    shape.record_login_failure = true;
    shape.over_speed_log = "OXA_ERR_API_OVER_SPEED. SessionId={},CtrlType={}";
    shape.sync_answer = "onSyncPushReply";
    shape.subscribe_end = "onSubscribePushReply";
    return shape;
}

}  // namespace

MarginTraderImpl::MarginTraderImpl() : CBusinessBackend(MarginShape()) {
    InitTradeDriver({SessionHandlers(), PushHandlers(), QueryAnswerHandlers()});
    MARGIN::SetInnerApi(this);
}

MarginTraderImpl::~MarginTraderImpl() { LeaveDriver(); }

uint64_t MarginTraderImpl::GetApiSessionIdByNo(uint32_t node_id, uint64_t session_no) {
    if (node_id >= SessionNoTable::kNodes) return 0;
    const tagSessionInfo* info = _gArrSessionByNo.Get(node_id, SessionNoEntry(session_no));
    // the entry index wraps every 2^20 numbers: only the session filed under this number counts
    if (info == nullptr || info->nSessionID != session_no) return 0;
    return info->nApiSessionID;
}

// ---------------------------------------------------------------------------------------
// Login

void MarginTraderImpl::PackLogin(const ClientPtr&, uint64_t fund_account, LoginFrame* frame) {
    static_assert(kInitReqSize <= LoginFrame::kCapacity, "the init request fits the frame");
    // The request sequence, also the frame's request id over TCP (0 over the bus, where nothing
    // names the request).
    const uint64_t seq = SockType.load() == 1 ? NextRequestId() : 0;
    spdlog::info("[{}] SendInit", "InitLogin");
    int32_t group = 0;
    int32_t member = 0;
    GetBusGroupMember(&group, &member);

    char text[256];
    CopyText(text, _gTerminalInfo, sizeof text - 1);
    WireWriter w(frame->body, kInitReqSize);
    w.write_host(static_cast<uint16_t>(group));
    w.write_host(static_cast<uint16_t>(member));
    w.write_host<uint64_t>(fund_account);
    w.write_host<uint16_t>(GetClientId());
    w.seek(46);
    w.write_bytes(text, sizeof text);
    w.seek(302);
    w.write_host<uint64_t>(kApiVersion);
    w.write_host<uint64_t>(seq);
    w.write_host<uint32_t>(0);
    w.write_host<uint8_t>(static_cast<uint8_t>(GetSockTypeChar()));
    frame->length = static_cast<int>(kInitReqSize);
    frame->msg_id = kMsgInitReq;
    frame->request_id = static_cast<int>(seq);
}

void MarginTraderImpl::LoginSent(int rc) {
    if (rc == 0) spdlog::info("[{}] SendInit Finished", "InitLogin");
}

void MarginTraderImpl::LoginRefused(const LoginOutcome& answer) {
    if (answer.has_error) {
        const int32_t code = answer.error.error_id;  // a copy: the record is packed
        spdlog::error("OnInit Failed [{}:{}]", code, answer.error.error_msg);
    } else {
        spdlog::error("OnInit Failed: the answer was refused");
    }
    CBusinessBackend::LoginRefused(answer);
}

// The grant reader of the init answer 0x204.
void MarginTraderImpl::OnInit(const CreditInitRsp* rsp, const OXAErrorInfo* error, int frame_id,
                              uint64_t echoed_request) {
    spdlog::trace("{} ", "OnInit");
    const uint64_t fund_account = rsp ? rsp->fund_account : 0;
    // Over TCP the answer's frame names the init request it answers, and its head echoes the same
    // request (0: no echo); over the bus the request carried 0 and nothing names it.
    LoginClues clues = CluesOf(fund_account, 0, frame_id);
    if (clues.names_request && echoed_request != 0 &&
        static_cast<uint32_t>(echoed_request) != static_cast<uint32_t>(frame_id)) {
        spdlog::warn("[{}] init answer of request {} echoes request {}: dropped", "OnInit",
                     static_cast<uint32_t>(frame_id), echoed_request);
        return;
    }
    if (error != nullptr || rsp == nullptr) {
        // A refusal (an error record, or neither record nor error record): it ends the attempt it
        // answers; over the bus, one that names an account ends only that account's login, one
        // without a record the login in flight. An error record with code 0 still refuses, so it
        // counts as an error here.
        clues.error_code = error != nullptr && error->error_id != 0 ? error->error_id : kErrLoginRefused;
        RefuseLogin(clues, error);
        return;
    }
    if (!LoginAnswerPending(clues)) return;
    LoginGrant grant = LoginGrant::Of(rsp->node_id, rsp->fund_index, rsp->session_no, rsp->fund_account,
                                      rsp->order_no_index, rsp->order_no_index,
                                      SpeedControlCfg{0, rsp->speed[0].interval_ms, rsp->speed[0].max_count},
                                      SpeedControlCfg{1, rsp->speed[2].interval_ms, rsp->speed[2].max_count},
                                      rsp->trading_day);
    grant.by_no = true;
    grant.by_no_key = SessionNoKey{rsp->node_id, SessionNoEntry(rsp->session_no)};
    // Ids that do not fit their bits would file the session under another one; node 0 with fund
    // index 0 is session id 0, which no Login can return.
    if (rsp->node_id >= SessionNoTable::kNodes || rsp->fund_index > 0xFFFF ||
        (rsp->node_id == 0 && rsp->fund_index == 0)) {
        spdlog::error("OnInit Failed: node {} fund index {} out of range", rsp->node_id, rsp->fund_index);
        UnusableLogin(clues, grant);
        return;
    }
    spdlog::info("OnInit Add Session[{}] [{} - {}] OrderNoIndex[{}] TradingDay[{}]  normalSession [{}]",
                 rsp->session_no, rsp->fund_account, rsp->fund_index, rsp->order_no_index, rsp->trading_day,
                 grant.session.session_id);
    GrantLogin(clues, grant);
}

// ---------------------------------------------------------------------------------------
// Push resumption

template <std::size_t Size, typename Fill, typename Expect>
int MarginTraderImpl::SendResumption(uint32_t msg_id, Fill fill, Expect expect) {
    const uint64_t session_id = GetApiSessionId();
    const tagSessionInfo* info = _gArrSessionInfo.Get(session_id);
    if (info == nullptr) return kErrSessionInvalid;
    uint8_t req[Size] = {};
    WireWriter w(req, sizeof req);
    fill(w, *info);
    const int frame_id = static_cast<int>(NextRequestId());
    expect(frame_id, *info);
    return SendGatewayFrame(session_id, msg_id, req, static_cast<int>(sizeof req), frame_id);
}

int MarginTraderImpl::SendSyncPushReq() {
    return SendResumption<kSyncReqSize>(
        kMsgSyncReq,
        [this](WireWriter& w, const tagSessionInfo& info) {
            w.write_host<uint64_t>(info.nSessionID);
            w.write_host<uint64_t>(NextRequestId());
            w.write_host<uint64_t>(FundAccount());
            w.write_host<uint8_t>(GetClientId());
            w.seek(32);
            w.write_host<uint32_t>(kSyncRecordsPerAnswer);
            w.write_host<uint32_t>(Resumption().StartSeqNo());
            w.write_host<uint8_t>('0');
        },
        [this](int frame_id, const tagSessionInfo& info) {
            Resumption().ExpectPass({frame_id, info.nSessionID, FundAccount()});
        });
}

int MarginTraderImpl::ReqSubscribeMsg() {
    return SendResumption<kSubscribeReqSize>(
        kMsgSubscribeReq,
        [this](WireWriter& w, const tagSessionInfo& info) {
            WriteReqHead(w, info, GetClientId());
            w.seek(30);
            w.write_host<uint32_t>(Resumption().StartSeqNo());
            spdlog::info("[{}] ReqSubscribeMsg: FundAcc [{}], SessionID [{}], StartSeqNo [{}]", "ReqSubscribeMsg",
                         info.nFundAcc, info.nSessionID, Resumption().StartSeqNo());
        },
        // the flow echoes the session number only
        [this](int frame_id, const tagSessionInfo& info) {
            Resumption().ExpectSubscription({frame_id, info.nSessionID, 0});
        });
}

}  // namespace API
}  // namespace OXA
