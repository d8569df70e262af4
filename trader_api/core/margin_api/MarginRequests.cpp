// The margin requests: each checks its record, passes the session gate where its family has
// one, is packed by the request table and goes out on its path (the order path to the order
// server, queries to the gateway). What an order says is the gateway's to judge.
#include <spdlog/spdlog.h>

#include <cstring>

#include "api/SessionTables.h"
#include "api_common/RequestGate.h"
#include "core/margin_api/MarginTraderImpl.h"

namespace OXA {
namespace API {

using namespace MARGIN;

namespace {

// The code a refused gate recorded: the session's record is gone, or its rate is spent.
int GateRefusal(uint64_t session_id) {
    return _gArrSessionInfo.Get(session_id) == nullptr ? kErrSessionInvalid : kErrOverSpeed;
}

// These look the session up before any gate and return a missing one's 211004 without
// recording it; the code they return says it.
bool ReturnsMissingSessionUnrecorded(const PackInfo& pack, PackOp op) {
    return pack.family == PackFamily::Ungated || op == PackOp::QueryPosition;
}

// The margin hooks of the base's request path: the request table packs; the family says how a
// query is gated and what its refusal returns; the table names each operation's lines.
class MarginRequest {
public:
    static constexpr std::size_t kMaxLength = kPackMaxLength;

    MarginRequest(MarginTraderImpl& api, PackRequest& req, void* id_slot = nullptr)
        : m_api(api), m_req(req), m_pack(PackInfoOf(req.op)), m_idSlot(id_slot) {}

    // Order-like requests.
    // The record the stamp reads and writes: fetched ahead for a thread that sends it for this one.
    static constexpr std::size_t kRecordBytes = sizeof(PackRequest);
    const void* Record() const { return &m_req; }
    const char* Name() const { return m_pack->name; }
    // InsertOrder holds the order flag from its id to the end of its send.
    bool Sequenced() const { return m_req.op == PackOp::InsertOrder; }
    bool Check(const tagSessionInfo& info) {
        m_session = MakePackSession(info, m_api.GetClientId());
        return true;
    }
    bool Pack(char* body, std::size_t cap, PackedFrame* out) {
        return Taken(PackMarginRequest(m_req, m_session, body, cap), out);
    }
    bool Stamp(uint64_t id, bool again, char* body, std::size_t cap, PackedFrame* out) {
        m_req.new_id = id;
        // the record goes out with its new id, which stays there also when the send fails
        if (m_idSlot != nullptr) std::memcpy(m_idSlot, &id, sizeof id);
        if (again) return Taken(PackMarginRequest(m_req, m_session, body, cap), out);
        return Taken(StampMarginRequest(m_req, m_session, body, cap), out);
    }
    void NotSent() const {
        if (m_pack->send_error_log != nullptr) spdlog::error("{}", m_pack->send_error_log);
    }

    // Queries.
    tagSessionInfo* Gate(uint64_t session_id) {
        tagSessionInfo* info = nullptr;
        if (ReturnsMissingSessionUnrecorded(*m_pack, m_req.op)) {
            info = _gArrSessionInfo.Get(session_id);
            if (info == nullptr) {
                spdlog::error("[session_id:{}] _gArrSessionInfo is nullptr", session_id);
                m_refusal = kErrSessionInvalid;
                return nullptr;
            }
        }
        if (m_pack->family == PackFamily::Ungated) return info;
        info = m_api.CheckRequest(session_id, 1);
        if (info != nullptr) return info;
        // a refused query never reads as sent: its code, or -1 for an extended query
        m_refusal = GateRefusal(session_id);
        if (m_pack->family == PackFamily::Extended) {
            spdlog::error(m_refusal == kErrOverSpeed ? "{} api over speed." : "{} session_id invalid", m_pack->name);
            m_refusal = -1;
        }
        return nullptr;
    }
    int Refused() const { return m_refusal; }
    bool Pack(const tagSessionInfo& info, char* body, std::size_t cap, PackedFrame* out) {
        return Taken(PackMarginRequest(m_req, MakePackSession(info, m_api.GetClientId()), body, cap), out);
    }
    void Sent(int rc) const {
        if (rc != 0) NotSent();
    }

private:
    bool Taken(const PackResult& r, PackedFrame* out) {
        if (!r.ok()) {
            m_api.SetLastError(kErrBadParameter);
            return false;
        }
        *out = PackedFrame{r.msg_id, static_cast<int>(r.length)};
        return true;
    }

    MarginTraderImpl& m_api;
    PackRequest& m_req;
    const PackInfo* m_pack;
    void* m_idSlot;
    PackSession m_session;
    int m_refusal = -1;
};

}  // namespace

uint64_t MarginTraderImpl::SendOrderLike(PackRequest& req, uint64_t session_id, void* id_slot) {
    const PackInfo* pack = PackInfoOf(req.op);
    if (!HasRequiredRecord(req)) {
        if (pack->missing_log != nullptr) spdlog::error(pack->missing_log, pack->name);
        SetLastError(kErrBadParameter);
        return 0;
    }
    MarginRequest request(*this, req, id_slot);
    return OrderPath(request, session_id);
}

int MarginTraderImpl::SendQuery(PackRequest& req, uint64_t session_id, int request_id) {
    const PackInfo* pack = PackInfoOf(req.op);
    if (pack->family == PackFamily::Extended) spdlog::debug("{} {} {}", kPackSource, __LINE__, pack->name);
    if (!HasRequiredRecord(req)) {
        if (pack->missing_log != nullptr) spdlog::error(pack->missing_log, pack->name);
        SetLastError(kErrBadParameter);
        return -1;
    }
    req.request_id = request_id;
    MarginRequest request(*this, req);
    return QueryPath(request, session_id, request_id);
}

// ---------------------------------------------------------------------------------------
// Order path

uint64_t MarginTraderImpl::InsertOrder(const OrderInsertInfo* order, uint64_t session_id) {
    OXA_PACKED_REQUEST(InsertOrder, req.order = order, SendOrderLike(req, session_id));
}

OXA_CANCEL_ORDER(MarginTraderImpl)

// These three hand their new id back in the first 8 bytes of the application's record, which
// then goes out as it stands; the id stays there also when the send fails.
uint64_t MarginTraderImpl::FundTransfer(FundTransferInfo* fund_transfer, uint64_t session_id) {
    OXA_PACKED_REQUEST(FundTransfer, req.transfer = fund_transfer, SendOrderLike(req, session_id, fund_transfer));
}

uint64_t MarginTraderImpl::CreditCashRepay(uint64_t session_id, double amount) {
    if (!RepayAmountValid(amount)) {
        spdlog::error("[{}] amount {} is not a positive whole number of hundredths", "CreditCashRepay", amount);
        SetLastError(kErrRepayPrecision);
        return 0;
    }
    OXA_PACKED_REQUEST(CreditCashRepay, req.amount = amount, SendOrderLike(req, session_id));
}

uint64_t MarginTraderImpl::CreditCashRepaySpecifiedDebt(CashRepaySpecifiedDebtInfo* cash_repay, uint64_t session_id) {
    OXA_PACKED_REQUEST(CreditCashRepaySpecifiedDebt, req.repay_debt = cash_repay,
                       SendOrderLike(req, session_id, cash_repay));
}

uint64_t MarginTraderImpl::CreditRequest(CreditRequestParam* request, uint64_t session_id) {
    OXA_PACKED_REQUEST(CreditRequest, req.credit = request, SendOrderLike(req, session_id, request));
}

// ---------------------------------------------------------------------------------------
// Queries

OXA_QUERY_BY_ORDER_ID(MarginTraderImpl, QueryOrderByOXAID, QueryOrderByOXAID, kErrOrderOfOtherSession)
OXA_QUERY_BY_ORDER_ID(MarginTraderImpl, QueryTradesByOXAID, QueryTradesByOXAID, kErrOrderOfOtherSession)
OXA_QUERY_FUND_TRANSFER(MarginTraderImpl, kErrOrderOfOtherSession)

int MarginTraderImpl::QueryPosition(const char* ticker, uint64_t session_id, int request_id, int) {
    OXA_PACKED_QUERY(QueryPosition, req.ticker = ticker);  // the market is not sent
}
int MarginTraderImpl::QueryOtherServerFund(const OtherServerFundQueryParam*, uint64_t session_id, int request_id) {
    OXA_PACKED_QUERY(QueryOtherServerFund, (void)0);  // the parameter is not read
}

// The plain queries (2 in the margin column of the operation list).
#define OXA_MARGIN_PLAIN(R, Name, Params, Args, answer, offered) \
    OXA_PLAIN_QUERY_OF(MARGIN, MarginTraderImpl, R, Name, Params, Args, offered)
OXA_TRADER_OPERATIONS(OXA_MARGIN_PLAIN)
#undef OXA_MARGIN_PLAIN

// ---------------------------------------------------------------------------------------
// Not offered by the margin business

op_answer::Answer MarginTraderImpl::NotOfferedAnswer(OpId op, const op_answer::Answer& row) const {
    switch (op) {
        case OpId::InsertExecuteOrder:
            return row;
        case OpId::QueryOptionCombinedExecPosition:
            return op_answer::kQuiet;
        case OpId::Reserved4:
        case OpId::InsertOptionCombinedOrder:
            return {kErrNotOfferedMargin, 0, row.no_backend};
        default:
            return {kErrNotOfferedMargin, kErrNotOfferedMargin, row.no_backend};
    }
}

}  // namespace API
}  // namespace OXA
