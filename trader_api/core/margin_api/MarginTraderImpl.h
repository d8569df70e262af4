// The margin (credit) back-end, business type 2: one object serves every margin fund account
// of every node. On the shared skeleton (BusinessBackend.h) it registers an account for pushes,
// packs its login to the margin service (0x203) and reads the answer (0x204), asks for the
// synchronisation passes (0x21100 / 0x21101) and the subscription (0x205, answered by the package
// flow 0x206) that resume missed pushes, and hooks the margin request table into the shared
// request path, where the family of a query says how it is gated.
//
// Query answers find their session through the back-end's AnswerSessions (sessions of several
// nodes may share a server session number); every query is noted there before its send. An init
// answer ends only the login attempt whose request it answers (LoginAnswer.h); a
// synchronisation answer or a flow's end counts only for the pass or subscription in flight,
// known by the request id of its frame and the session number (and account) it echoes.
#pragma once

#include <cstdint>

#include "api_common/AnswerSessions.h"
#include "api_common/BusinessBackend.h"
#include "api_common/PushResumption.h"
#include "core/margin_api/MarginRequestPack.h"
#include "core/margin_api/MarginTradeDriver.h"
#include "core/margin_api/MarginWire.h"

namespace OXA {
namespace API {

namespace MARGIN {

// One of the four rate items of the init answer.
struct CreditSpeedItem {
    uint8_t ctrl_type = 0;  // not read
    uint16_t interval_ms = 0;
    uint32_t max_count = 0;
};

// The record of the init answer 0x204, read in the sender's byte order.
struct CreditInitRsp {
    uint64_t fund_account = 0;
    uint32_t fund_index = 0;
    uint64_t session_no = 0;
    uint16_t unread_20 = 0;
    uint32_t order_no_index = 0;
    CreditSpeedItem speed[4];
    uint32_t trading_day = 0;
    uint32_t node_id = 0;
};

// Reads the kInitRspSize-byte record at rec (the caller has checked the bytes are there).
void ReadInitRsp(const char* rec, bool byte_order, CreditInitRsp* out) noexcept;

// The session's entry in the node's row of session numbers.
constexpr uint64_t SessionNoEntry(uint64_t session_no) { return (session_no - kSessionNoBase) & 0xFFFFF; }

}  // namespace MARGIN

class MarginTraderImpl : public CBusinessBackend {
public:
    MarginTraderImpl();
    ~MarginTraderImpl() override;

    // The margin requests (MarginRequests.cpp). Order-path operations return the new order id
    // or 0; queries return 0 when sent, the refusal's code (-1 for a null record and for every
    // refusal of an extended query) or the send's code.
    OXA_TRADER_OPERATIONS(OXA_OP_OFFERED_BY_MARGIN)
    // What margin does not offer logs and records 230113 and returns it, or 0 where the
    // operation returns an id and for Reserved4; InsertExecuteOrder keeps the base's 6077 and
    // QueryOptionCombinedExecPosition answers 0 without a record.
    op_answer::Answer NotOfferedAnswer(OpId op, const op_answer::Answer& row) const override;

    // For the driver's handlers (receive thread). OnInit takes the init answer's record and
    // error record (either may be null), the request id of its frame and the one its head echoes.
    void OnInit(const MARGIN::CreditInitRsp* rsp, const OXAErrorInfo* error, int frame_id, uint64_t echoed_request);
    // The session of an answer from the server's session number on node_id; 0 when none (a
    // node above 255, an empty entry, or an entry that holds another session number).
    static uint64_t GetApiSessionIdByNo(uint32_t node_id, uint64_t session_no);

    int SendSyncPushReq() override;
    int ReqSubscribeMsg() override;

protected:
    void PackLogin(const ClientPtr& client, uint64_t fund_account, LoginFrame* frame) override;
    void LoginSent(int rc) override;
    void LoginRefused(const LoginOutcome& answer) override;

private:
    // The base's request path with the margin hooks. id_slot: where the application's record
    // takes the new id (its first 8 bytes), or null.
    uint64_t SendOrderLike(MARGIN::PackRequest& req, uint64_t session_id, void* id_slot = nullptr);
    int SendQuery(MARGIN::PackRequest& req, uint64_t session_id, int request_id);
    // A resumption request of the last login's session (211004 without its record): its Size
    // bytes written by fill(writer, record), then expect(frame id, record) notes it before the
    // send to the gateway.
    template <std::size_t Size, typename Fill, typename Expect>
    int SendResumption(uint32_t msg_id, Fill fill, Expect expect);
};

}  // namespace API
}  // namespace OXA
