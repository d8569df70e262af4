// The spot requests: each passes the session gate, is packed by the request table and goes
// out on its path (orders to the order server, queries to the gateway).
#include <spdlog/spdlog.h>

#include <cstring>

#include "api_common/RequestGate.h"
#include "core/spot_api/SpotConvert.h"
#include "core/spot_api/SpotTraderImpl.h"
#include "infra/utility/SystemFunctions.h"

namespace OXA {
namespace API {

using namespace SPOT;

namespace {
constexpr const char* kSourcePath = "trader_api/core/spot_api/SpotTraderApi";

// The spot hooks of the base's request path: the request table checks and packs (a refusal
// records the code and text the table gives), each operation keeps its own log lines.
class SpotRequest {
public:
    static constexpr std::size_t kMaxLength = kPackMaxLength;

    SpotRequest(SpotTraderImpl& api, PackRequest& req, uint64_t session_id)
        : m_api(api), m_req(req), m_pack(PackInfoOf(req.op)), m_sessionId(session_id) {}

    // Order-like requests.
    // The record the stamp reads and writes: fetched ahead for a thread that sends it for this one.
    static constexpr std::size_t kRecordBytes = sizeof(PackRequest);
    const void* Record() const { return &m_req; }
    const char* Name() const { return m_pack->name; }
    // InsertOrder holds the order flag from its id to the end of its send.
    bool Sequenced() const { return m_req.op == PackOp::InsertOrder; }
    bool Check(const tagSessionInfo& info) {
        m_session = MakePackSession(info, m_sessionId, m_api.GetClientId());
        return Taken(PackCheckSpotRequest(m_req, m_session), nullptr);
    }
    // checked by Check already: packed without checking again
    bool Pack(char* body, std::size_t cap, PackedFrame* out) {
        if (m_req.op == PackOp::FundTransfer) m_req.time_hhmmss = GetLocalTimeHHMMSS();
        return Taken(PackCheckedSpotRequest(m_req, m_session, body, cap), out);
    }
    bool Stamp(uint64_t id, bool again, char* body, std::size_t cap, PackedFrame* out) {
        m_req.new_id = id;
        if (!again) return Taken(StampSpotRequest(m_req, m_session, body, cap), out);
        // a value the wire has no code for still goes out (as byte 0): its log line names the id
        const CodeTrace trace(m_pack->name, id);
        return Taken(PackCheckedSpotRequest(m_req, m_session, body, cap), out);
    }
    void NotSent() const {
        switch (m_req.op) {
            case PackOp::InsertOrder: spdlog::error("insert order SendToServer Failed"); break;
            case PackOp::CancelOrder: spdlog::error("cancel order SendToServer failed"); break;
            default: spdlog::error("fundtransfer request SendToServer error!"); break;
        }
    }

    // Queries.
    tagSessionInfo* Gate(uint64_t session_id) { return m_api.CheckRequest(session_id, m_pack->ctrl_type); }
    int Refused() const { return -1; }
    bool Pack(const tagSessionInfo& info, char* body, std::size_t cap, PackedFrame* out) {
        m_session = MakePackSession(info, m_sessionId, m_api.GetClientId());
        const CodeTrace trace(m_pack->name, 0);
        return Taken(PackSpotRequest(m_req, m_session, body, cap), out);
    }
    void Sent(int rc) const {
        if (m_pack->log_stem != nullptr) {
            if (rc == 0)
                spdlog::debug("{} request send success", m_pack->log_stem);
            else
                spdlog::error("{} request send error!", m_pack->log_stem);
            return;
        }
        if (rc <= 0) return;
        // the queries without a stem log only a failed send, in texts of their own
        switch (m_req.op) {
            case PackOp::QueryETFByPage: spdlog::error("query_etf_by_page request send error!"); break;
            case PackOp::QuerySecurityByPage: spdlog::error("query security by page request send error!"); break;
            case PackOp::QueryOtherServerFund:
                spdlog::error("[Query Other Server Fund] Request Send Error");
                m_api.SetLastError(kErrDataNotSent);
                break;
            default: break;
        }
    }

private:
    bool Taken(const PackResult& r, PackedFrame* out) {
        if (!r.ok()) {
            if (r.error_code != 0) m_api.SetLastError(r.error_code, r.error_text);
            return false;
        }
        if (out != nullptr) *out = PackedFrame{r.msg_id, static_cast<int>(r.length)};
        return true;
    }

    SpotTraderImpl& m_api;
    PackRequest& m_req;
    const PackInfo* m_pack;
    uint64_t m_sessionId;
    PackSession m_session;
};

}  // namespace

uint64_t SpotTraderImpl::SendOrderLike(PackRequest& req, uint64_t session_id) {
    SpotRequest request(*this, req, session_id);
    return OrderPath(request, session_id);
}

int SpotTraderImpl::SendQuery(PackRequest& req, uint64_t session_id, int request_id) {
    req.request_id = request_id;
    SpotRequest request(*this, req, session_id);
    return QueryPath(request, session_id, request_id);
}

uint64_t SpotTraderImpl::InsertOrder(const OrderInsertInfo* order, uint64_t session_id) {
    if (order == nullptr) {
        spdlog::error("OrderInsertInfo == nullptr !");
        SetLastError(kErrBadParameter);  // a failure the caller can read, not a stale last error
        return 0;
    }
    OXA_PACKED_REQUEST(InsertOrder, req.order = order, SendOrderLike(req, session_id));
}

OXA_CANCEL_ORDER(SpotTraderImpl)

uint64_t SpotTraderImpl::FundTransfer(FundTransferInfo* fund_transfer, uint64_t session_id) {
    spdlog::debug("\nFundTransfer session_id :{}", session_id);
    if (fund_transfer == nullptr) {
        spdlog::error("fund_transfer == nullptr !");
        SetLastError(kErrBadParameter);
        return 0;
    }
    OXA_PACKED_REQUEST(FundTransfer, req.transfer = fund_transfer, SendOrderLike(req, session_id));
}

OXA_QUERY_BY_ORDER_ID(SpotTraderImpl, QueryOrderByOXAID, QueryOrderByOXAID, -1)
OXA_QUERY_BY_ORDER_ID(SpotTraderImpl, QueryTradesByOXAID, QueryTradesByOXAID, -1)
OXA_TRACED_QUERY(SpotTraderImpl, QueryOrders, OrderQueryParam, QueryOrders, order_query, "query_param->ticker == nullptr")
OXA_TRACED_QUERY(SpotTraderImpl, QueryTrades, TradeQueryParam, QueryTrades, trade_query, "query_param->ticker == nullptr")
OXA_QUERY_FUND_TRANSFER(SpotTraderImpl, -1)
int SpotTraderImpl::QueryPosition(const char* ticker, uint64_t session_id, int request_id, int market) {
    OXA_PACKED_QUERY(QueryPosition, (req.ticker = ticker, req.market = market));
}
int SpotTraderImpl::QueryETFByPage(const PageQueryParam* q, uint64_t session_id, int request_id) {
    spdlog::debug("{} {} {}", kSourcePath, __LINE__, "QueryETFByPage");
    OXA_PACKED_QUERY(QueryETFByPage, req.page = q);
}
int SpotTraderImpl::QuerySecurityByPage(const PageQueryParam* q, uint64_t session_id, int request_id) {
    spdlog::debug("{} {} {}", kSourcePath, __LINE__, "QuerySecurityByPage");
    OXA_PACKED_QUERY(QuerySecurityByPage, req.page = q);
}

// The plain queries (2 in the spot column of the operation list).
#define OXA_SPOT_PLAIN(R, Name, Params, Args, answer, offered) \
    OXA_PLAIN_QUERY_OF(SPOT, SpotTraderImpl, R, Name, Params, Args, offered)
OXA_TRADER_OPERATIONS(OXA_SPOT_PLAIN)
#undef OXA_SPOT_PLAIN

// Not offered by spot; unlike the other not-offered queries these two answer 0.
op_answer::Answer SpotTraderImpl::NotOfferedAnswer(OpId op, const op_answer::Answer& row) const {
    if (op == OpId::Reserved4 || op == OpId::Reserved7) return {kErrNotOffered, 0, row.no_backend};
    return row;
}

}  // namespace API
}  // namespace OXA
