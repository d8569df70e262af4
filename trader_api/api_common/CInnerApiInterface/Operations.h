// The request operations of TraderApi, written once. Each row is
//   OP(result type, name, (parameters), (arguments), answer, (spot, margin, option))
// and generates the facade's forwarders (TraderImpl), the back-ends' base slots with their
// not-offered defaults (CInnerApiInterface), each back-end's declarations of the operations
// its business offers and the tests' recording stub. The last column says, per business, 0 not
// offered, 1 offered and written by the back-end, 2 offered as a plain query: one that only
// carries its argument to the business's request table, whose definition the back-end
// generates from the row (PlainQuery in BusinessBackend.h). The
// facade checks every row against TraderApi at compile time, so a row that drifts from the
// public header, or an operation missing from the list, does not build; a back-end that
// lacks the definition of an operation its column offers does not link.
//
// The answer column names what an operation answers where nobody serves it:
//            not offered by the back-end          no back-end on the session's node
//   kId      records 6077, returns 0               returns 0 (1004 recorded)
//   kCode    records 6077, returns 6077            returns 1004 (recorded)
//   kHkCode  records 230113, returns 230113        returns 1004 (recorded)
//   kQuiet   records nothing, returns 0            returns 0 (1004 recorded)
// A back-end overrides what its business offers, and may answer "not offered" its own way
// (CInnerApiInterface::NotOfferedAnswer).
#pragma once

#include <oxa_api/OXAApiStruct.h>

#include <cstdint>

#include "api/ErrorCodes.h"

namespace OXA {
namespace API {
namespace op_answer {

struct Answer {
    int recorded;    // code recorded when not offered; 0: nothing is recorded
    int result;      // returned when not offered
    int no_backend;  // returned when the session's node has no back-end
};

constexpr Answer kId{kErrNotOffered, 0, 0};
constexpr Answer kCode{kErrNotOffered, kErrNotOffered, kErrSessionNotRegistered};
constexpr Answer kHkCode{kErrNotOfferedMargin, kErrNotOfferedMargin, kErrSessionNotRegistered};
constexpr Answer kQuiet{0, 0, 0};

}  // namespace op_answer

// Opens a row's parenthesised argument list inside another call: f(x, OXA_OP_ARGS args).
#define OXA_OP_ARGS(...) __VA_ARGS__

// clang-format off
#define OXA_TRADER_OPERATIONS(OP) \
    OP(int, Reserved3, (uint64_t session_id), (session_id), kQuiet, (0, 0, 0)) \
    OP(uint64_t, InsertOrder, (const OrderInsertInfo* order, uint64_t session_id), (order, session_id), \
       kId, (1, 1, 1)) \
    OP(uint64_t, CancelOrder, (uint64_t order_oxa_id, uint64_t session_id), (order_oxa_id, session_id), \
       kId, (1, 1, 1)) \
    OP(int, QueryOrderByOXAID, (uint64_t order_oxa_id, uint64_t session_id, int request_id), \
       (order_oxa_id, session_id, request_id), kCode, (1, 1, 1)) \
    OP(int, QueryOrders, (const OrderQueryParam* query_param, uint64_t session_id, int request_id), \
       (query_param, session_id, request_id), kCode, (1, 2, 1)) \
    OP(int, QueryUnfinishedOrders, (uint64_t session_id, int request_id), (session_id, request_id), kCode, (2, 2, 2)) \
    OP(int, QueryOrdersByPage, (const PageQueryParam* query_param, uint64_t session_id, int request_id), \
       (query_param, session_id, request_id), kCode, (2, 2, 2)) \
    OP(int, QueryTradesByOXAID, (uint64_t order_oxa_id, uint64_t session_id, int request_id), \
       (order_oxa_id, session_id, request_id), kCode, (1, 1, 1)) \
    OP(int, QueryTrades, (const TradeQueryParam* query_param, uint64_t session_id, int request_id), \
       (query_param, session_id, request_id), kCode, (1, 2, 1)) \
    OP(int, QueryTradesByPage, (const PageQueryParam* query_param, uint64_t session_id, int request_id), \
       (query_param, session_id, request_id), kCode, (2, 2, 2)) \
    OP(int, QueryPosition, (const char* ticker, uint64_t session_id, int request_id, int market), \
       (ticker, session_id, request_id, market), kCode, (1, 1, 1)) \
    OP(int, QueryPositionByPage, (const PageQueryParam* query_param, uint64_t session_id, int request_id), \
       (query_param, session_id, request_id), kCode, (2, 2, 2)) \
    OP(int, QueryAsset, (uint64_t session_id, int request_id), (session_id, request_id), kCode, (2, 2, 2)) \
    OP(int, QueryFund, (uint64_t session_id, int request_id), (session_id, request_id), kCode, (2, 2, 2)) \
    OP(uint64_t, FundTransfer, (FundTransferInfo* fund_transfer, uint64_t session_id), \
       (fund_transfer, session_id), kId, (1, 1, 1)) \
    OP(int, QueryFundTransfer, (const FundTransferQueryParam* query_param, uint64_t session_id, int request_id), \
       (query_param, session_id, request_id), kCode, (1, 1, 1)) \
    OP(int, QueryOtherServerFund, (const OtherServerFundQueryParam* query_param, uint64_t session_id, int request_id), \
       (query_param, session_id, request_id), kCode, (2, 1, 0)) \
    OP(int, QueryETFBaseInfo, (const ETFQueryParam* query_param, uint64_t session_id, int request_id), \
       (query_param, session_id, request_id), kCode, (2, 0, 0)) \
    OP(int, QueryETFTickerBasket, (const ETFQueryParam* query_param, uint64_t session_id, int request_id), \
       (query_param, session_id, request_id), kCode, (2, 0, 0)) \
    OP(int, QueryIPOInfoList, (uint64_t session_id, int request_id), (session_id, request_id), kCode, (2, 2, 0)) \
    OP(int, QueryIPOQuotaInfo, (uint64_t session_id, int request_id), (session_id, request_id), kCode, (2, 2, 0)) \
    OP(int, QueryOptionAuctionInfo, (const OptionAuctionInfoQueryParam* query_param, uint64_t session_id, int request_id), \
       (query_param, session_id, request_id), kCode, (0, 0, 2)) \
    OP(uint64_t, CreditCashRepay, (uint64_t session_id, double amount), (session_id, amount), kId, (0, 1, 0)) \
    OP(uint64_t, CreditCashRepaySpecifiedDebt, (CashRepaySpecifiedDebtInfo* cash_repay, uint64_t session_id), \
       (cash_repay, session_id), kId, (0, 1, 0)) \
    OP(int, Reserved4, (uint64_t value1, uint64_t value2, uint64_t session_id), \
       (value1, value2, session_id), kCode, (0, 0, 0)) \
    OP(int, QueryCreditInfo1, (uint64_t session_id, int request_id), (session_id, request_id), kCode, (0, 2, 0)) \
    OP(int, QueryCreditInfo2, (uint64_t session_id, int request_id), (session_id, request_id), kCode, (0, 2, 0)) \
    OP(int, QueryCreditInfo3, (uint64_t session_id, int request_id), (session_id, request_id), kCode, (0, 2, 0)) \
    OP(int, QueryCreditInfo4, (const PageQueryParam* query_param, uint64_t session_id, int request_id), \
       (query_param, session_id, request_id), kCode, (0, 2, 0)) \
    OP(int, QueryCreditInfo5, (const TickerQueryParam* query_param, uint64_t session_id, int request_id), \
       (query_param, session_id, request_id), kCode, (0, 2, 0)) \
    OP(int, QueryCreditInfo6, (uint64_t session_id, int request_id), (session_id, request_id), kCode, (0, 2, 0)) \
    OP(int, QueryCreditInfo7, (const TickerQueryParam* query_param, uint64_t session_id, int request_id), \
       (query_param, session_id, request_id), kCode, (0, 2, 0)) \
    OP(int, QueryCreditInfo8, (const PageQueryParam* query_param, uint64_t session_id, int request_id), \
       (query_param, session_id, request_id), kCode, (0, 2, 0)) \
    OP(int, Reserved5, (void* param, uint64_t session_id, int request_id), \
       (param, session_id, request_id), kCode, (0, 0, 0)) \
    OP(int, Reserved6, (void* param, uint64_t session_id, int request_id), \
       (param, session_id, request_id), kCode, (0, 0, 0)) \
    OP(int, Reserved7, (void* param, uint64_t session_id), (param, session_id), kCode, (0, 0, 0)) \
    OP(int, Reserved8, (void* param, uint64_t session_id, int request_id), \
       (param, session_id, request_id), kCode, (0, 0, 0)) \
    OP(int, QueryCreditInfo9, (uint64_t session_id, int request_id), (session_id, request_id), kCode, (0, 2, 0)) \
    OP(int, QueryCreditInfo10, (const TickerQueryParam* query_param, uint64_t session_id, int request_id), \
       (query_param, session_id, request_id), kCode, (0, 2, 0)) \
    OP(uint64_t, InsertExecuteOrder, (const ExecuteOrderInsertInfo* order, uint64_t session_id), \
       (order, session_id), kId, (0, 0, 1)) \
    OP(uint64_t, InsertOptionCombinedOrder, (const OptionCombinedOrderInsertInfo* order, uint64_t session_id), \
       (order, session_id), kId, (0, 0, 1)) \
    OP(int, QueryOptionCombinedUnfinishedOrders, (uint64_t session_id, int request_id), \
       (session_id, request_id), kCode, (0, 0, 1)) \
    OP(int, QueryOptionCombinedOrderByOXAID, (uint64_t order_oxa_id, uint64_t session_id, int request_id), \
       (order_oxa_id, session_id, request_id), kCode, (0, 0, 1)) \
    OP(int, QueryOptionCombinedOrders, (const OptCombOrderQueryParam* query_param, uint64_t session_id, int request_id), \
       (query_param, session_id, request_id), kCode, (0, 0, 1)) \
    OP(int, Reserved9, (void* param, uint64_t session_id, int request_id), \
       (param, session_id, request_id), kCode, (0, 0, 0)) \
    OP(int, QueryOptionCombinedTradesByOXAID, (uint64_t order_oxa_id, uint64_t session_id, int request_id), \
       (order_oxa_id, session_id, request_id), kCode, (0, 0, 1)) \
    OP(int, QueryOptionCombinedTrades, (const OptCombOrderQueryParam* query_param, uint64_t session_id, int request_id), \
       (query_param, session_id, request_id), kCode, (0, 0, 1)) \
    OP(int, Reserved10, (void* param, uint64_t session_id, int request_id), \
       (param, session_id, request_id), kCode, (0, 0, 0)) \
    OP(int, QueryOptionCombinedPosition, (const OptCombPositionQueryParam* query_param, uint64_t session_id, int request_id), \
       (query_param, session_id, request_id), kCode, (0, 0, 1)) \
    OP(int, QueryOptionCombinedStrategyInfo, (uint64_t session_id, int request_id), \
       (session_id, request_id), kCode, (0, 0, 1)) \
    OP(int, QueryCreditInfo11, (const TickerQueryParam* query_param, uint64_t session_id, int request_id), \
       (query_param, session_id, request_id), kCode, (0, 2, 0)) \
    OP(int, QueryOptionCombinedExecPosition, (const OptCombExecPositionQueryParam* query_param, uint64_t session_id, int request_id), \
       (query_param, session_id, request_id), kCode, (0, 0, 1)) \
    OP(int, QueryCreditInfo12, (const TickerQueryParam* query_param, uint64_t session_id, int request_id), \
       (query_param, session_id, request_id), kCode, (0, 2, 0)) \
    OP(int, QueryCreditInfo13, (const TickerQueryParam* query_param, uint64_t session_id, int request_id), \
       (query_param, session_id, request_id), kCode, (0, 2, 0)) \
    OP(int, QueryCreditPledgeStkByPage, (const PageQueryParam* query_param, uint64_t session_id, int request_id), \
       (query_param, session_id, request_id), kCode, (0, 2, 0)) \
    OP(int, QueryCreditTargetStkByPage, (const PageQueryParam* query_param, uint64_t session_id, int request_id), \
       (query_param, session_id, request_id), kCode, (0, 2, 0)) \
    OP(int, QueryIssueInfoList, (uint64_t session_id, int request_id), (session_id, request_id), kCode, (2, 2, 0)) \
    OP(int, QuerySecurityInfo, (const TickerQueryParam* query_param, uint64_t session_id, int request_id), \
       (query_param, session_id, request_id), kCode, (2, 2, 0)) \
    OP(uint64_t, CreditRequest, (CreditRequestParam* request, uint64_t session_id), \
       (request, session_id), kId, (0, 1, 0)) \
    OP(int, QueryCreditInfo14, (const uint64_t* query_param, uint64_t session_id, int request_id), \
       (query_param, session_id, request_id), kCode, (0, 2, 0)) \
    OP(int, QueryYesterdayAsset, (uint64_t session_id, int request_id), (session_id, request_id), kCode, (2, 0, 0)) \
    OP(int, QueryETFByPage, (const PageQueryParam* query_param, uint64_t session_id, int request_id), \
       (query_param, session_id, request_id), kCode, (1, 0, 0)) \
    OP(int, QuerySecurityByPage, (const PageQueryParam* query_param, uint64_t session_id, int request_id), \
       (query_param, session_id, request_id), kCode, (1, 2, 0)) \
    OP(int, QueryHKConnectIndicativeExchangeRateInfo, (uint64_t session_id, int request_id), \
       (session_id, request_id), kHkCode, (2, 0, 0)) \
    OP(int, QueryHKConnectSpreadTable, (const HKConnectSpreadQueryParam* query_param, uint64_t session_id, int request_id), \
       (query_param, session_id, request_id), kHkCode, (2, 0, 0)) \
    OP(int, QueryCreditDebtToRepayTodayByPage, (const DebtToRepayQueryParam* query_param, uint64_t session_id, int request_id), \
       (query_param, session_id, request_id), kCode, (0, 2, 0))
// clang-format on

// One per row, in the list's order.
enum class OpId : uint8_t {
#define OXA_OP_ID(R, Name, Params, Args, answer, offered) Name,
    OXA_TRADER_OPERATIONS(OXA_OP_ID)
#undef OXA_OP_ID
};

// What a row yields for one business (SPOT, MARGIN or OPTION): the rest of the arguments
// where the row's last column offers the operation (OXA_OP_IF_OFFERED) or offers it as a
// plain query (OXA_OP_IF_PLAIN), nothing otherwise.
#define OXA_OP_CAT_(a, b) a##b
#define OXA_OP_CAT(a, b) OXA_OP_CAT_(a, b)
#define OXA_OP_SPOT_(spot, margin, option) spot
#define OXA_OP_MARGIN_(spot, margin, option) margin
#define OXA_OP_OPTION_(spot, margin, option) option
#define OXA_OP_OFFERED_0(...)
#define OXA_OP_OFFERED_1(...) __VA_ARGS__
#define OXA_OP_OFFERED_2(...) __VA_ARGS__
#define OXA_OP_PLAIN_0(...)
#define OXA_OP_PLAIN_1(...)
#define OXA_OP_PLAIN_2(...) __VA_ARGS__
#define OXA_OP_IF_OFFERED(business, offered, ...) \
    OXA_OP_CAT(OXA_OP_OFFERED_, OXA_OP_##business##_ offered)(__VA_ARGS__)
#define OXA_OP_IF_PLAIN(business, offered, ...) \
    OXA_OP_CAT(OXA_OP_PLAIN_, OXA_OP_##business##_ offered)(__VA_ARGS__)

// A back-end's declarations of the operations its business offers:
//   OXA_TRADER_OPERATIONS(OXA_OP_OFFERED_BY_SPOT)
#define OXA_OP_OFFERED_BY_SPOT(R, Name, Params, Args, answer, offered) \
    OXA_OP_IF_OFFERED(SPOT, offered, R Name Params override;)
#define OXA_OP_OFFERED_BY_MARGIN(R, Name, Params, Args, answer, offered) \
    OXA_OP_IF_OFFERED(MARGIN, offered, R Name Params override;)
#define OXA_OP_OFFERED_BY_OPTION(R, Name, Params, Args, answer, offered) \
    OXA_OP_IF_OFFERED(OPTION, offered, R Name Params override;)

}  // namespace API
}  // namespace OXA
