// The request operations of TraderApi, written once. Each row is
//   OP(result type, name, (parameters), (arguments), answer)
// and generates the facade's forwarders (TraderImpl), the back-ends' base slots with their
// not-offered defaults (CInnerApiInterface) and the tests' recording stub. The facade checks
// every row against TraderApi at compile time, so a row that drifts from the public header,
// or an operation missing from the list, does not build.
//
// The answer column names what an operation answers where nobody serves it:
//            not offered by the back-end          no back-end on the session's node
//   kId      records 6077, returns 0               returns 0 (1004 recorded)
//   kCode    records 6077, returns 6077            returns 1004 (recorded)
//   kHkCode  records 230113, returns 230113        returns 1004 (recorded)
//   kQuiet   records nothing, returns 0            returns 0 (1004 recorded)
// A back-end overrides what its business offers, and may answer "not offered" its own way.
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
    OP(int, Reserved3, (uint64_t session_id), (session_id), kQuiet) \
    OP(uint64_t, InsertOrder, (const OrderInsertInfo* order, uint64_t session_id), (order, session_id), kId) \
    OP(uint64_t, CancelOrder, (uint64_t order_oxa_id, uint64_t session_id), (order_oxa_id, session_id), kId) \
    OP(int, QueryOrderByOXAID, (uint64_t order_oxa_id, uint64_t session_id, int request_id), \
       (order_oxa_id, session_id, request_id), kCode) \
    OP(int, QueryOrders, (const OrderQueryParam* query_param, uint64_t session_id, int request_id), \
       (query_param, session_id, request_id), kCode) \
    OP(int, QueryUnfinishedOrders, (uint64_t session_id, int request_id), (session_id, request_id), kCode) \
    OP(int, QueryOrdersByPage, (const PageQueryParam* query_param, uint64_t session_id, int request_id), \
       (query_param, session_id, request_id), kCode) \
    OP(int, QueryTradesByOXAID, (uint64_t order_oxa_id, uint64_t session_id, int request_id), \
       (order_oxa_id, session_id, request_id), kCode) \
    OP(int, QueryTrades, (const TradeQueryParam* query_param, uint64_t session_id, int request_id), \
       (query_param, session_id, request_id), kCode) \
    OP(int, QueryTradesByPage, (const PageQueryParam* query_param, uint64_t session_id, int request_id), \
       (query_param, session_id, request_id), kCode) \
    OP(int, QueryPosition, (const char* ticker, uint64_t session_id, int request_id, int market), \
       (ticker, session_id, request_id, market), kCode) \
    OP(int, QueryPositionByPage, (const PageQueryParam* query_param, uint64_t session_id, int request_id), \
       (query_param, session_id, request_id), kCode) \
    OP(int, QueryAsset, (uint64_t session_id, int request_id), (session_id, request_id), kCode) \
    OP(int, QueryFund, (uint64_t session_id, int request_id), (session_id, request_id), kCode) \
    OP(uint64_t, FundTransfer, (FundTransferInfo* fund_transfer, uint64_t session_id), \
       (fund_transfer, session_id), kId) \
    OP(int, QueryFundTransfer, (const FundTransferQueryParam* query_param, uint64_t session_id, int request_id), \
       (query_param, session_id, request_id), kCode) \
    OP(int, QueryOtherServerFund, (const OtherServerFundQueryParam* query_param, uint64_t session_id, int request_id), \
       (query_param, session_id, request_id), kCode) \
    OP(int, QueryETFBaseInfo, (const ETFQueryParam* query_param, uint64_t session_id, int request_id), \
       (query_param, session_id, request_id), kCode) \
    OP(int, QueryETFTickerBasket, (const ETFQueryParam* query_param, uint64_t session_id, int request_id), \
       (query_param, session_id, request_id), kCode) \
    OP(int, QueryIPOInfoList, (uint64_t session_id, int request_id), (session_id, request_id), kCode) \
    OP(int, QueryIPOQuotaInfo, (uint64_t session_id, int request_id), (session_id, request_id), kCode) \
    OP(int, QueryOptionAuctionInfo, (const OptionAuctionInfoQueryParam* query_param, uint64_t session_id, int request_id), \
       (query_param, session_id, request_id), kCode) \
    OP(uint64_t, CreditCashRepay, (uint64_t session_id, double amount), (session_id, amount), kId) \
    OP(uint64_t, CreditCashRepaySpecifiedDebt, (CashRepaySpecifiedDebtInfo* cash_repay, uint64_t session_id), \
       (cash_repay, session_id), kId) \
    OP(int, Reserved4, (uint64_t value1, uint64_t value2, uint64_t session_id), \
       (value1, value2, session_id), kCode) \
    OP(int, QueryCreditInfo1, (uint64_t session_id, int request_id), (session_id, request_id), kCode) \
    OP(int, QueryCreditInfo2, (uint64_t session_id, int request_id), (session_id, request_id), kCode) \
    OP(int, QueryCreditInfo3, (uint64_t session_id, int request_id), (session_id, request_id), kCode) \
    OP(int, QueryCreditInfo4, (const PageQueryParam* query_param, uint64_t session_id, int request_id), \
       (query_param, session_id, request_id), kCode) \
    OP(int, QueryCreditInfo5, (const TickerQueryParam* query_param, uint64_t session_id, int request_id), \
       (query_param, session_id, request_id), kCode) \
    OP(int, QueryCreditInfo6, (uint64_t session_id, int request_id), (session_id, request_id), kCode) \
    OP(int, QueryCreditInfo7, (const TickerQueryParam* query_param, uint64_t session_id, int request_id), \
       (query_param, session_id, request_id), kCode) \
    OP(int, QueryCreditInfo8, (const PageQueryParam* query_param, uint64_t session_id, int request_id), \
       (query_param, session_id, request_id), kCode) \
    OP(int, Reserved5, (void* param, uint64_t session_id, int request_id), \
       (param, session_id, request_id), kCode) \
    OP(int, Reserved6, (void* param, uint64_t session_id, int request_id), \
       (param, session_id, request_id), kCode) \
    OP(int, Reserved7, (void* param, uint64_t session_id), (param, session_id), kCode) \
    OP(int, Reserved8, (void* param, uint64_t session_id, int request_id), \
       (param, session_id, request_id), kCode) \
    OP(int, QueryCreditInfo9, (uint64_t session_id, int request_id), (session_id, request_id), kCode) \
    OP(int, QueryCreditInfo10, (const TickerQueryParam* query_param, uint64_t session_id, int request_id), \
       (query_param, session_id, request_id), kCode) \
    OP(uint64_t, InsertExecuteOrder, (const ExecuteOrderInsertInfo* order, uint64_t session_id), \
       (order, session_id), kId) \
    OP(uint64_t, InsertOptionCombinedOrder, (const OptionCombinedOrderInsertInfo* order, uint64_t session_id), \
       (order, session_id), kId) \
    OP(int, QueryOptionCombinedUnfinishedOrders, (uint64_t session_id, int request_id), \
       (session_id, request_id), kCode) \
    OP(int, QueryOptionCombinedOrderByOXAID, (uint64_t order_oxa_id, uint64_t session_id, int request_id), \
       (order_oxa_id, session_id, request_id), kCode) \
    OP(int, QueryOptionCombinedOrders, (const OptCombOrderQueryParam* query_param, uint64_t session_id, int request_id), \
       (query_param, session_id, request_id), kCode) \
    OP(int, Reserved9, (void* param, uint64_t session_id, int request_id), \
       (param, session_id, request_id), kCode) \
    OP(int, QueryOptionCombinedTradesByOXAID, (uint64_t order_oxa_id, uint64_t session_id, int request_id), \
       (order_oxa_id, session_id, request_id), kCode) \
    OP(int, QueryOptionCombinedTrades, (const OptCombOrderQueryParam* query_param, uint64_t session_id, int request_id), \
       (query_param, session_id, request_id), kCode) \
    OP(int, Reserved10, (void* param, uint64_t session_id, int request_id), \
       (param, session_id, request_id), kCode) \
    OP(int, QueryOptionCombinedPosition, (const OptCombPositionQueryParam* query_param, uint64_t session_id, int request_id), \
       (query_param, session_id, request_id), kCode) \
    OP(int, QueryOptionCombinedStrategyInfo, (uint64_t session_id, int request_id), \
       (session_id, request_id), kCode) \
    OP(int, QueryCreditInfo11, (const TickerQueryParam* query_param, uint64_t session_id, int request_id), \
       (query_param, session_id, request_id), kCode) \
    OP(int, QueryOptionCombinedExecPosition, (const OptCombExecPositionQueryParam* query_param, uint64_t session_id, int request_id), \
       (query_param, session_id, request_id), kCode) \
    OP(int, QueryCreditInfo12, (const TickerQueryParam* query_param, uint64_t session_id, int request_id), \
       (query_param, session_id, request_id), kCode) \
    OP(int, QueryCreditInfo13, (const TickerQueryParam* query_param, uint64_t session_id, int request_id), \
       (query_param, session_id, request_id), kCode) \
    OP(int, QueryCreditPledgeStkByPage, (const PageQueryParam* query_param, uint64_t session_id, int request_id), \
       (query_param, session_id, request_id), kCode) \
    OP(int, QueryCreditTargetStkByPage, (const PageQueryParam* query_param, uint64_t session_id, int request_id), \
       (query_param, session_id, request_id), kCode) \
    OP(int, QueryIssueInfoList, (uint64_t session_id, int request_id), (session_id, request_id), kCode) \
    OP(int, QuerySecurityInfo, (const TickerQueryParam* query_param, uint64_t session_id, int request_id), \
       (query_param, session_id, request_id), kCode) \
    OP(uint64_t, CreditRequest, (CreditRequestParam* request, uint64_t session_id), \
       (request, session_id), kId) \
    OP(int, QueryCreditInfo14, (const uint64_t* query_param, uint64_t session_id, int request_id), \
       (query_param, session_id, request_id), kCode) \
    OP(int, QueryYesterdayAsset, (uint64_t session_id, int request_id), (session_id, request_id), kCode) \
    OP(int, QueryETFByPage, (const PageQueryParam* query_param, uint64_t session_id, int request_id), \
       (query_param, session_id, request_id), kCode) \
    OP(int, QuerySecurityByPage, (const PageQueryParam* query_param, uint64_t session_id, int request_id), \
       (query_param, session_id, request_id), kCode) \
    OP(int, QueryHKConnectIndicativeExchangeRateInfo, (uint64_t session_id, int request_id), \
       (session_id, request_id), kHkCode) \
    OP(int, QueryHKConnectSpreadTable, (const HKConnectSpreadQueryParam* query_param, uint64_t session_id, int request_id), \
       (query_param, session_id, request_id), kHkCode) \
    OP(int, QueryCreditDebtToRepayTodayByPage, (const DebtToRepayQueryParam* query_param, uint64_t session_id, int request_id), \
       (query_param, session_id, request_id), kCode)
// clang-format on

}  // namespace API
}  // namespace OXA
