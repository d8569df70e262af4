// The operations the facade passes on, unchanged, to the back-end of the session's node; when
// the node has none, 1004 is recorded and the operation answers its "no back-end" result.
#include "api/ErrorCodes.h"
#include "api/TraderImpl.h"
#include "api_common/CInnerApiInterface/CInnerApiInterface.h"

namespace OXA {
namespace API {

template <typename R, typename F>
R TraderImpl::Forward(uint64_t session_id, R no_backend_result, F&& call) {
    CInnerApiInterface* inner_api = GetInnerApi(session_id);
    return inner_api ? call(inner_api) : no_backend_result;
}

// Passes the call on to the session's back-end, or answers `none` when the node has none.
#define OXA_FORWARD(none, call) \
    return Forward(session_id, none, [&](CInnerApiInterface* inner_api) { return inner_api->call; })

namespace {
constexpr uint64_t kNoId = 0;
constexpr int kNoSession = kErrSessionNotRegistered;
}  // namespace

int TraderImpl::Reserved3(uint64_t session_id) { OXA_FORWARD(0, Reserved3(session_id)); }
uint64_t TraderImpl::InsertOrder(const OrderInsertInfo* order, uint64_t session_id) {
    OXA_FORWARD(kNoId, InsertOrder(order, session_id));
}
uint64_t TraderImpl::CancelOrder(uint64_t order_oxa_id, uint64_t session_id) {
    OXA_FORWARD(kNoId, CancelOrder(order_oxa_id, session_id));
}
int TraderImpl::QueryOrderByOXAID(uint64_t order_oxa_id, uint64_t session_id, int request_id) {
    OXA_FORWARD(kNoSession, QueryOrderByOXAID(order_oxa_id, session_id, request_id));
}
int TraderImpl::QueryOrders(const OrderQueryParam* query_param, uint64_t session_id, int request_id) {
    OXA_FORWARD(kNoSession, QueryOrders(query_param, session_id, request_id));
}
int TraderImpl::QueryUnfinishedOrders(uint64_t session_id, int request_id) {
    OXA_FORWARD(kNoSession, QueryUnfinishedOrders(session_id, request_id));
}
int TraderImpl::QueryOrdersByPage(const PageQueryParam* query_param, uint64_t session_id, int request_id) {
    OXA_FORWARD(kNoSession, QueryOrdersByPage(query_param, session_id, request_id));
}
int TraderImpl::QueryTradesByOXAID(uint64_t order_oxa_id, uint64_t session_id, int request_id) {
    OXA_FORWARD(kNoSession, QueryTradesByOXAID(order_oxa_id, session_id, request_id));
}
int TraderImpl::QueryTrades(const TradeQueryParam* query_param, uint64_t session_id, int request_id) {
    OXA_FORWARD(kNoSession, QueryTrades(query_param, session_id, request_id));
}
int TraderImpl::QueryTradesByPage(const PageQueryParam* query_param, uint64_t session_id, int request_id) {
    OXA_FORWARD(kNoSession, QueryTradesByPage(query_param, session_id, request_id));
}
int TraderImpl::QueryPosition(const char* ticker, uint64_t session_id, int request_id, int market) {
    OXA_FORWARD(kNoSession, QueryPosition(ticker, session_id, request_id, market));
}
int TraderImpl::QueryPositionByPage(const PageQueryParam* query_param, uint64_t session_id, int request_id) {
    OXA_FORWARD(kNoSession, QueryPositionByPage(query_param, session_id, request_id));
}
int TraderImpl::QueryAsset(uint64_t session_id, int request_id) {
    OXA_FORWARD(kNoSession, QueryAsset(session_id, request_id));
}
int TraderImpl::QueryFund(uint64_t session_id, int request_id) {
    OXA_FORWARD(kNoSession, QueryFund(session_id, request_id));
}
uint64_t TraderImpl::FundTransfer(FundTransferInfo* fund_transfer, uint64_t session_id) {
    OXA_FORWARD(kNoId, FundTransfer(fund_transfer, session_id));
}
int TraderImpl::QueryFundTransfer(const FundTransferQueryParam* query_param, uint64_t session_id,
                                  int request_id) {
    OXA_FORWARD(kNoSession, QueryFundTransfer(query_param, session_id, request_id));
}
int TraderImpl::QueryOtherServerFund(const OtherServerFundQueryParam* query_param, uint64_t session_id,
                                     int request_id) {
    OXA_FORWARD(kNoSession, QueryOtherServerFund(query_param, session_id, request_id));
}
int TraderImpl::QueryETFBaseInfo(const ETFQueryParam* query_param, uint64_t session_id, int request_id) {
    OXA_FORWARD(kNoSession, QueryETFBaseInfo(query_param, session_id, request_id));
}
int TraderImpl::QueryETFTickerBasket(const ETFQueryParam* query_param, uint64_t session_id, int request_id) {
    OXA_FORWARD(kNoSession, QueryETFTickerBasket(query_param, session_id, request_id));
}
int TraderImpl::QueryIPOInfoList(uint64_t session_id, int request_id) {
    OXA_FORWARD(kNoSession, QueryIPOInfoList(session_id, request_id));
}
int TraderImpl::QueryIPOQuotaInfo(uint64_t session_id, int request_id) {
    OXA_FORWARD(kNoSession, QueryIPOQuotaInfo(session_id, request_id));
}
int TraderImpl::QueryOptionAuctionInfo(const OptionAuctionInfoQueryParam* query_param, uint64_t session_id,
                                       int request_id) {
    OXA_FORWARD(kNoSession, QueryOptionAuctionInfo(query_param, session_id, request_id));
}
uint64_t TraderImpl::CreditCashRepay(uint64_t session_id, double amount) {
    OXA_FORWARD(kNoId, CreditCashRepay(session_id, amount));
}
uint64_t TraderImpl::CreditCashRepaySpecifiedDebt(CashRepaySpecifiedDebtInfo* cash_repay,
                                                  uint64_t session_id) {
    OXA_FORWARD(kNoId, CreditCashRepaySpecifiedDebt(cash_repay, session_id));
}
int TraderImpl::Reserved4(uint64_t value1, uint64_t value2, uint64_t session_id) {
    OXA_FORWARD(kNoSession, Reserved4(value1, value2, session_id));
}
int TraderImpl::QueryCreditInfo1(uint64_t session_id, int request_id) {
    OXA_FORWARD(kNoSession, QueryCreditInfo1(session_id, request_id));
}
int TraderImpl::QueryCreditInfo2(uint64_t session_id, int request_id) {
    OXA_FORWARD(kNoSession, QueryCreditInfo2(session_id, request_id));
}
int TraderImpl::QueryCreditInfo3(uint64_t session_id, int request_id) {
    OXA_FORWARD(kNoSession, QueryCreditInfo3(session_id, request_id));
}
int TraderImpl::QueryCreditInfo4(const PageQueryParam* query_param, uint64_t session_id, int request_id) {
    OXA_FORWARD(kNoSession, QueryCreditInfo4(query_param, session_id, request_id));
}
int TraderImpl::QueryCreditInfo5(const TickerQueryParam* query_param, uint64_t session_id, int request_id) {
    OXA_FORWARD(kNoSession, QueryCreditInfo5(query_param, session_id, request_id));
}
int TraderImpl::QueryCreditInfo6(uint64_t session_id, int request_id) {
    OXA_FORWARD(kNoSession, QueryCreditInfo6(session_id, request_id));
}
int TraderImpl::QueryCreditInfo7(const TickerQueryParam* query_param, uint64_t session_id, int request_id) {
    OXA_FORWARD(kNoSession, QueryCreditInfo7(query_param, session_id, request_id));
}
int TraderImpl::QueryCreditInfo8(const PageQueryParam* query_param, uint64_t session_id, int request_id) {
    OXA_FORWARD(kNoSession, QueryCreditInfo8(query_param, session_id, request_id));
}
int TraderImpl::Reserved5(void* param, uint64_t session_id, int request_id) {
    OXA_FORWARD(kNoSession, Reserved5(param, session_id, request_id));
}
int TraderImpl::Reserved6(void* param, uint64_t session_id, int request_id) {
    OXA_FORWARD(kNoSession, Reserved6(param, session_id, request_id));
}
int TraderImpl::Reserved7(void* param, uint64_t session_id) {
    OXA_FORWARD(kNoSession, Reserved7(param, session_id));
}
int TraderImpl::Reserved8(void* param, uint64_t session_id, int request_id) {
    OXA_FORWARD(kNoSession, Reserved8(param, session_id, request_id));
}
int TraderImpl::QueryCreditInfo9(uint64_t session_id, int request_id) {
    OXA_FORWARD(kNoSession, QueryCreditInfo9(session_id, request_id));
}
int TraderImpl::QueryCreditInfo10(const TickerQueryParam* query_param, uint64_t session_id, int request_id) {
    OXA_FORWARD(kNoSession, QueryCreditInfo10(query_param, session_id, request_id));
}
uint64_t TraderImpl::InsertExecuteOrder(const ExecuteOrderInsertInfo* order, uint64_t session_id) {
    OXA_FORWARD(kNoId, InsertExecuteOrder(order, session_id));
}
uint64_t TraderImpl::InsertOptionCombinedOrder(const OptionCombinedOrderInsertInfo* order,
                                               uint64_t session_id) {
    OXA_FORWARD(kNoId, InsertOptionCombinedOrder(order, session_id));
}
int TraderImpl::QueryOptionCombinedUnfinishedOrders(uint64_t session_id, int request_id) {
    OXA_FORWARD(kNoSession, QueryOptionCombinedUnfinishedOrders(session_id, request_id));
}
int TraderImpl::QueryOptionCombinedOrderByOXAID(uint64_t order_oxa_id, uint64_t session_id, int request_id) {
    OXA_FORWARD(kNoSession, QueryOptionCombinedOrderByOXAID(order_oxa_id, session_id, request_id));
}
int TraderImpl::QueryOptionCombinedOrders(const OptCombOrderQueryParam* query_param, uint64_t session_id,
                                          int request_id) {
    OXA_FORWARD(kNoSession, QueryOptionCombinedOrders(query_param, session_id, request_id));
}
int TraderImpl::Reserved9(void* param, uint64_t session_id, int request_id) {
    OXA_FORWARD(kNoSession, Reserved9(param, session_id, request_id));
}
int TraderImpl::QueryOptionCombinedTradesByOXAID(uint64_t order_oxa_id, uint64_t session_id, int request_id) {
    OXA_FORWARD(kNoSession, QueryOptionCombinedTradesByOXAID(order_oxa_id, session_id, request_id));
}
int TraderImpl::QueryOptionCombinedTrades(const OptCombOrderQueryParam* query_param, uint64_t session_id,
                                          int request_id) {
    OXA_FORWARD(kNoSession, QueryOptionCombinedTrades(query_param, session_id, request_id));
}
int TraderImpl::Reserved10(void* param, uint64_t session_id, int request_id) {
    OXA_FORWARD(kNoSession, Reserved10(param, session_id, request_id));
}
int TraderImpl::QueryOptionCombinedPosition(const OptCombPositionQueryParam* query_param, uint64_t session_id,
                                            int request_id) {
    OXA_FORWARD(kNoSession, QueryOptionCombinedPosition(query_param, session_id, request_id));
}
int TraderImpl::QueryOptionCombinedStrategyInfo(uint64_t session_id, int request_id) {
    OXA_FORWARD(kNoSession, QueryOptionCombinedStrategyInfo(session_id, request_id));
}
int TraderImpl::QueryCreditInfo11(const TickerQueryParam* query_param, uint64_t session_id, int request_id) {
    OXA_FORWARD(kNoSession, QueryCreditInfo11(query_param, session_id, request_id));
}
int TraderImpl::QueryOptionCombinedExecPosition(const OptCombExecPositionQueryParam* query_param,
                                                uint64_t session_id, int request_id) {
    OXA_FORWARD(kNoSession, QueryOptionCombinedExecPosition(query_param, session_id, request_id));
}
int TraderImpl::QueryCreditInfo12(const TickerQueryParam* query_param, uint64_t session_id, int request_id) {
    OXA_FORWARD(kNoSession, QueryCreditInfo12(query_param, session_id, request_id));
}
int TraderImpl::QueryCreditInfo13(const TickerQueryParam* query_param, uint64_t session_id, int request_id) {
    OXA_FORWARD(kNoSession, QueryCreditInfo13(query_param, session_id, request_id));
}
int TraderImpl::QueryCreditPledgeStkByPage(const PageQueryParam* query_param, uint64_t session_id,
                                           int request_id) {
    OXA_FORWARD(kNoSession, QueryCreditPledgeStkByPage(query_param, session_id, request_id));
}
int TraderImpl::QueryCreditTargetStkByPage(const PageQueryParam* query_param, uint64_t session_id,
                                           int request_id) {
    OXA_FORWARD(kNoSession, QueryCreditTargetStkByPage(query_param, session_id, request_id));
}
int TraderImpl::QueryIssueInfoList(uint64_t session_id, int request_id) {
    OXA_FORWARD(kNoSession, QueryIssueInfoList(session_id, request_id));
}
int TraderImpl::QuerySecurityInfo(const TickerQueryParam* query_param, uint64_t session_id, int request_id) {
    OXA_FORWARD(kNoSession, QuerySecurityInfo(query_param, session_id, request_id));
}
uint64_t TraderImpl::CreditRequest(CreditRequestParam* request, uint64_t session_id) {
    OXA_FORWARD(kNoId, CreditRequest(request, session_id));
}
int TraderImpl::QueryCreditInfo14(const uint64_t* query_param, uint64_t session_id, int request_id) {
    OXA_FORWARD(kNoSession, QueryCreditInfo14(query_param, session_id, request_id));
}
int TraderImpl::QueryYesterdayAsset(uint64_t session_id, int request_id) {
    OXA_FORWARD(kNoSession, QueryYesterdayAsset(session_id, request_id));
}
int TraderImpl::QueryETFByPage(const PageQueryParam* query_param, uint64_t session_id, int request_id) {
    OXA_FORWARD(kNoSession, QueryETFByPage(query_param, session_id, request_id));
}
int TraderImpl::QuerySecurityByPage(const PageQueryParam* query_param, uint64_t session_id, int request_id) {
    OXA_FORWARD(kNoSession, QuerySecurityByPage(query_param, session_id, request_id));
}
int TraderImpl::QueryHKConnectIndicativeExchangeRateInfo(uint64_t session_id, int request_id) {
    OXA_FORWARD(kNoSession, QueryHKConnectIndicativeExchangeRateInfo(session_id, request_id));
}
int TraderImpl::QueryHKConnectSpreadTable(const HKConnectSpreadQueryParam* query_param, uint64_t session_id,
                                          int request_id) {
    OXA_FORWARD(kNoSession, QueryHKConnectSpreadTable(query_param, session_id, request_id));
}
int TraderImpl::QueryCreditDebtToRepayTodayByPage(const DebtToRepayQueryParam* query_param,
                                                  uint64_t session_id, int request_id) {
    OXA_FORWARD(kNoSession, QueryCreditDebtToRepayTodayByPage(query_param, session_id, request_id));
}

#undef OXA_FORWARD

}  // namespace API
}  // namespace OXA
