/*
 * Implements the option back-end over the shared business skeleton. It packs the core login
 * request from the gateway's login answer, reads the core login answer, and turns it into a grant,
 * a refusal or an unusable login. It resumes pushes with a paged replay and then a subscription.
 * ResumePushes sets shared atomics under m_mtxSync and arms m_syncWait before sending, while
 * SyncProgress and SyncNotify, called for the driver, move the deadline or end the wait. The
 * constructor registers the object as the inner API, so SendToGatewayServer and the driver can
 * reach it.
 */
#include "core/option_api/OptionTraderImpl.h"

#include <spdlog/spdlog.h>

#include <cstring>

#include "api/ApiGlobals.h"
#include "api/GatewayMessages.h"
#include "api/SessionTables.h"
#include "api_common/CInnerApiInterface/BackendHost.h"
#include "api_common/CInnerApiInterface/LoginAnswer.h"
#include "api_common/RequestGate.h"
#include "api_common/SessionFiling.h"
#include "core/option_api/OptTradeDriver.h"
#include "infra/tcp_framework/client/TcpClient.h"
#include "infra/utility/LogGate.h"
#include "infra/utility/WireCodec.h"

namespace OXA {
namespace API {

namespace {

constexpr const char* kSourcePath = "trader_api/core/option_api/OptTraderApi";
// Bytes 14-35 of the gateway login answer travel at 293 of the login request.
constexpr std::size_t kGatewayBlockAt = 14;
// 22 bytes cover offsets 14 to 35 of the answer; written at 293, they end at 315, exactly
// kCoreLoginReqSize.
constexpr std::size_t kGatewayBlockLength = 22;

// Steady clock, so the replay deadlines built from it do not jump when the wall clock is changed.
int64_t SteadyMs() {
    return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

// The gateway login answer the facade took just before this login (zeros without one).
GatewayLoginRsp GatewayAnswerOf(const BackendHost* host) { return host ? host->GetGatewayLoginRsp() : GatewayLoginRsp{}; }

}  // namespace

namespace OPT {

// Fixed offsets in host byte order: account at 0, session number at 8, error code at 315, then six
// fields from 383 (4+4+8+8+4+4 bytes) ending at 415, which is kCoreLoginRspSize.
bool ReadCoreLoginRsp(const char* data, int len, CoreLoginRsp* out) noexcept {
    *out = CoreLoginRsp{};
    // The length check comes first, so a short answer is refused before any read.
    if (data == nullptr || len < static_cast<int>(kCoreLoginRspSize)) return false;
    WireReader r(data, static_cast<std::size_t>(len));
    r.read_host(out->fund_account);
    r.read_host(out->session_no);
    r.seek(315);
    r.read_host(out->error_code);
    r.seek(383);
    r.read_host(out->trading_day);
    r.read_host(out->node_id);
    r.read_host(out->fund_index);
    r.read_host(out->cur_order_id);
    r.read_host(out->order_limit);
    r.read_host(out->query_limit);
    // A failed read leaves no partly filled answer behind.
    if (!r.ok()) *out = CoreLoginRsp{};
    return r.ok();
}

// Layout: account 0, gateway value 8, request seq 16, client id 24, protocol 26, message id 28 (8
// bytes), 'P' at 36, terminal text 37 to 292, gateway block 293 to 314.
void PackCoreLoginReq(uint8_t* out, uint64_t fund_account, uint64_t request_seq, uint16_t client_id,
                      const GatewayLoginRsp& gateway, const char* terminal_info) noexcept {
    WireWriter w(out, kCoreLoginReqSize);
    // The whole request is zeroed first, so any byte not written below goes out as 0.
    w.fill(0, kCoreLoginReqSize);
    w.seek(0);
    w.write_host<uint64_t>(fund_account);
    w.write_host<uint64_t>(gateway.option_value);
    w.write_host<uint64_t>(request_seq);
    w.write_host<uint16_t>(client_id);
    w.write_host<uint16_t>(gateway.protocol_mod);
    w.write_host<uint64_t>(kMsgCoreLoginReq);
    w.write_host<uint8_t>('P');
    char text[256];
    // At most 255 characters are copied into the 256-byte field.
    CopyText(text, terminal_info, sizeof text - 1);
    w.write_bytes(text, sizeof text);
    // The text ends at 37 + 256 = 293, so this seek lands where the writer already is.
    w.seek(293);
    w.write_bytes(gateway.raw + kGatewayBlockAt, kGatewayBlockLength);
}

// Returns kErrSendFailed while no inner API is registered. Otherwise the page goes out as a
// follow-up on the session's gateway connection.
int SendToGatewayServer(uint64_t session_id, const void* body, uint32_t msg_id, int length, int request_id) {
    OptionTraderImpl* api = GetInnerApi();
    if (api == nullptr) return kErrSendFailed;
    return api->SendFollowUp(session_id, msg_id, body, length, request_id);
}

}  // namespace OPT

using namespace OPT;

namespace {

// Option registers an account for pushes before its login, without a line of its own when that
// fails; a failed login records its code once more on its way out, every logout is logged, and
// its login answer is awaited 10 s.
CBusinessBackend::Shape OptionShape() {
    // Binds the option driver's accessors into the skeleton and names its login reader for the
    // logs.
    CBusinessBackend::Shape shape(
        CBusinessBackend::PortOf<&OPT::GetTradeDriver, &OPT::GetInnerApi, &OPT::SetInnerApi, &OPT::SetTraderSpi>(),
        "OnCoreLogin");
    shape.register_first = true;
    shape.log_registration_failure = false;
    shape.record_login_failure = true;
    shape.log_every_logout = true;
    shape.timeouts.login = std::chrono::milliseconds(10000);
    return shape;
}

}  // namespace

// The driver is set up before the object publishes itself as the inner API.
OptionTraderImpl::OptionTraderImpl() : CBusinessBackend(OptionShape()) {
    InitTradeDriver();
    OPT::SetInnerApi(this);
}

// Leaves the driver before clearing the session table.
OptionTraderImpl::~OptionTraderImpl() {
    LeaveDriver();
    Sessions().Clear();
}

// ---------------------------------------------------------------------------------------
// Small operations

void OptionTraderImpl::OnRecv(int request_id, uint32_t msg_id, const char* body, int length, int playback,
                              uint8_t byte_order, int16_t src_group, int16_t src_member, uint32_t node_id) {
    // The level check skips formatting when info logging is off.
    if (LogOn(spdlog::level::info)) spdlog::info("callback func_id:{:x}", msg_id);
    if (msg_id == kMsgCoreLoginRsp) {
        // The login answer is read here and is still passed to the base below.
        OnCoreLogin(body, length, request_id);
    } else if (msg_id == kMsgSubscribeRsp) {
        // nothing of the answer is read: its frame's request id names the subscription it ends
        Resumption().SubscribeEnd({request_id, 0, 0}, "OnRecv");
    }
    // Every message reaches the base, including the two handled above.
    CBusinessBackend::OnRecv(request_id, msg_id, body, length, playback, byte_order, src_group, src_member, node_id);
}

void OptionTraderImpl::SubscribePublicTopic(int resume_type) {
    spdlog::info("{} {} {}\n ", kSourcePath, __LINE__, "SubscribePublicTopic");
    CBusinessBackend::SubscribePublicTopic(resume_type);
}

// A fixed 1000 ms window. For example, max_count -5 becomes a limit of 0, and ctrl_type is cut to
// 8 bits.
void OptionTraderImpl::SetSpeedLimit(int ctrl_type, uint64_t session_id, int32_t max_count) {
    SpeedControl().SetSpeedControl(session_id, SpeedControlCfg{static_cast<uint8_t>(ctrl_type), 1000,
                                                               max_count > 0 ? static_cast<uint32_t>(max_count) : 0u});
}

AnswerSessions::Found OptionTraderImpl::FindSessionInfo(const AnswerSessions::Clues& clues, const char* who) {
    return Sessions().Find(clues, who);
}

// ---------------------------------------------------------------------------------------
// Login

void OptionTraderImpl::PackLogin(const ClientPtr& /*client*/, uint64_t fund_account, LoginFrame* frame) {
    static_assert(kCoreLoginReqSize <= LoginFrame::kCapacity, "the login request fits the frame");
    spdlog::info("[{}:{}] SendInit Begin", kSourcePath, "CoreLogin");
    // One number serves as both the request's sequence in the body and the frame's request id,
    // which is how the answer is matched to this attempt.
    const uint64_t seq = NextRequestId();
    PackCoreLoginReq(frame->body, fund_account, seq, GetClientId(), GatewayAnswerOf(Host()), _gTerminalInfo);
    frame->length = static_cast<int>(kCoreLoginReqSize);
    frame->msg_id = kMsgCoreLoginReq;
    frame->request_id = static_cast<int>(seq);
}

// A failed send is recorded as the last error; success is only logged.
void OptionTraderImpl::LoginSent(int rc) {
    if (rc != 0)
        SetLastError(rc);
    else
        spdlog::info("CoreLogin Send Finish");
}

void OptionTraderImpl::LoggedIn(uint64_t fund_account, uint64_t session_id) {
    spdlog::debug("[============{}{}]登录完成 fundid:{}, m_nApiSessionID:{}", "CoreLogin", __LINE__, fund_account,
                  session_id);
    spdlog::debug("[============{}{}]登录完成 fundid:{}, m_nApiSessionID:{}", "Login", __LINE__, fund_account,
                  session_id);
}

void OptionTraderImpl::OnCoreLogin(const char* body, int length, int frame_id) {
    CoreLoginRsp rsp;
    // A short answer is dropped without touching any pending attempt, which is then left to its
    // login timeout.
    if (!ReadCoreLoginRsp(body, length, &rsp)) {
        spdlog::error("[{}] login answer of {} bytes, {} expected: dropped", "OnCoreLogin", length, kCoreLoginRspSize);
        return;
    }
    spdlog::info("Recv Core Login Rsp");
    spdlog::info("ErrorCode        :{}", rsp.error_code);
    spdlog::info("SessionNo        :{}", rsp.session_no);
    spdlog::info("FundAcc          :{}", rsp.fund_account);
    spdlog::info("CurOrdId         :{}", rsp.cur_order_id);
    spdlog::info("Date             :{}", rsp.trading_day);
    spdlog::info("NodeId           :{}", rsp.node_id);
    spdlog::info("FundIdx          :{}", rsp.fund_index);
    spdlog::info("CurOrdId         :{}", rsp.cur_order_id);

    // The account, error code and frame id decide which pending attempt, if any, this answer
    // belongs to.
    const LoginClues clues = CluesOf(rsp.fund_account, rsp.error_code, frame_id);
    if (rsp.error_code != 0) {
        // A refusal with no matching pending attempt, such as a late or duplicate one, is ignored.
        if (LoginAnswerPending(clues)) {
            spdlog::error("OnCoreLogin Failed [{}]", rsp.error_code);
            RefuseLogin(clues);
        }
        return;
    }
    // An acceptance that matches no pending attempt is dropped before a grant is built.
    if (!LoginAnswerPending(clues)) return;
    // per second; a negative maximum is taken as 0
    LoginGrant grant = LoginGrant::Of(
        rsp.node_id, rsp.fund_index, rsp.session_no, rsp.fund_account, rsp.cur_order_id,
        static_cast<uint32_t>(rsp.cur_order_id),
        SpeedControlCfg{0, 1000, rsp.order_limit > 0 ? static_cast<uint32_t>(rsp.order_limit) : 0u},
        SpeedControlCfg{1, 1000, rsp.query_limit > 0 ? static_cast<uint32_t>(rsp.query_limit) : 0u},
        rsp.trading_day);
    grant.session.with_seq_reg = false;  // option pushes are not filtered by their number
    // A node id beyond the session id's 8 bits would file the session under another node; node 0
    // with fund index 0 is session id 0, which no Login can return.
    if (rsp.node_id > 255 || (rsp.node_id == 0 && (rsp.fund_index & 0xffff) == 0)) {
        // The grant is still handed over so the skeleton can dispose of the session it describes.
        spdlog::error("OnCoreLogin Failed: node {} fund index {} out of range", rsp.node_id, rsp.fund_index);
        UnusableLogin(clues, grant);
        return;
    }
    const uint64_t session_id = grant.session.session_id;
    spdlog::debug(
        "OnCoreLogin Finish. _tradingDay={}, m_nApiSessionID={}, stSessInfo.nFundAcc={}, stSessInfo.nFundAccIndex={}, "
        "stSessInfo.nSessionID={}, stSessInfo.nLastOrderID={}, stSessInfo.nApiSessionID={}, stSessInfo.nClientID={}, "
        "stSessInfo.nprotocol_type={}",
        rsp.trading_day, session_id, rsp.fund_account, rsp.fund_index & 0xffff, rsp.session_no, rsp.cur_order_id,
        session_id, GetClientId(), SockType.load() == 1 ? 1 : 2);
    // Only reached with a matching attempt and a node and fund index in range.
    GrantLogin(clues, grant);
}

// ---------------------------------------------------------------------------------------
// Push resumption. Both requests go to the gateway connection, in bus mode too, like every
// other resumption message.

int OptionTraderImpl::ResumePushes(const Timeouts& timeouts) {
    if (WaitStop::CurrentTriggered()) {
        // the login's link is lost already: nothing is resumed on the next one
        const int code = WaitStop::ReasonOr(kErrLoginTimeout);
        // The stop reason replaces kErrLoginTimeout when one was given.
        spdlog::warn("[{}] stopped [{}].", "StartSyncPush", code);
        SetLastError(code);
        return code;
    }
    // Each resumption starts the replay from 0; SyncProgress and SyncNotify raise this value as
    // pages arrive.
    m_nStartSeqNo.store(0);
    const uint64_t session_id = GetApiSessionId();
    {
        // Held across send and wait, so a second resumption cannot reset the state of one in
        // progress.
        std::lock_guard<std::mutex> lock(m_mtxSync);
        m_bSyncEnded.store(false);
        m_nSyncPageMs.store(SteadyMs());
        m_nSyncSession.store(session_id);
        // The state is set and the wait armed before the send, so a notification that arrives
        // first still matches.
        const uint64_t ticket = m_syncWait.arm(session_id);
        // A failed send has recorded its own error; the armed ticket is only cancelled.
        if (SendSyncPushReq() == 0) {
            if (!WaitForReplay(session_id, ticket, timeouts.sync)) {
                const int code = WaitStop::ReasonOr(kErrLoginTimeout);
                if (code == kErrLoginTimeout)
                    spdlog::warn("[{}] Request Msg Push TimeOut.", "StartSyncPush");
                else
                    spdlog::warn("[{}] Request Msg Push stopped [{}].", "StartSyncPush", code);
                // A replay that times out still goes on to the subscription below.
                SetLastError(code);
            }
        } else {
            m_syncWait.cancel(ticket);
        }
        // From here on, notifications for this session are ignored.
        m_nSyncSession.store(0);
    }

    // The subscription result is what the resumption returns.
    std::lock_guard<std::mutex> lock(m_mtxSubscribe);
    // a subscription that cannot be sent has recorded 210003 itself; none is sent once the link
    // the replay waited on is lost
    return Resumption().Subscribe(*this, [this] { return ReqSubscribeMsg(); }, timeouts.subscribe, false);
}

// Waits for the replay's end; every page that asks for more moves the deadline on. The end
// flag is set before its notice is delivered, so an end that comes while the wait is armed
// again is seen.
bool OptionTraderImpl::WaitForReplay(uint64_t session_id, uint64_t ticket, std::chrono::milliseconds timeout) {
    int32_t last_seq = 0;
    for (;;) {
        // The deadline is the last page time plus the timeout. For example, with a 5000 ms
        // timeout, a page at 100000 and now 103000, 2000 ms remain.
        const int64_t remaining = m_nSyncPageMs.load() + timeout.count() - SteadyMs();
        // A delivered notice ends the wait at once.
        if (remaining > 0 && m_syncWait.wait(ticket, std::chrono::milliseconds(remaining), last_seq)) return true;
        // The end flag covers a notice delivered while no ticket was armed.
        if (m_bSyncEnded.load()) return true;
        if (WaitStop::CurrentTriggered()) return false;  // every further wait would end at once
        // No page moved the deadline during the wait, so the replay has timed out.
        if (m_nSyncPageMs.load() + timeout.count() <= SteadyMs()) return false;
        // The ticket is re-armed because the deadline moved; the end flag is checked after arming
        // so a notice that fell between is not missed.
        ticket = m_syncWait.arm(session_id);
        if (m_bSyncEnded.load()) {
            m_syncWait.cancel(ticket);
            return true;
        }
    }
}

// 8+8+4+4+1+4+8 = 37 bytes, which is kSyncReqSize: API session id, sequence, two zeros, '0', start
// sequence and fund account.
int OptionTraderImpl::SendSyncPushReq() {
    const uint64_t seq = NextRequestId();
    const uint64_t session_id = GetApiSessionId();
    uint8_t req[kSyncReqSize] = {};
    WireWriter w(req, sizeof req);
    w.write_host<uint64_t>(session_id);
    w.write_host<uint64_t>(seq);
    w.write_host<int32_t>(0);
    w.write_host<int32_t>(0);
    w.write_host<uint8_t>('0');
    w.write_host<int32_t>(m_nStartSeqNo.load());
    w.write_host<uint64_t>(FundAccount());
    spdlog::debug("同步请求发送");
    spdlog::info("[{}:{}] SendSyncPushReq: FundAcc [{}], SessionID [{}], StartSeqNo [{}]", kSourcePath,
                 "SendSyncPushReq", FundAccount(), session_id, m_nStartSeqNo.load());
    const int rc = SendGatewayFrame(session_id, kMsgSyncPushReq, req, static_cast<int>(sizeof req),
                                    static_cast<int>(seq));
    // The error is recorded as kErrDataNotSent, while the send's own code is returned.
    if (rc != 0) {
        spdlog::info("同步请求发送失败 Sync-Push-Msg Fail ( 6081 ).");
        SetLastError(kErrDataNotSent);
    }
    return rc;
}

// 8+8+4+8 = 28 bytes, which is kSubscribeReqSize. It carries the server session number, unlike the
// replay request, which carries the API session id.
int OptionTraderImpl::ReqSubscribeMsg() {
    spdlog::debug("[============{}{}]同步完成，开始订阅", "ReqSubscribeMsg", __LINE__);
    const uint64_t seq = NextRequestId();
    uint8_t req[kSubscribeReqSize] = {};
    WireWriter w(req, sizeof req);
    w.write_host<uint64_t>(SessionNo());
    w.write_host<uint64_t>(seq);
    w.write_host<int32_t>(m_nStartSeqNo.load());
    w.write_host<uint64_t>(FundAccount());
    // The expectation is registered before the send, so an answer that arrives first is still
    // matched in OnRecv.
    Resumption().ExpectSubscription({static_cast<int>(seq), 0, 0});
    const int rc = SendGatewayFrame(GetApiSessionId(), kMsgSubscribeReq, req, static_cast<int>(sizeof req),
                                    static_cast<int>(seq));
    if (rc != 0) {
        spdlog::info("MSG_OPTION_SUBSCRIBE_PUSH_MSG subscribe-Push-Msg Fail ( 6081 ).");
        SetLastError(kErrLoginRefused);
    }
    return rc;
}

void OptionTraderImpl::SyncNotify(uint64_t session_id, int32_t last_seq) {
    // Session 0 never matches, even while no resumption is running and m_nSyncSession is 0.
    if (session_id == 0 || m_nSyncSession.load() != session_id) {
        spdlog::warn("[{}] replay end for session {} that is not being resumed: ignored", "SyncNotify", session_id);
        return;
    }
    spdlog::info("[{}] Sync End.", "SyncNotify");
    // For example, last_seq 41 makes the next start 42; a last_seq of 0 leaves the start
    // unchanged.
    if (last_seq != 0) m_nStartSeqNo.store(last_seq + 1);
    m_bSyncEnded.store(true);
    m_syncWait.deliver(session_id, last_seq);
}

void OptionTraderImpl::SyncProgress(uint64_t session_id, int32_t last_seq) {
    // Pages that arrive after the end notice neither move the start sequence nor the deadline.
    if (session_id == 0 || m_nSyncSession.load() != session_id || m_bSyncEnded.load()) return;
    // a replay that stops after this page resumes behind it, not from the start again
    if (last_seq != 0) m_nStartSeqNo.store(last_seq + 1);
    // Pushes the replay's deadline forward by a full timeout from now.
    m_nSyncPageMs.store(SteadyMs());
}

int OptionTraderImpl::SendFollowUp(uint64_t session_id, uint32_t msg_id, const void* body, int length,
                                   int request_id) {
    // a page of a query already in flight
    return SendGatewayFrame(session_id, msg_id, body, length, request_id);
}

}  // namespace API
}  // namespace OXA
