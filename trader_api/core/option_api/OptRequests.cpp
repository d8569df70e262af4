// The option requests: each passes the session gate, is packed by the request table and goes
// out on its path (orders to the order server, queries to the gateway). Nothing checks an
// order's values: the gateway judges them.
#include <spdlog/spdlog.h>

#include <cstring>

#include "api/SessionTables.h"
#include "api_common/RequestGate.h"
#include "core/option_api/OptTradeDriver.h"
#include "core/option_api/OptionTraderImpl.h"

namespace OXA {
namespace API {

using namespace OPT;

namespace {

// The option hooks of the base's request path: the request table checks and packs (a refusal
// records the code the table gives); a business type an operation does not serve is refused
// once its id is taken; each operation keeps its own lines.
class OptionRequest {
public:
    static constexpr std::size_t kMaxLength = kPackMaxLength;

    OptionRequest(OptionTraderImpl& api, PackRequest& req, int refused_business = -1)
        : m_api(api), m_req(req), m_pack(PackInfoOf(req.op)), m_refusedBusiness(refused_business) {}

    // Order-like requests.
    // The record the stamp reads and writes: fetched ahead for a thread that sends it for this one.
    static constexpr std::size_t kRecordBytes = sizeof(PackRequest);
    const void* Record() const { return &m_req; }
    const char* Name() const { return m_pack->name; }
    // InsertOrder (an order or a lock) holds the order flag from its id to the end of its send.
    bool Sequenced() const { return m_req.op == PackOp::InsertOrder || m_req.op == PackOp::LockOrder; }
    bool Check(const tagSessionInfo& info) {
        const PackResult check = PackCheckOptRequest(m_req);
        if (!check.ok()) {
            m_api.SetLastError(check.error_code);
            return false;
        }
        m_session = MakePackSession(info);
        return true;
    }
    // checked by Check already: packed without checking again
    bool Pack(char* body, std::size_t cap, PackedFrame* out) {
        if (m_refusedBusiness >= 0) return true;  // refused once its id is taken
        return Taken(PackCheckedOptRequest(m_req, m_session, body, cap), out);
    }
    bool Stamp(uint64_t id, bool again, char* body, std::size_t cap, PackedFrame* out) {
        if (m_refusedBusiness >= 0) {
            // the id taken is lost, as for a failed send: the next request takes the following one
            spdlog::error("not support business_type[{}]", m_refusedBusiness);
            m_api.SetLastError(kErrNotOfferedMargin);
            return false;
        }
        m_req.new_id = id;
        const PackResult packed = again ? PackCheckedOptRequest(m_req, m_session, body, cap)
                                        : StampOptRequest(m_req, m_session, body, cap);
        if (!Taken(packed, out)) return false;
        if (m_req.op == PackOp::FundTransfer) {
            spdlog::debug("FundTransfer:   session_no           :{}", m_session.session_no);
            spdlog::debug("                dest_fund_id         :{}", m_session.fund_account);
            spdlog::debug("                serial_id            :{}", id);
            const double amount = m_req.transfer->amount;  // a copy: the record is packed
            spdlog::debug("                amt                  :{}", amount);
            spdlog::debug("                side                 :{}", static_cast<int>(body[40]));
        }
        return true;
    }
    void NotSent() const {
        switch (m_req.op) {
            case PackOp::CancelOrder: spdlog::error("option cancel order SendToServer failed"); break;
            case PackOp::CombOrder: spdlog::error("InsertOptionCombinedOrder SendToServer Failed"); break;
            case PackOp::FundTransfer: spdlog::error("fundtransfer request SendToServer error!"); break;
            default: break;  // the orders and exercises write no line of their own
        }
    }

    // Queries.
    tagSessionInfo* Gate(uint64_t session_id) { return m_api.CheckRequest(session_id, m_pack->ctrl_type); }
    int Refused() const { return -1; }
    bool Pack(const tagSessionInfo& info, char* body, std::size_t cap, PackedFrame* out) {
        if (!Taken(PackOptRequest(m_req, MakePackSession(info), body, cap), out)) return false;
        spdlog::debug("{}: session_no :{} request_id :{} msg_id :0x{:x}", m_pack->name, info.nSessionID,
                      m_req.request_id, out->msg_id);
        return true;
    }
    void Sent(int) const {}

private:
    bool Taken(const PackResult& r, PackedFrame* out) {
        if (!r.ok()) {
            m_api.SetLastError(r.error_code);
            return false;
        }
        *out = PackedFrame{r.msg_id, static_cast<int>(r.length)};
        return true;
    }

    OptionTraderImpl& m_api;
    PackRequest& m_req;
    const PackInfo* m_pack;
    int m_refusedBusiness;
    PackSession m_session;
};

}  // namespace

uint64_t OptionTraderImpl::SendOrderLike(PackRequest& req, uint64_t session_id, int refused_business) {
    OptionRequest request(*this, req, refused_business);
    return OrderPath(request, session_id);
}

template <typename Order, typename Holder>
uint64_t OptionTraderImpl::SendTypedOrder(const Order* Holder::*field, const Order* order, const TypedOps& ops,
                                          uint64_t session_id) {
    PackRequest req;
    req.*field = order;
    req.op = ops.plain;
    // a null record goes as the plain operation: the packer's check refuses it after the gate
    if (order == nullptr || order->business_type == ops.plain_type) return SendOrderLike(req, session_id);
    if (order->business_type == ops.variant_type) {
        req.op = ops.variant;
        return SendOrderLike(req, session_id);
    }
    return SendOrderLike(req, session_id, order->business_type);
}

int OptionTraderImpl::SendQuery(PackRequest& req, uint64_t session_id, int request_id) {
    req.request_id = request_id;
    OptionRequest request(*this, req);
    return QueryPath(request, session_id, request_id);
}

uint64_t OptionTraderImpl::QueryInFlight(uint64_t session_id, uint32_t msg_id, int request_id) {
    // a query asked again under the same request id pages on its own, beside one still paging
    const uint32_t answer = AnswerOfQuery(msg_id);
    const PageContinuation::Key key{session_id, answer, static_cast<uint64_t>(static_cast<int64_t>(request_id))};
    const uint64_t ticket = answer != 0 ? Continuations().Start(key) : 0;
    CBusinessBackend::QueryInFlight(session_id, msg_id, request_id);
    return ticket;
}

void OptionTraderImpl::QueryNotSent(uint64_t session_id, uint32_t msg_id, int request_id, uint64_t note) {
    CBusinessBackend::QueryNotSent(session_id, msg_id, request_id, note);
    const uint32_t answer = AnswerOfQuery(msg_id);
    if (answer != 0)
        Continuations().Drop({session_id, answer, static_cast<uint64_t>(static_cast<int64_t>(request_id))}, note);
}

// ---------------------------------------------------------------------------------------
// Orders

uint64_t OptionTraderImpl::InsertOrder(const OrderInsertInfo* order, uint64_t session_id) {
    return SendTypedOrder(&PackRequest::order, order,
                          {OXA_BUSINESS_TYPE_OPTION, PackOp::InsertOrder, OXA_BUSINESS_TYPE_OPTION_LOCK, PackOp::LockOrder},
                          session_id);
}

OXA_CANCEL_ORDER(OptionTraderImpl)

uint64_t OptionTraderImpl::InsertExecuteOrder(const ExecuteOrderInsertInfo* order, uint64_t session_id) {
    return SendTypedOrder(&PackRequest::execute, order,
                          {OXA_BUSINESS_TYPE_EXECUTE, PackOp::ExecuteOrder, OXA_BUSINESS_TYPE_EXECUTE_COMBINE,
                           PackOp::CombinedExecuteOrder},
                          session_id);
}

uint64_t OptionTraderImpl::InsertOptionCombinedOrder(const OptionCombinedOrderInsertInfo* order,
                                                     uint64_t session_id) {
    OXA_PACKED_REQUEST(CombOrder, req.comb = order, SendOrderLike(req, session_id));
}

uint64_t OptionTraderImpl::FundTransfer(FundTransferInfo* fund_transfer, uint64_t session_id) {
    if (fund_transfer == nullptr) {
        spdlog::error("fund_transfer == nullptr !");
        return 0;
    }
    OXA_PACKED_REQUEST(FundTransfer, req.transfer = fund_transfer, SendOrderLike(req, session_id));
}

// ---------------------------------------------------------------------------------------
// Queries

OXA_QUERY_BY_ORDER_ID(OptionTraderImpl, QueryOrderByOXAID, QueryOrderByOXAID, -1)
OXA_QUERY_BY_ORDER_ID(OptionTraderImpl, QueryTradesByOXAID, QueryTradesByOXAID, -1)
OXA_QUERY_BY_ORDER_ID(OptionTraderImpl, QueryOptionCombinedOrderByOXAID, QueryCombOrderByOXAID, -1)
OXA_QUERY_BY_ORDER_ID(OptionTraderImpl, QueryOptionCombinedTradesByOXAID, QueryCombTradesByOXAID, -1)
OXA_QUERY_FUND_TRANSFER(OptionTraderImpl, -1)
OXA_TRACED_QUERY(OptionTraderImpl, QueryTrades, TradeQueryParam, QueryTrades, trade_query, "query_param->ticker == nullptr")
OXA_TRACED_QUERY(OptionTraderImpl, QueryOptionCombinedOrders, OptCombOrderQueryParam, QueryCombOrders, comb_query,
                 "query_param->comb_num == nullptr")
OXA_TRACED_QUERY(OptionTraderImpl, QueryOptionCombinedTrades, OptCombOrderQueryParam, QueryCombTrades, comb_query,
                 "query_param->comb_num == nullptr")

int OptionTraderImpl::QueryOrders(const OrderQueryParam* q, uint64_t session_id, int request_id) {
    if (q == nullptr || q->ticker[0] == '\0') spdlog::trace("query_param->ticker == nullptr");
    OXA_PACKED_QUERY(QueryOrders, req.order_query = q);
}
int OptionTraderImpl::QueryPosition(const char* ticker, uint64_t session_id, int request_id, int market) {
    if (ticker == nullptr) spdlog::trace("ticker == nullptr");
    OXA_PACKED_QUERY(QueryPosition, (req.ticker = ticker, req.market = market));
}
int OptionTraderImpl::QueryOptionCombinedUnfinishedOrders(uint64_t session_id, int request_id) {
    OXA_PACKED_QUERY(QueryCombUnfinishedOrders, (void)0);
}
int OptionTraderImpl::QueryOptionCombinedPosition(const OptCombPositionQueryParam* q, uint64_t session_id,
                                                  int request_id) {
    OXA_PACKED_QUERY(QueryCombPosition, req.comb_position = q);
}
int OptionTraderImpl::QueryOptionCombinedStrategyInfo(uint64_t session_id, int request_id) {
    OXA_PACKED_QUERY(QueryCombStrategyInfo, (void)0);
}
int OptionTraderImpl::QueryOptionCombinedExecPosition(const OptCombExecPositionQueryParam* q, uint64_t session_id,
                                                      int request_id) {
    OXA_PACKED_QUERY(QueryCombExecPosition, req.comb_exec = q);
}

// The plain queries (2 in the option column of the operation list).
#define OXA_OPTION_PLAIN(R, Name, Params, Args, answer, offered) \
    OXA_PLAIN_QUERY_OF(OPTION, OptionTraderImpl, R, Name, Params, Args, offered)
OXA_TRADER_OPERATIONS(OXA_OPTION_PLAIN)
#undef OXA_OPTION_PLAIN

}  // namespace API
}  // namespace OXA
