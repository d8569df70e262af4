// The parts of a business's request packer that every business declares alike: the head of a
// table row, the session's values, the request members, the result and the record a row
// requires. A business derives its own types from these and adds only what is its own, so a
// caller reads `info->length`, `req.order` or `result.ok()` the same way in every business.
#pragma once

#include <oxa_api/OXAApiStruct.h>

#include <cstdint>

namespace OXA {
namespace API {
namespace REQPACK {

// The account queries spot and option both offer, in the order both operation enumerations
// keep them (each business's table rows and golden bytes follow that order). A business lists
// them in its enumeration as OXA_REQPACK_ACCOUNT_QUERIES(OXA_REQPACK_ENUMERATOR).
#define OXA_REQPACK_ACCOUNT_QUERIES(X)                                                             \
    X(QueryOrderByOXAID) X(QueryOrders) X(QueryUnfinishedOrders) X(QueryOrdersByPage)              \
    X(QueryTradesByOXAID) X(QueryTrades) X(QueryTradesByPage) X(QueryPosition) X(QueryPositionByPage) \
    X(QueryAsset) X(QueryFund) X(QueryFundTransfer)
#define OXA_REQPACK_ENUMERATOR(name) name,

// Order path: SendToServer, a request sequence of the back-end's as frame request id, CtrlType 0.
// Query path: SendToGatewayServer, the application's request id, CtrlType 1.
enum class PackPath : uint8_t { Order, Query };

// What every row tells of its request before it is packed (TableSound and PackedRow read it).
template <typename Op>
struct RowInfo {
    Op op;
    const char* name;  // the operation's name, for log lines
    uint32_t msg_id;
    uint32_t length;  // the body's fixed length
};

// The session's values every business's bodies carry. Index is the business's width of the
// fund index.
template <typename Index>
struct SessionValues {
    uint64_t session_no = 0;     // the server's session number (nSessionID)
    uint64_t fund_account = 0;   // nFundAcc
    Index fund_index = 0;        // nFundAccIndex
    uint16_t protocol_type = 0;  // nprotocol_type: 1 TCP, 2 bus

    // From the session record (tagSessionInfo).
    template <typename Info>
    void ReadFrom(const Info& info) noexcept {
        session_no = info.nSessionID;
        fund_account = info.nFundAcc;
        fund_index = info.nFundAccIndex;
        protocol_type = static_cast<uint16_t>(info.nprotocol_type);
    }
};

// The request members every business reads. Only the members the operation reads are looked
// at; which records an operation requires is the business's table's to say.
template <typename Op>
struct RequestRecords {
    Op op = Op::Count;
    const OrderInsertInfo* order = nullptr;                  // InsertOrder
    const FundTransferInfo* transfer = nullptr;              // FundTransfer
    const OrderQueryParam* order_query = nullptr;            // QueryOrders
    const TradeQueryParam* trade_query = nullptr;            // QueryTrades
    const PageQueryParam* page = nullptr;                    // the by-page queries
    const FundTransferQueryParam* transfer_query = nullptr;  // QueryFundTransfer
    const char* ticker = nullptr;  // QueryPosition's ticker (null: all), NUL-terminated
    uint64_t new_id = 0;           // order-like operations: the new id from NextOrderId
    uint64_t target_id = 0;        // CancelOrder and the by-id queries: the id named
    int32_t request_id = 0;        // queries: the application's request id
};

// A packed request or a refusal; Status names Packed and UnknownOperation.
template <typename Status>
struct Result {
    Status status = Status::UnknownOperation;
    uint32_t msg_id = 0;  // set when packed
    uint32_t length = 0;  // bytes written, set when packed
    bool ok() const noexcept { return status == Status::Packed; }
};

// A row's required record: how a request shows it carries it (null: the row requires none),
// and the line a request without it logs (null: the back-end logs it).
template <typename Req>
using NeedFn = bool (*)(const Req&) noexcept;

template <auto Member, typename Req>
bool Given(const Req& req) noexcept {
    return req.*Member != nullptr;
}

template <typename Req>
struct Need {
    NeedFn<Req> given;
    const char* missing_log;
};

// The records the businesses require alike, with their lines; a business derives its own
// from it, so its rows name every record as Records::kName.
template <typename Req>
struct Records {
    static constexpr Need<Req> kNone{nullptr, nullptr};
    static constexpr Need<Req> kOrder{Given<&Req::order, Req>, "OrderInsertInfo == nullptr !"};
    static constexpr Need<Req> kTransfer{Given<&Req::transfer, Req>, "fund_transfer == nullptr !"};
    static constexpr Need<Req> kPage{Given<&Req::page, Req>, "page query param == nullptr !"};
};

// The head of every business's table row: what the row tells of its request, and the record
// the request must carry.
template <typename Info, typename Req>
struct RowHead {
    Info info;
    Need<Req> need;

    bool HasNeeded(const Req& req) const noexcept { return need.given == nullptr || need.given(req); }
};

}  // namespace REQPACK
}  // namespace API
}  // namespace OXA
