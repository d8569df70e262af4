// The option back-end: one object serves every option fund account of every node. On the shared
// skeleton (BusinessBackend.h) it registers an account for pushes, packs its login to the option
// core (0x401) and reads the answer (0x500), resumes missed pushes with a replay of its own
// (synchronisation 0x460, whose pages the driver asks for, then the subscription 0x416 / 0x521),
// and hooks the option request table into the shared request path.
//
// Every wait is an AnswerWait armed before its send. A login answer is taken only by the login
// attempt it answers (over TCP the one whose request id its frame carries; an acceptance must
// name its account; LoginAnswer.h); replay notifications count only for the session being
// resumed, and each replayed page restarts the replay's deadline; the subscription's answer ends
// only the subscription its frame's request id names. Query answers find their session through
// the back-end's AnswerSessions (sessions of several nodes may share a server session number,
// and one connection may serve several nodes); every query the application sends is noted there
// first. Records the tables retire stay readable until the tables are released.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <mutex>

#include "api_common/AnswerSessions.h"
#include "api_common/BusinessBackend.h"
#include "core/option_api/OptRequestPack.h"
#include "infra/utility/AnswerWait.h"

namespace OXA {
namespace API {

struct GatewayLoginRsp;

namespace OPT {
constexpr uint32_t kMsgCoreLoginReq = 0x401;
constexpr uint32_t kMsgCoreLoginRsp = 0x500;
constexpr uint32_t kMsgSyncPushReq = 0x460;
constexpr uint32_t kMsgSyncPushRsp = 0x56a;
constexpr uint32_t kMsgSubscribeReq = 0x416;
constexpr uint32_t kMsgSubscribeRsp = 0x521;

constexpr std::size_t kCoreLoginReqSize = 315;
constexpr std::size_t kCoreLoginRspSize = 415;  // the fields read end here
constexpr std::size_t kSyncReqSize = 37;
constexpr std::size_t kSubscribeReqSize = 28;

// The fields of the login answer 0x500 that are read.
struct CoreLoginRsp {
    uint64_t fund_account = 0;
    uint64_t session_no = 0;
    int32_t error_code = 0;
    uint32_t trading_day = 0;
    uint32_t node_id = 0;
    uint64_t fund_index = 0;  // its low 16 bits are the session's
    uint64_t cur_order_id = 0;
    int32_t order_limit = 0;  // per second, control type 0
    int32_t query_limit = 0;  // per second, control type 1
};
// False (out zeroed) for an answer shorter than kCoreLoginRspSize.
bool ReadCoreLoginRsp(const char* data, int len, CoreLoginRsp* out) noexcept;

// Builds the 315-byte login request: the gateway answer's value at 552 and its bytes 14-35
// are copied unchanged.
void PackCoreLoginReq(uint8_t* out, uint64_t fund_account, uint64_t request_seq, uint16_t client_id,
                      const GatewayLoginRsp& gateway, const char* terminal_info) noexcept;

// Sends a follow-up page for the driver on the gateway connection of the session's node.
int SendToGatewayServer(uint64_t session_id, const void* body, uint32_t msg_id, int length, int request_id);
}  // namespace OPT

class OptionTraderImpl : public CBusinessBackend {
public:
    OptionTraderImpl();
    ~OptionTraderImpl() override;

    // The login and subscription answers (0x500, 0x521) are taken here first; every message then
    // goes to the driver.
    void OnRecv(int request_id, uint32_t msg_id, const char* body, int length, int playback, uint8_t byte_order,
                int16_t src_group, int16_t src_member, uint32_t node_id) override;
    void SubscribePublicTopic(int resume_type) override;

    // The requests option offers (OptRequests.cpp).
    OXA_TRADER_OPERATIONS(OXA_OP_OFFERED_BY_OPTION)

    // For the driver (receiving thread). session_id is the API session id the replay answer
    // echoes; a notification for any session but the one being resumed is ignored.
    // SyncNotify: the replay has ended; last_seq (when not 0) sets StartSeqNo to last_seq + 1.
    void SyncNotify(uint64_t session_id, int32_t last_seq);
    // A replayed page that asks for more: the replay's deadline starts again, and a replay that
    // ends without a sequence (an error page, a time-out) resumes after last_seq (when not 0).
    void SyncProgress(uint64_t session_id, int32_t last_seq = 0);
    // A follow-up page of the replay or of a query, on the gateway connection of the session.
    int SendFollowUp(uint64_t session_id, uint32_t msg_id, const void* body, int length, int request_id);
    // The session a query answer belongs to (AnswerSessions.h); the rule's log names who.
    AnswerSessions::Found FindSessionInfo(const AnswerSessions::Clues& clues, const char* who = "FindSessionInfo");
    // The sessions of the query answers, and the queries in flight.

    int SendSyncPushReq() override;
    int ReqSubscribeMsg() override;

    // Kept for callers outside the library's own flow.
    int32_t GetStartSeqNo() const { return m_nStartSeqNo.load(); }
    // One rate limit of a session: a 1000 ms window, a negative maximum taken as 0.
    void SetSpeedLimit(int ctrl_type, uint64_t session_id, int32_t max_count);

protected:
    void PackLogin(const ClientPtr& client, uint64_t fund_account, LoginFrame* frame) override;
    void LoginSent(int rc) override;
    void LoggedIn(uint64_t fund_account, uint64_t session_id) override;
    // Option's paged replay (the driver asks for the pages), then the subscription.
    int ResumePushes(const Timeouts& timeouts) override;
    // A query is also a paging that its answers may continue.
    uint64_t QueryInFlight(uint64_t session_id, uint32_t msg_id, int request_id) override;
    void QueryNotSent(uint64_t session_id, uint32_t msg_id, int request_id, uint64_t note) override;

private:
    // The grant reader of the login answer 0x500; frame_id: the request id of the answer's frame.
    void OnCoreLogin(const char* body, int length, int frame_id);
    bool WaitForReplay(uint64_t session_id, uint64_t ticket, std::chrono::milliseconds timeout);

    // The base's request path with the option hooks. refused_business >= 0: a business type the
    // operation does not serve, refused once the gate has passed and an id has been taken.
    uint64_t SendOrderLike(OPT::PackRequest& req, uint64_t session_id, int refused_business = -1);
    // An order whose business type picks its operation: `plain` for plain_type (and for a null
    // record), `variant` for variant_type; any other type goes as `plain` and is refused.
    struct TypedOps {
        int plain_type;
        OPT::PackOp plain;
        int variant_type;
        OPT::PackOp variant;
    };
    // field: the request's member for the record (declared in PackRequest or a base of it).
    template <typename Order, typename Holder>
    uint64_t SendTypedOrder(const Order* Holder::*field, const Order* order, const TypedOps& ops,
                            uint64_t session_id);
    int SendQuery(OPT::PackRequest& req, uint64_t session_id, int request_id);

    std::mutex m_mtxSync;       // the synchronisation, across request and wait
    std::mutex m_mtxSubscribe;  // the subscription, across request and wait
    AnswerWait<int32_t> m_syncWait;           // keyed by the API session id being resumed
    std::atomic<uint64_t> m_nSyncSession{0};  // the session being resumed; 0 when none
    std::atomic<bool> m_bSyncEnded{false};
    std::atomic<int64_t> m_nSyncPageMs{0};    // steady time of the last replayed page
    std::atomic<int32_t> m_nStartSeqNo{0};

};

}  // namespace API
}  // namespace OXA
