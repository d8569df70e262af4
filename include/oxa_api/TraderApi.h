// The trading API: one process-wide object, created by CreateTraderApi.
//
// Requests run on the caller's thread and return at once; answers and pushes arrive
// through the registered TraderSpi. S is the 64-bit session id that Login returns, R a
// request id the application chooses and gets back in the answer callbacks. Operations
// that return an id return 0 on failure; queries return 0 when sent, otherwise a code (or
// -1, see the queries below).
//
// The error record. GetApiLastError() points at the one record of the process: error_id is
// the code of the last failure and error_msg its text (the library's text of that code
// unless the failure brought its own). A failure writes it (the few that do not are named
// below); a call that succeeds leaves it as it was, so read it only after a call that
// reported a failure.
// Failures on other threads write the same record, the library's own threads included (a
// push registration or a logout the gateway refused, for example).
//
// Codes every request that names a session may record:
//   1004    no Login succeeded on the session's node since the start or the last Release
//           (also an id with bits above 23 set): int operations return 1004, id ones 0
//   211004  the session is not logged in (logged out, or an id no Login returned)
//   211008  over the session's order or query rate, as the gateway set it at login
//   1009    a null or malformed record
//   1018    the order or transfer id named belongs to another session; nothing is sent
//   1019    the session's order ids are used up (the 32-bit sequence reached its end)
//   1002    the gateway connection is down (queries, and orders in TCP mode); nothing is
//           sent and nothing is queued
//   1003    no connection for the session's node, or the send failed (in bus mode also:
//           no bus member took the order; in TCP mode also: the send queue is full, below)
//   6077, 230113  the operation is not offered by the session's business (see below)
//
// The send queue (TCP mode). What the system cannot take at once waits in the connection's
// queue, which holds between 512 and 680 MiB of framed requests (it grows in steps of 8, 32,
// 128 and 512 MiB); a request that finds it full is refused with 1003, and the link is then
// closed and retried (OnDisconnected(125) follows). A gateway that takes nothing for more than
// three heartbeat intervals (15 s) while requests wait ends the link sooner, with
// OnDisconnected(2009). What the queue holds when a link ends goes out on the link the
// connection makes next by itself, after its registrations (a Login that finds the connection
// down starts it afresh and drops it).
#pragma once

#include <cstdint>

#include "OXAApiStruct.h"
#include "TraderSpi.h"

#define OXA_API_EXPORT __attribute__((visibility("default")))

namespace OXA {
namespace API {

class TraderApi {
public:
    // The only exported function. client_id must be 1 to 127 and log_path not null;
    // otherwise the result is null and the reason is written to standard error. The
    // first accepted call creates the object and its log file; later calls return the
    // same object and change the client id only (the log file and level stay).
    OXA_API_EXPORT static TraderApi* CreateTraderApi(unsigned char client_id, const char* log_path,
                                                     OXA_LOG_LEVEL log_level);

    // Getters and setters: none of them fails or writes the error record, except
    // GetApiErrorMsg. The setters only store their values (no lock): call them before Login.

    // CPU for the receiving thread and for the bus deliver thread; negative = no pinning.
    // Applied at the next Login.
    virtual void SetCpuAffinity(int receiver_cpu, int deliver_cpu) = 0;
    // Text of an error code. The session's node must have a back-end (a Login succeeded
    // there); otherwise null, with 1004 recorded. Valid until the next call on the same thread.
    virtual const char* GetApiErrorMsg(int error_id, uint64_t session_id) = 0;
    // Ends every back-end, session and connection (in TCP mode each live connection reports
    // OnDisconnected(0)); the object itself stays and can log in again. Until a Login succeeds
    // on a node again, requests for its sessions get 1004. A Login waiting meanwhile returns 0
    // with 1017.
    // The gateway's off-line command runs it too, on a thread of the library.
    virtual void Release() = 0;
    // Trading day as decimal text, "0" before any login. Valid until the next call on the
    // same thread.
    virtual const char* GetTradingDay() = 0;
    // Callback object for back-ends created from now on. Each line of business (spot,
    // margin, option) has one back-end, created by the first Login of that business, and it
    // calls the object that was registered at that moment until Release, whatever is
    // registered later. So register before the first Login; an application may give each
    // business its own object by registering it before that business's first Login. An
    // object must stay alive until Release has returned (the log file names, at info level,
    // which back-end keeps which object). OnConnected and OnDisconnected go to the object
    // registered last; without a Release, OnDisconnected may come while the process exits,
    // so the object must then outlive the exit.
    virtual void RegisterSpi(TraderSpi* spi) = 0;
    // The last-error record (see the top of this file); a successful call does not clear it.
    virtual OXAErrorInfo* GetApiLastError() = 0;
    virtual const char* GetApiVersion() = 0;
    virtual uint8_t GetClientIDByOXAID(uint64_t order_oxa_id) = 0;
    // Fund account of the order's session as decimal text, "" when unknown (nothing is
    // recorded). Valid until the next call on the same thread.
    virtual const char* GetAccountByOXAID(uint64_t order_oxa_id) = 0;
    // 2 = do not replay missed pushes. Applies to back-ends created from now on.
    virtual void SubscribePublicTopic(int resume_type) = 0;
    // Reserved slots. Reserved1 and Reserved2 do nothing. Reserved3 returns 0 (recording 1004
    // when the node has no back-end). Reserved4 to Reserved10 are offered by no business: they
    // record and return 6077 (spot, option) or 230113 (margin), except that spot's Reserved4
    // and Reserved7 and margin's Reserved4 return 0; without a back-end 1004.
    virtual void Reserved1() = 0;
    virtual void Reserved2() = 0;

    // Logs one fund account in; returns its session id, 0 on failure. Logins run one at a
    // time and wait for the gateway's answers.
    // user is the fund account as decimal text, read as strtoull(user, nullptr, 10) reads it,
    // except that a number beyond 64 bits reads as 0: a text that is not a number logs fund
    // account 0 in ("12ab" logs 12 in).
    // sock_type 1 = TCP, 2 = UDP (orders over the bus). The first Login that succeeds fixes
    // the socket type for the process. ether_name (may be null) names the bus's network
    // interface; terminal_info (may be null) describes the terminal, else the host's own
    // address, MAC and disk serial are reported. A connection to ip:port, once made, stays
    // and serves later Logins there; one that cannot reach the gateway retries every 5 s.
    // Failure codes:
    //   1009  ip, user or password null, port outside 0-65535, or sock_type not 1 or 2
    //   1006  sock_type differs from the one a successful Login fixed (Release keeps it)
    //   1010  sock_type 2 and another gateway address than the one already serving sessions
    //   1012  called on a callback thread: refused at once
    //   1008  the gateway login could not be sent (the gateway cannot be reached)
    //   1001  no gateway answer within 30 s; for margin and option also a push registration not
    //         answered within 10 s
    //   the gateway's own code (4097-4112) when it refused the login, or (margin, option) the
    //         push registration
    //   1011, 1013  the gateway asks for the bus and the bus cannot be used or joined
    //   6077  the gateway names a business this library does not serve (0 among them)
    //   1032  an accepted answer this library cannot use, said at once: a protocol mode other
    //         than 1 or 2; a business login granting ids no session can have (node 0 with fund
    //         index 0, which is session id 0, or ids beyond the session tables). Nothing more is
    //         sent, and the gateway holds the account as logged in until its next Login
    //   1033  this host ran out of something: no descriptor or memory for the connection, or no
    //         memory to file the session the gateway granted (held there as above)
    //   210003, 210004  the business login was refused, or not answered in time
    //   1002  the gateway link was lost while the Login waited for an answer (the gateway
    //         login, the business login, a push registration): it returns at once, waits for no
    //         reconnection, and a Login queued behind it goes on. In bus mode the business login's
    //         answer comes over the bus, and a lost TCP link does not end that one wait
    //   1002, 1003  a send of the login failed
    //   1017  Release (the application's or the gateway's off-line command) came meanwhile; a
    //         Login that starts while a Release is under way waits for its end and goes on
    // A Login that returns a session may still leave a code in the record: for spot a push
    // registration that failed (the session's orders then get 1020 until one is accepted), for
    // any business a replay of missed pushes (resume type other than 2) that failed or timed
    // out, or 1002 when the link was lost during the replay (it then ends at once and is not
    // taken up on the next link).
    virtual uint64_t Login(const char* ip, int port, const char* user, const char* password, int sock_type,
                           const char* ether_name = nullptr, OXATerminalInfo* terminal_info = nullptr) = 0;
    // Sends the gateway logout and waits up to 5 s for its answer. Returns, each code also
    // recorded:
    //   0     answered: the session has ended (its requests now get 211004, Logout 1004)
    //   1004  no such session: never logged in, logged out already, or released
    //   1002  the gateway connection is down: nothing is sent and the session stays
    //   1003  the send failed (or the node has no connection); the session stays
    //   1005  no answer within 5 s, also when the link drops meanwhile; the session stays
    //   the gateway's code when it refused the logout; the session stays
    // On a callback thread it only sends: 0 (or 1002, 1003, 1004) at once, and the session
    // ends when the gateway's answer arrives (a refusal keeps it and records its code then).
    virtual int Logout(uint64_t session_id) = 0;
    virtual int Reserved3(uint64_t session_id) = 0;

    // Operations that return an id (InsertOrder, CancelOrder, FundTransfer, CreditCashRepay,
    // CreditCashRepaySpecifiedDebt, InsertExecuteOrder, InsertOptionCombinedOrder,
    // CreditRequest) return the new id (the cancel's own, the transfer's serial id) once the
    // request is handed to the connection or the bus; the outcome comes later through the
    // callbacks. They return 0 when nothing was sent, and the record then holds one of the
    // codes at the top of this file (1004, 211004, 211008 for the order rate, 1009 for a
    // null record, 1018 for CancelOrder of another session's order, 1019, 1002, 1003, or
    // 6077/230113 when not offered), or:
    //   1020    TCP mode: the account's push registration on the current link was refused, not
    //           answered within 10 s, or is not answered yet (right after a reconnect, before
    //           OnConnected); nothing is sent, so the gateway never executes an order whose
    //           events have no link; the log names the account and why. It trades again once a
    //           registration is accepted: on the next link, or by a new Login of the account
    //   spot    1009 for a ticker longer than 8 characters
    //   margin  211006 for a CreditCashRepay amount that is not a positive whole number of
    //           cents (up to 1e13)
    //   option  230113 for an InsertOrder business_type other than 10 or 12, an
    //           InsertExecuteOrder one other than 11 or 15 (each uses up an id); 1009 for a
    //           num_legs outside 0 to 4; FundTransfer with a null record returns 0 and
    //           records nothing
    // An id taken by a request that then failed is never handed out again.
    //
    // Queries return 0 once the request was sent; the answer comes through the matching
    // callback with R. When nothing was sent they return 1004 (no back-end), 6077 or 230113
    // (not offered), or 1002/1003 (the send failed), and otherwise by business:
    //   spot, option  -1, with 211004, 211008 (query rate), 1009 (a required record is null;
    //           spot also a ticker longer than 8 characters) or 1018 (a by-id query, or a
    //           QueryFundTransfer serial_id, of another session) in the record. Spot's
    //           QuerySecurityInfo with an empty ticker returns -1 and records nothing; spot's
    //           QueryOtherServerFund returns -1 with 6066 (a null record, or another fund
    //           account) or 6077 (query_type not 1), and records 6081 when its send failed.
    //   margin  the code itself: 211004 (recorded only by the rate-counted queries, and not by
    //           QueryPosition), 211008 (query rate; counted by QueryOrderByOXAID, QueryOrders,
    //           QueryUnfinishedOrders, QueryTradesByOXAID, QueryTrades, QueryPosition,
    //           QueryAsset, QueryFund, QueryCreditInfo1-3, QueryOtherServerFund and the five
    //           below) or 1018; but -1 with 1009 for a null required record, and -1 for every
    //           refusal of QuerySecurityInfo, QuerySecurityByPage, QueryCreditPledgeStkByPage,
    //           QueryCreditTargetStkByPage and QueryCreditDebtToRepayTodayByPage.
    // A null record means "no filter" where the operation says so below; every other record
    // argument is required (null: 1009) unless said otherwise, except those an operation does
    // not read.
    //
    // Not offered, nothing sent, 6077 or 230113 recorded with the text "暂不支持该项业务"; an
    // int operation returns that code, an id operation 0:
    //   spot    6077: QueryOptionAuctionInfo, CreditCashRepay, CreditCashRepaySpecifiedDebt,
    //           CreditRequest, every QueryCreditInfo*, QueryCreditPledgeStkByPage,
    //           QueryCreditTargetStkByPage, QueryCreditDebtToRepayTodayByPage,
    //           InsertExecuteOrder, InsertOptionCombinedOrder, every QueryOptionCombined*
    //   margin  230113: QueryETFBaseInfo, QueryETFTickerBasket, QueryETFByPage,
    //           QueryOptionAuctionInfo, QueryYesterdayAsset, both QueryHKConnect* queries,
    //           InsertOptionCombinedOrder, every QueryOptionCombined* but
    //           QueryOptionCombinedExecPosition, which returns 0, sends nothing and records
    //           nothing;
    //           InsertExecuteOrder: 6077
    //   option  230113: both QueryHKConnect* queries; 6077: every other operation but
    //           InsertOrder to QueryFundTransfer, QueryOptionAuctionInfo, InsertExecuteOrder,
    //           InsertOptionCombinedOrder and the QueryOptionCombined* queries
    virtual uint64_t InsertOrder(const OrderInsertInfo* order, uint64_t session_id) = 0;
    virtual uint64_t CancelOrder(uint64_t order_oxa_id, uint64_t session_id) = 0;
    virtual int QueryOrderByOXAID(uint64_t order_oxa_id, uint64_t session_id, int request_id) = 0;
    // query_param null: every order (spot, option); margin requires it.
    virtual int QueryOrders(const OrderQueryParam* query_param, uint64_t session_id, int request_id) = 0;
    virtual int QueryUnfinishedOrders(uint64_t session_id, int request_id) = 0;
    virtual int QueryOrdersByPage(const PageQueryParam* query_param, uint64_t session_id, int request_id) = 0;
    virtual int QueryTradesByOXAID(uint64_t order_oxa_id, uint64_t session_id, int request_id) = 0;
    // query_param null: every trade (spot, option); margin requires it.
    virtual int QueryTrades(const TradeQueryParam* query_param, uint64_t session_id, int request_id) = 0;
    virtual int QueryTradesByPage(const PageQueryParam* query_param, uint64_t session_id, int request_id) = 0;
    // ticker null: the request names no ticker (every position). Margin does not send market.
    virtual int QueryPosition(const char* ticker, uint64_t session_id, int request_id, int market) = 0;
    virtual int QueryPositionByPage(const PageQueryParam* query_param, uint64_t session_id,
                                    int request_id) = 0;
    virtual int QueryAsset(uint64_t session_id, int request_id) = 0;
    virtual int QueryFund(uint64_t session_id, int request_id) = 0;
    // The new serial id may be written into fund_transfer->serial_id (margin writes it before
    // sending, and it stays there when the send fails).
    virtual uint64_t FundTransfer(FundTransferInfo* fund_transfer, uint64_t session_id) = 0;
    // query_param null, or serial_id 0: every transfer (spot, option); margin requires it.
    virtual int QueryFundTransfer(const FundTransferQueryParam* query_param, uint64_t session_id,
                                  int request_id) = 0;
    // Spot requires query_param, with the session's own fund account and query_type 1;
    // margin does not read it.
    virtual int QueryOtherServerFund(const OtherServerFundQueryParam* query_param, uint64_t session_id,
                                     int request_id) = 0;
    virtual int QueryETFBaseInfo(const ETFQueryParam* query_param, uint64_t session_id, int request_id) = 0;
    virtual int QueryETFTickerBasket(const ETFQueryParam* query_param, uint64_t session_id,
                                     int request_id) = 0;
    virtual int QueryIPOInfoList(uint64_t session_id, int request_id) = 0;
    virtual int QueryIPOQuotaInfo(uint64_t session_id, int request_id) = 0;
    // query_param null: no market and no ticker (everything).
    virtual int QueryOptionAuctionInfo(const OptionAuctionInfoQueryParam* query_param, uint64_t session_id,
                                       int request_id) = 0;
    virtual uint64_t CreditCashRepay(uint64_t session_id, double amount) = 0;
    // The new order id may be written into cash_repay->id (as for FundTransfer).
    virtual uint64_t CreditCashRepaySpecifiedDebt(CashRepaySpecifiedDebtInfo* cash_repay,
                                                  uint64_t session_id) = 0;
    virtual int Reserved4(uint64_t value1, uint64_t value2, uint64_t session_id) = 0;
    virtual int QueryCreditInfo1(uint64_t session_id, int request_id) = 0;
    virtual int QueryCreditInfo2(uint64_t session_id, int request_id) = 0;
    virtual int QueryCreditInfo3(uint64_t session_id, int request_id) = 0;
    virtual int QueryCreditInfo4(const PageQueryParam* query_param, uint64_t session_id, int request_id) = 0;
    virtual int QueryCreditInfo5(const TickerQueryParam* query_param, uint64_t session_id,
                                 int request_id) = 0;
    virtual int QueryCreditInfo6(uint64_t session_id, int request_id) = 0;
    virtual int QueryCreditInfo7(const TickerQueryParam* query_param, uint64_t session_id,
                                 int request_id) = 0;
    virtual int QueryCreditInfo8(const PageQueryParam* query_param, uint64_t session_id, int request_id) = 0;
    virtual int Reserved5(void* param, uint64_t session_id, int request_id) = 0;
    virtual int Reserved6(void* param, uint64_t session_id, int request_id) = 0;
    virtual int Reserved7(void* param, uint64_t session_id) = 0;
    virtual int Reserved8(void* param, uint64_t session_id, int request_id) = 0;
    virtual int QueryCreditInfo9(uint64_t session_id, int request_id) = 0;
    virtual int QueryCreditInfo10(const TickerQueryParam* query_param, uint64_t session_id,
                                  int request_id) = 0;
    virtual uint64_t InsertExecuteOrder(const ExecuteOrderInsertInfo* order, uint64_t session_id) = 0;
    virtual uint64_t InsertOptionCombinedOrder(const OptionCombinedOrderInsertInfo* order,
                                               uint64_t session_id) = 0;
    virtual int QueryOptionCombinedUnfinishedOrders(uint64_t session_id, int request_id) = 0;
    virtual int QueryOptionCombinedOrderByOXAID(uint64_t order_oxa_id, uint64_t session_id,
                                                int request_id) = 0;
    // query_param null: every combination order (QueryOptionCombinedTrades: every trade).
    virtual int QueryOptionCombinedOrders(const OptCombOrderQueryParam* query_param, uint64_t session_id,
                                          int request_id) = 0;
    virtual int Reserved9(void* param, uint64_t session_id, int request_id) = 0;
    virtual int QueryOptionCombinedTradesByOXAID(uint64_t order_oxa_id, uint64_t session_id,
                                                 int request_id) = 0;
    virtual int QueryOptionCombinedTrades(const OptCombOrderQueryParam* query_param, uint64_t session_id,
                                          int request_id) = 0;
    virtual int Reserved10(void* param, uint64_t session_id, int request_id) = 0;
    // query_param null: every combination position.
    virtual int QueryOptionCombinedPosition(const OptCombPositionQueryParam* query_param, uint64_t session_id,
                                            int request_id) = 0;
    virtual int QueryOptionCombinedStrategyInfo(uint64_t session_id, int request_id) = 0;
    virtual int QueryCreditInfo11(const TickerQueryParam* query_param, uint64_t session_id,
                                  int request_id) = 0;
    // query_param null: no market and no securities (everything).
    virtual int QueryOptionCombinedExecPosition(const OptCombExecPositionQueryParam* query_param,
                                                uint64_t session_id, int request_id) = 0;
    virtual int QueryCreditInfo12(const TickerQueryParam* query_param, uint64_t session_id,
                                  int request_id) = 0;
    virtual int QueryCreditInfo13(const TickerQueryParam* query_param, uint64_t session_id,
                                  int request_id) = 0;
    virtual int QueryCreditPledgeStkByPage(const PageQueryParam* query_param, uint64_t session_id,
                                           int request_id) = 0;
    virtual int QueryCreditTargetStkByPage(const PageQueryParam* query_param, uint64_t session_id,
                                           int request_id) = 0;
    virtual int QueryIssueInfoList(uint64_t session_id, int request_id) = 0;
    virtual int QuerySecurityInfo(const TickerQueryParam* query_param, uint64_t session_id,
                                  int request_id) = 0;
    // The new order id may be written into request->id (as for FundTransfer).
    virtual uint64_t CreditRequest(CreditRequestParam* request, uint64_t session_id) = 0;
    virtual int QueryCreditInfo14(const uint64_t* query_param, uint64_t session_id, int request_id) = 0;
    virtual int QueryYesterdayAsset(uint64_t session_id, int request_id) = 0;
    virtual int QueryETFByPage(const PageQueryParam* query_param, uint64_t session_id, int request_id) = 0;
    virtual int QuerySecurityByPage(const PageQueryParam* query_param, uint64_t session_id,
                                    int request_id) = 0;
    virtual int QueryHKConnectIndicativeExchangeRateInfo(uint64_t session_id, int request_id) = 0;
    virtual int QueryHKConnectSpreadTable(const HKConnectSpreadQueryParam* query_param, uint64_t session_id,
                                          int request_id) = 0;
    virtual int QueryCreditDebtToRepayTodayByPage(const DebtToRepayQueryParam* query_param,
                                                  uint64_t session_id, int request_id) = 0;

protected:
    // The object lives until the process ends; the application never deletes it.
    TraderApi() = default;
    ~TraderApi() = default;
    TraderApi(const TraderApi&) = delete;
    TraderApi& operator=(const TraderApi&) = delete;
};

}  // namespace API
}  // namespace OXA
