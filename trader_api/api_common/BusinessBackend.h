// The skeleton of the three back-ends (spot, margin, option): what every business does the same
// way, written once, with a hook for what really differs.
//
// It holds the callback object, the resume type, the waits (each business starts from its own
// defaults), the speed control, the login in flight and the order flag, and it runs:
//  - the request path (OrderPath, QueryPath): gate, order flag, id, pack, send. A business
//    describes one request by a small hooks object: how its pack table checks and packs it,
//    how its family is gated and what a refusal returns, and the log lines it writes;
//  - the login (Login, StartSyncPush): push registration (first, where the business says so),
//    the business login sent and its answer awaited, the granted session filed, the
//    resumption of missed pushes. A business supplies its login packer (PackLogin), its grant
//    reader (its answer handler, which hands the answer on with GrantLogin, RefuseLogin or
//    UnusableLogin), how a refusal reads (LoginRefused), and a replay of its own where it has
//    one (ResumePushes).
// A login answer is matched to its attempt as LoginAnswer.h says, a resumption answer as
// PushResumption.h says. Every send of the back-end goes through one place (Transmit), where a
// test may take it over (SetSendHook).
#pragma once

#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <type_traits>

#include "api/SpeedControl.h"
#include "api_common/AnswerSessions.h"
#include "api_common/LockedValue.h"
#include "api_common/CInnerApiInterface/CInnerApiInterface.h"
#include "api_common/CInnerApiInterface/LoginAnswer.h"
#include "api_common/PushResumption.h"
#include "api_common/RequestGate.h"
#include "api_common/RequestPack/RequestPack.h"
#include "api_common/SessionFiling.h"
#include "infra/utility/AnswerWait.h"

// A function called with a jump keeps every argument where its caller has it: GCC would drop one
// it does not use (noipa stops that; other compilers keep them).
#if defined(__has_attribute)
#if __has_attribute(noipa)
#define OXA_ARGS_KEPT __attribute__((noipa))
#endif
#endif
#ifndef OXA_ARGS_KEPT
#define OXA_ARGS_KEPT __attribute__((noinline))
#endif

namespace OXA {
namespace API {


// A request body as its business packed it.
struct PackedFrame {
    uint32_t msg_id = 0;
    int length = 0;
};

// A session as a login answer grants it, with what filing it takes.
struct LoginGrant {
    SessionGrant session;
    uint32_t trading_day = 0;
    bool by_no = false;       // filed under the server's session number too, at by_no_key
    SessionNoKey by_no_key{};
    // The ids as the answer gave them, for the line of a grant that cannot be taken.
    uint64_t node = 0;
    uint64_t fund_index = 0;

    // The grant of an answer's fields: session id node << 16 | the fund index's low 16 bits; the
    // session's first order id carries order_id_base + 1; the rate limits of orders and queries.
    static LoginGrant Of(uint64_t node, uint64_t fund_index, uint64_t session_no, uint64_t fund_account,
                         uint64_t last_order_no, uint32_t order_id_base, const SpeedControlCfg& order_limit,
                         const SpeedControlCfg& query_limit, uint32_t trading_day) {
        LoginGrant g;
        g.session.session_id = node << 16 | (fund_index & 0xffff);
        g.session.session_no = session_no;
        g.session.fund_account = fund_account;
        g.session.fund_index = static_cast<uint16_t>(fund_index);
        g.session.last_order_no = last_order_no;
        g.session.order_id_base = order_id_base;
        g.session.order_limit = order_limit;
        g.session.query_limit = query_limit;
        g.trading_day = trading_day;
        g.node = node;
        g.fund_index = fund_index;
        return g;
    }
};

// Where a plain query's argument goes in its business's request record, by its type.
#define OXA_QUERY_ARG(Type, field) \
    template <typename Request>    \
    void PutQueryArg(Request& r, const Type* q) { r.field = q; }
OXA_QUERY_ARG(OrderQueryParam, order_query)
OXA_QUERY_ARG(TradeQueryParam, trade_query)
OXA_QUERY_ARG(PageQueryParam, page)
OXA_QUERY_ARG(TickerQueryParam, ticker_query)
OXA_QUERY_ARG(ETFQueryParam, etf_query)
OXA_QUERY_ARG(HKConnectSpreadQueryParam, spread_query)
OXA_QUERY_ARG(OtherServerFundQueryParam, other_fund_query)
OXA_QUERY_ARG(OptionAuctionInfoQueryParam, auction_query)
OXA_QUERY_ARG(DebtToRepayQueryParam, debt)
OXA_QUERY_ARG(uint64_t, credit14)
#undef OXA_QUERY_ARG

class CBusinessBackend : public CInnerApiInterface {
public:
    using Timeouts = SessionTimeouts;
    // Test seam: every send of the back-end (its login, resumption and requests) goes here instead
    // of the connection or the bus. gateway: true for a send to the gateway, false for one to the
    // order server.
    using SendHook = std::function<int(bool gateway, uint64_t session_id, uint32_t msg_id, const void* body,
                                       int length, int request_id)>;

    // The business's driver: a process-wide table that hands its messages to one back-end and
    // one callback object.
    struct DriverPort {
        // A message routed to the back-end, into the driver's table. The back-end comes first and
        // the rest are typed as a handler takes them, so the arguments stand where OnRecv put them
        // and the port jumps into the handler without moving one. What a handler throws goes on
        // to the routing, which catches it.
        void (*receive)(const CBusinessBackend* api, int request_id, int32_t msg_id, const char* body, int length,
                        int playback, bool byte_order, int16_t src_group, int16_t src_member,
                        uint32_t node_id) = nullptr;
        void (*set_spi)(TraderSpi* spi) = nullptr;
        // The driver lets go of api when api is its back-end.
        void (*leave)(const CBusinessBackend* api) = nullptr;
        const char* source = "";  // the driver's name in its lines
    };

    // The port of a driver whose table, back-end and callback object are reached through the
    // driver namespace's GetTradeDriver, GetInnerApi / SetInnerApi and SetTraderSpi.
    template <auto GetDriver, auto GetApi, auto SetApi, auto SetSpi>
    static DriverPort PortOf() {
        DriverPort port;
        port.receive = Received<GetDriver>;
        port.source = std::remove_reference_t<decltype(GetDriver())>::kSource;
        port.set_spi = SetSpi;
        port.leave = [](const CBusinessBackend* api) {
            if (GetApi() == api) SetApi(nullptr);
        };
        return port;
    }

    // A message routed to the driver. Both ways end in a jump with the arguments as they came:
    // straight into the handler (what it throws goes on to the routing), or into the driver's own
    // dispatch, with its lines and its catch.
    template <auto GetDriver>
    static void Received(const CBusinessBackend* api, int request_id, int32_t msg_id, const char* body, int length,
                         int playback, bool byte_order, int16_t src_group, int16_t src_member, uint32_t node_id) {
        auto& driver = GetDriver();
        if (const auto handler = driver.Straight(msg_id, body, length))
            return handler(driver, request_id, msg_id, body, length, playback, byte_order, src_group, src_member,
                           node_id);
        return Dispatched<GetDriver>(api, request_id, msg_id, body, length, playback, byte_order, src_group,
                                     src_member, node_id);
    }
    // Kept whole: with its unused first argument dropped, the jump into it would move every
    // argument one place over.
    template <auto GetDriver>
    OXA_ARGS_KEPT static void Dispatched(const CBusinessBackend*, int request_id, int32_t msg_id, const char* body,
                                        int length, int playback, bool byte_order, int16_t src_group,
                                        int16_t src_member, uint32_t node_id) noexcept {
        GetDriver().onRecv(request_id, msg_id, body, length, playback, byte_order, src_group, src_member, node_id);
    }

    // How a business's login and gate differ from the others', as data.
    struct Shape {
        Shape(const DriverPort& port, const char* answer_handler) : driver(port), login_answer(answer_handler) {}

        DriverPort driver;
        const char* login_answer;             // the handler of the login answer, named by its lines
        bool register_first = false;          // pushes registered before the business login
        bool log_registration_failure = true;  // "Gateway SendPushReg error {}" when registration fails
        bool record_login_failure = false;     // a failed login records its code once more on its way out
        bool log_every_logout = false;         // "Logout Success" also for a session without a record
        const char* over_speed_log = kOverSpeedLog;  // the gate's line for a spent rate
        // The handlers of a synchronisation answer and of a subscription's end, named by their lines.
        const char* sync_answer = "OnSyncPushReply";
        const char* subscribe_end = "SubscribeEndNotify";
        Timeouts timeouts{};                   // the waits the back-end starts with
    };

    ~CBusinessBackend() override;

    // Into the driver's table; what a handler throws goes on to the caller.
    void OnRecv(int request_id, uint32_t msg_id, const char* body, int length, int playback, uint8_t byte_order,
                int16_t src_group, int16_t src_member, uint32_t node_id) override;
    const char* HandlerSource() const noexcept override { return m_shape.driver.source; }
    // Stops being the driver's back-end and forgets the answer index, whose records the facade
    // frees next. The object stays allocated: an io thread may still be in a handler.
    void Release() override;
    // Stores the callback object and hands it to the back-end's driver.
    void RegisterSpi(TraderSpi* spi) override;
    void SubscribePublicTopic(int resume_type) override;
    // The per-account login: the session id, or 0 with the reason recorded.
    uint64_t Login(std::shared_ptr<tcp_framework::client::TcpClient> client, uint64_t fund_account) override;
    // Resumption of the pushes the login just made missed (nothing for resume type 2): 0 or a code.
    int StartSyncPush() override;
    // Local clean-up after the gateway's logout: the session leaves every table; always 0.
    int Logout(uint64_t session_id) override;
    int Reserved3(uint64_t session_id) override;

    // The request gate: the session's record when it exists and the rate of ctrl_type (0 orders,
    // cancels and transfers; 1 queries) allows the request; otherwise null, logged and recorded.
    tagSessionInfo* CheckRequest(uint64_t session_id, int ctrl_type);
    // The first order id of a session record (its last order number OR-ed in whole).
    static uint64_t FirstOrderId(const tagSessionInfo& info) {
        return ComposeOrderId(info.nApiSessionID, info.nClientID, info.nLastOrderID);
    }

    // For the driver's handlers of a business resumed by synchronisation passes (receive thread).
    // The answer of the pass in flight (true: its records may be replayed), or not (false).
    // last_seq: sequence number of the answer's last record (0 without records).
    bool SyncNotify(const PushResumption::AnswerKey& key, uint32_t last_seq, bool ended) {
        return m_resumption.PassDone(key, last_seq, ended, m_shape.sync_answer);
    }
    // The end of a subscription; it ends the subscription in flight only when it is its own.
    void SubscribeEndNotify(const PushResumption::AnswerKey& key) {
        m_resumption.SubscribeEnd(key, m_shape.subscribe_end);
    }
    bool IsSyncEnd() const { return m_resumption.IsSyncEnd(); }
    uint32_t GetStartSeqNo() const { return m_resumption.StartSeqNo(); }

    // The requests of the push resumption, from the current StartSeqNo: 0 when sent, else the code.
    virtual int SendSyncPushReq() = 0;
    virtual int ReqSubscribeMsg() = 0;

    void SetTimeouts(const Timeouts& t) { m_timeouts.Set(t); }
    Timeouts GetTimeouts() const { return m_timeouts.Get(); }
    void SetSendHook(SendHook hook);
    TraderSpi* GetSpi() const { return m_pSpi.load(); }
    // The sessions of the query answers, and the queries in flight.
    AnswerSessions& Sessions() { return m_sessions; }
    // The session id of the last login (0 while one runs and after a failed one).
    uint64_t GetApiSessionId() const { return m_nApiSessionID.load(); }

protected:
    // A login request as its business packed it.
    struct LoginFrame {
        static constexpr std::size_t kCapacity = 576;  // the longest login request of any business
        uint8_t body[kCapacity] = {};
        int length = 0;
        uint32_t msg_id = 0;
        int request_id = 0;  // of its frame: over TCP the answer's frame carries it back
    };

    // What the receiving thread hands the waiting login (LoginAnswer.h): an accepted answer has
    // filed its session before the login wakes, so a push right behind it finds the session (a
    // filing no login takes is undone), unless a session is filed under its id already: then the
    // login files the grant once it has the answer.
    struct LoginOutcome {
        bool accepted = false;
        tagSessionInfo* filed = nullptr;
        LoginGrant grant;
        bool has_error = false;  // a refusal's error record, which the login records first
        OXAErrorInfo error{};
        int failure = 0;  // why an accepted answer was not taken: 1032 or 1033
    };

    explicit CBusinessBackend(const Shape& shape);

    // ---- The request path. Order hooks: kMaxLength; Name() (its id's log lines); Sequenced()
    // (holds the order flag); Check(record) before an id is taken; Pack(body, cap, &frame), all
    // but the id, before the flag; Stamp(id, again, body, cap, &frame) writes the id in (again:
    // packs the whole body with it); NotSent() (its line for a failed send). Query hooks:
    // kMaxLength; Gate(session id) (null refuses); Refused() (the result of a refusal);
    // Pack(record, body, cap, &frame); Sent(code). Check, Pack and Stamp record their own refusals.

    // The new id of an order-like request, or 0.
    template <typename Order>
    uint64_t OrderPath(Order& order, uint64_t session_id);
    // 0 when the query was sent, the send's code, or its refusal's result.
    template <typename Query>
    int QueryPath(Query& query, uint64_t session_id, int request_id);

    // A plain query (a row of the operation list marked 2 for the business): the business's
    // request record with the operation and the argument where its type goes (PutQueryArg),
    // handed to the business's query send.
    template <typename Backend, typename Request, typename Op>
    static int PlainQuery(Backend& api, int (Backend::*send)(Request&, uint64_t, int), Op op, uint64_t session_id,
                          int request_id) {
        Request req;
        req.op = op;
        return (api.*send)(req, session_id, request_id);
    }
    template <typename Backend, typename Request, typename Op, typename Arg>
    static int PlainQuery(Backend& api, int (Backend::*send)(Request&, uint64_t, int), Op op, const Arg* arg,
                          uint64_t session_id, int request_id) {
        Request req;
        req.op = op;
        PutQueryArg(req, arg);
        return (api.*send)(req, session_id, request_id);
    }

    // The sends: to the order server and to the gateway for the session's node; a query of the
    // application's, noted as in flight before its send.
    int SendOrderFrame(uint64_t session_id, uint32_t msg_id, const void* body, int length, int request_id) {
        return Transmit(false, nullptr, session_id, msg_id, body, length, request_id);
    }
    // An order's send, its node's connection looked up under the flag (ClientOfSession).
    int SendOrderFrame(uint64_t session_id, const ClientPtr& node_client, uint32_t msg_id, const void* body,
                       int length, int request_id);
    int SendGatewayFrame(uint64_t session_id, uint32_t msg_id, const void* body, int length, int request_id) {
        return Transmit(true, nullptr, session_id, msg_id, body, length, request_id);
    }
    int SendQueryFrame(uint64_t session_id, uint32_t msg_id, const void* body, int length, int request_id);
    // Where a query counts as in flight, from before its send (its answer may be handled before
    // the send returns) until its send failed or its answers end it: the answer index.
    // note: what QueryInFlight returned.
    virtual uint64_t QueryInFlight(uint64_t session_id, uint32_t msg_id, int request_id);
    virtual void QueryNotSent(uint64_t session_id, uint32_t msg_id, int request_id, uint64_t note);

    // ---- The login's hooks.
    // Packs the business login of the account.
    virtual void PackLogin(const ClientPtr& client, uint64_t fund_account, LoginFrame* frame) = 0;
    // After the login request's send (rc: its code); its lines.
    virtual void LoginSent(int rc) { (void)rc; }
    // A refusal taken by the login: what it records before 210003.
    virtual void LoginRefused(const LoginOutcome& answer);
    // A login that has its session (before it returns it).
    virtual void LoggedIn(uint64_t fund_account, uint64_t session_id) { (void)fund_account, (void)session_id; }
    // The resumption after the login: synchronisation passes, then the subscription.
    virtual int ResumePushes(const Timeouts& timeouts);

    // ---- For the grant reader (the answer handler, receiving thread).
    // An answer's clues: its account, its code, and over TCP its frame's request id.
    static LoginClues CluesOf(uint64_t fund_account, int32_t error_code, int frame_id);
    // True when the answer belongs to the login attempt in flight; logged when not.
    bool LoginAnswerPending(const LoginClues& clues);
    // A refusal, with its error record (null: none), to the attempt it answers.
    void RefuseLogin(const LoginClues& clues, const OXAErrorInfo* error = nullptr);
    // An accepted answer whose ids cannot be used: its login fails with 1032.
    void UnusableLogin(const LoginClues& clues, const LoginGrant& grant);
    // An accepted answer: the session filed here (or by the login, LoginAnswer.h) and handed on.
    void GrantLogin(const LoginClues& clues, const LoginGrant& grant);

    // The driver forgets this back-end (a back-end's destructor, while its parts still stand).
    void LeaveDriver() const;

    // 2 (the default): pushes are not resumed after a login.
    int GetResumeType() const { return m_nResumeType.load(); }
    // The login in flight, or the last one.
    uint64_t FundAccount() const { return m_nFundAcc.load(); }
    uint64_t SessionNo() const { return m_nSessionNo.load(); }
    CSpeedControl& SpeedControl() { return m_speedControl; }
    PushResumption& Resumption() { return m_resumption; }
    const PushResumption& Resumption() const { return m_resumption; }

private:
    int BusinessLogin(const ClientPtr& client, uint64_t fund_account);
    bool RegisterPushes(const ClientPtr& client, uint64_t fund_account);
    tagSessionInfo* FileGrant(const LoginGrant& grant, int* failure);
    // Any send of the back-end: the test seam, else the given connection, else the session's.
    int Transmit(bool gateway, const ClientPtr* client, uint64_t session_id, uint32_t msg_id, const void* body,
                 int length, int request_id);

    const Shape m_shape;
    std::atomic<TraderSpi*> m_pSpi{nullptr};
    std::atomic<int> m_nResumeType{2};
    CSpeedControl m_speedControl;
    AnswerSessions m_sessions;

    LockedValue<Timeouts> m_timeouts;
    std::mutex m_mtxHook;  // the send hook, copied out under it
    std::atomic<bool> m_bSendHooked{false};
    SendHook m_sendHook;

    // One login at a time; its wait is keyed by LoginAttemptKey.
    std::mutex m_mtxLogin;
    std::atomic<uint64_t> m_nFundAcc{0};
    std::atomic<uint64_t> m_nApiSessionID{0};
    std::atomic<uint64_t> m_nSessionNo{0};
    AnswerWait<LoginOutcome> m_loginWait;
    PushResumption m_resumption;
};

template <typename Order>
uint64_t CBusinessBackend::OrderPath(Order& order, uint64_t session_id) {
    const tagSessionInfo* info = CheckRequest(session_id, 0);
    // checked before an id is taken, so a refused request uses none
    if (info == nullptr || !order.Check(*info)) return 0;
    // Packed before the flag, all but its id: under the flag only the id is taken and written in
    // and the frame handed on to the node's connection. The lines the packing would write (they
    // name the id) are held; a request that had any is packed once more with its id, where it
    // was packed before.
    char body[Order::kMaxLength];
    PackedFrame frame;
    bool again = false;
    {
        const REQPACK::HoldPackLines hold;
        if (!order.Pack(body, sizeof body, &frame)) return 0;
        again = hold.held() != 0;
    }
    // The node's connection, looked up under the flag and let go of after it on this thread: a
    // holder that runs the sections of many threads keeps the lookup's lock and count on its
    // own core, and a connection replaced meanwhile never ends under the flag.
    ClientPtr client;
    // Under the flag: the id, written in, and the frame handed on. It may run on the thread that
    // holds the flag when this one comes for it, which sends this order after its own.
    auto section = [&]() -> uint64_t {
        const uint64_t id = TakeOrderId(order.Name(), session_id);
        if (id == 0) return 0;
        if (!order.Stamp(id, again, body, sizeof body, &frame)) return 0;
        const int request_id = static_cast<int>(NextRequestId());
        client = ClientOfSession(session_id);
        if (SendOrderFrame(session_id, client, frame.msg_id, body, frame.length, request_id) != 0) {
            order.NotSent();
            return 0;
        }
        return id;
    };
    if (!order.Sequenced()) return section();
    return OrderSequence().Run(section, [&] {
        return OrderHotLines{{&order, body, &frame, order.Record()},
                             {sizeof order, static_cast<uint16_t>(frame.length), sizeof frame, Order::kRecordBytes}};
    });
}

template <typename Query>
int CBusinessBackend::QueryPath(Query& query, uint64_t session_id, int request_id) {
    const tagSessionInfo* info = query.Gate(session_id);
    if (info == nullptr) return query.Refused();
    char body[Query::kMaxLength];
    PackedFrame frame;
    if (!query.Pack(*info, body, sizeof body, &frame)) return -1;
    const int rc = SendQueryFrame(session_id, frame.msg_id, body, frame.length, request_id);
    query.Sent(rc);
    return rc;
}

// The body of a request written by hand: its request record with the operation (op_name, of the
// business's PackOp) and what setup puts in, handed on by send (a call that takes req).
#define OXA_PACKED_REQUEST(op_name, setup, send) \
    PackRequest req;                             \
    req.op = PackOp::op_name;                    \
    setup;                                       \
    return send
// A query's, handed to the business's SendQuery.
#define OXA_PACKED_QUERY(op_name, setup) OXA_PACKED_REQUEST(op_name, setup, SendQuery(req, session_id, request_id))

// The operations on one order of the session named by its id, defined for Backend where its
// business's PackOp, PackRequest, SendOrderLike(request, session id) and SendQuery are seen. The
// id of another session's order is refused before anything is taken (OrderOfSession logs it
// under the operation's name and records 1018): a cancel returns 0, a query of the order or of
// its trades (Name, sent as op_name) returns `refused`.
#define OXA_CANCEL_ORDER(Backend)                                                        \
    uint64_t Backend::CancelOrder(uint64_t order_oxa_id, uint64_t session_id) {          \
        if (!OrderOfSession(*this, "CancelOrder", order_oxa_id, session_id)) return 0;   \
        OXA_PACKED_REQUEST(CancelOrder, req.target_id = order_oxa_id,                    \
                           SendOrderLike(req, session_id));                              \
    }
#define OXA_QUERY_BY_ORDER_ID(Backend, Name, op_name, refused)              \
    int Backend::Name(uint64_t id, uint64_t session_id, int request_id) {   \
        if (!OrderOfSession(*this, #Name, id, session_id)) return refused;  \
        OXA_PACKED_QUERY(op_name, req.target_id = id);                      \
    }
// The query of the session's transfers: a serial id of another session's transfer is refused
// with `refused` (TransferQueryOfSession logs and records it).
#define OXA_QUERY_FUND_TRANSFER(Backend, refused)                                                          \
    int Backend::QueryFundTransfer(const FundTransferQueryParam* q, uint64_t session_id, int request_id) { \
        if (!TransferQueryOfSession(*this, q, session_id)) return refused;                                \
        OXA_PACKED_QUERY(QueryFundTransfer, req.transfer_query = q);                                      \
    }
// A query of the application's record of type Param (put at the request's field), sent also
// without one: a null record only writes the trace line `missing`.
#define OXA_TRACED_QUERY(Backend, Name, Param, op_name, field, missing)         \
    int Backend::Name(const Param* q, uint64_t session_id, int request_id) {    \
        if (q == nullptr) spdlog::trace(missing);                               \
        OXA_PACKED_QUERY(op_name, req.field = q);                               \
    }

// The definition of a plain query of Backend (of business SPOT, MARGIN or OPTION) from its row
// of the operation list; nothing for a row that is not a plain query of that business. A
// back-end's requests file names it in a row macro of its own that it hands the list, where the
// business's PackOp and Backend's SendQuery(request, session id, request id) are seen.
#define OXA_PLAIN_QUERY_OF(business, Backend, R, Name, Params, Args, offered)                   \
    OXA_OP_IF_PLAIN(business, offered, R Backend::Name Params {                                 \
        return PlainQuery(*this, &Backend::SendQuery, PackOp::Name, OXA_OP_ARGS Args);          \
    })

}  // namespace API
}  // namespace OXA
