// What a careless application gets through the public interface, against the simulated
// gateway: the fund account a user text logs in, Logout while the link is down, the reasons
// OnDisconnected receives, and the spot and option requests given null or empty records (a
// refusal with its code, or a query for everything), none of which clears the error record.
#include "support/LoginFixture.h"

#include <functional>
#include <string>

#include "api/ErrorCodes.h"
#include "gateway_sim/SimOption.h"
#include "support/SessionState.h"

namespace {

using namespace oxa_test;
using namespace std::chrono_literals;

// The user text as the gateway login carries it (and the session's account text says it).
TEST_F(GatewayLoginTest, UserTextIsReadAsADecimalFundAccount) {
    const struct {
        const char* user;
        uint64_t account;
    } cases[] = {
        {"10000123456", 10000123456u},
        {"12ab", 12},
        {"abc", 0},
        {"", 0},
        {"99999999999999999999", 0},  // beyond 64 bits
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.user);
        sim_.clear_frames();
        const uint64_t session = Login(c.user);
        ASSERT_NE(session, 0u) << LastError();
        const auto frame = sim_.wait_for_frame(OXA::API::FUNC_ID_LOGIN, 2000ms);
        ASSERT_TRUE(frame);
        EXPECT_EQ(Le64(frame->body, 0), c.account);
        EXPECT_EQ(std::string(api_->GetAccountByOXAID(session << 40 | 1)), std::to_string(c.account));
    }
}

// Nothing can be sent while the link is down: the session stays and logs out once it is back.
TEST_F(GatewayLoginTest, LogoutWhileTheLinkIsDownAnswers1002AndKeepsTheSession) {
    const uint64_t session = Login();
    ASSERT_NE(session, 0u);
    ASSERT_TRUE(sim_.refuse_connections());
    sim_.close_connections();
    ASSERT_TRUE(WaitUntil([&] { return spi_.disconnected.load() == 1; }));
    // A link lost before its registrations were answered was never reported up: count from here.
    const int connected = spi_.connected.load();
    const size_t logouts_sent = sim_.count(OXA::API::FUNC_ID_LOGOUT_REQ);
    EXPECT_EQ(api_->Logout(session), OXA::API::kErrNotConnected);
    EXPECT_EQ(LastError(), OXA::API::kErrNotConnected);
    EXPECT_EQ(backend_->logouts.load(), 0);
    ASSERT_TRUE(sim_.accept_connections());
    ASSERT_TRUE(WaitUntil([&] { return spi_.connected.load() == connected + 1; }, 10000ms));
    EXPECT_EQ(api_->Logout(session), 0);
    EXPECT_EQ(backend_->logouts.load(), 1);
    EXPECT_EQ(sim_.count(OXA::API::FUNC_ID_LOGOUT_REQ), logouts_sent + 1) << "only the second Logout went out";
}

// The connection's code reaches OnDisconnected as it is: 0 when the library stops the
// connection itself, the end of file when the gateway closes it.
TEST_F(GatewayLoginTest, OnDisconnectedReceivesTheConnectionsCode) {
    const struct {
        const char* name;
        std::function<void()> drop;
        int reason;
    } cases[] = {
        {"Release", [&] { api_->Release(); }, 0},
        {"the gateway closes the connection", [&] { sim_.close_connections(); }, 2 /* asio: end of file */},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_NE(Login(), 0u) << LastError();
        const int before = spi_.disconnected.load();
        c.drop();
        ASSERT_TRUE(WaitUntil([&] { return spi_.disconnected.load() == before + 1; }));
        EXPECT_EQ(spi_.last_code.load(), c.reason);
    }
}

// A first Login that fails leaves its connection up and retrying, with no socket type fixed for
// the process yet: its links are reported both ways, never up without their loss.
TEST_F(GatewayLoginTest, AConnectionWhoseFirstLoginFailedReportsItsLossAsItsLink) {
    LoginAnswer refusal;
    refusal.error_code = 4097;
    sim_.set_login_answer(refusal);
    EXPECT_EQ(Login(), 0u);
    EXPECT_EQ(LastError(), 4097);
    ASSERT_TRUE(WaitUntil([&] { return spi_.connected.load() == 1; }));
    const int disconnected = spi_.disconnected.load();
    sim_.close_connections();
    ASSERT_TRUE(WaitUntil([&] { return spi_.disconnected.load() == disconnected + 1; }, 10000ms))
        << "OnConnected came for the link, so its loss is reported too";
    EXPECT_EQ(spi_.last_code.load(), 2);
}

// A spot and an option account, served by the library's own back-ends.
class CarelessRequestTest : public GatewayLoginTest {
protected:
    static constexpr uint64_t kOptionAccount = 9001;

    void SetUp() override {
        GatewayLoginTest::SetUp();
        if (HasFatalFailure()) return;
        ResetSessionState();
        api_->SetInnerApiMaker(nullptr);
        sim_.set_account_business(kOptionAccount, 3);
        spot_ = Login("7001");
        option_ = Login(std::to_string(kOptionAccount).c_str());
        ASSERT_NE(spot_, 0u) << LastError();
        ASSERT_NE(option_, 0u) << LastError();
        ASSERT_NE(spot_ >> 16, option_ >> 16) << "one node per business";
    }

    oxa_sim::SimOption option_sim_{sim_};
    uint64_t spot_ = 0;
    uint64_t option_ = 0;
};

// Kept: a request that succeeds, or one that refuses without a code, leaves the record as it was.
constexpr int kKept = -1;
constexpr int kEarlier = 4242;

TEST_F(CarelessRequestTest, NullAndEmptyRecordsAndWhatTheRecordThenHolds) {
    using namespace OXA::API;
    const uint64_t s = spot_;
    const uint64_t o = option_;
    const uint64_t unknown_option = (o & ~uint64_t{0xffff}) | 0x7777;
    const TickerQueryParam empty_ticker{};
    const struct {
        const char* name;
        std::function<int64_t()> call;
        int64_t result;
        int code;
    } rows[] = {
        // spot: a null filter asks for everything; a required record refuses the query
        {"spot QueryOrders", [&] { return api_->QueryOrders(nullptr, s, 1); }, 0, kKept},
        {"spot QueryTrades", [&] { return api_->QueryTrades(nullptr, s, 1); }, 0, kKept},
        {"spot QueryPosition", [&] { return api_->QueryPosition(nullptr, s, 1, 1); }, 0, kKept},
        {"spot QueryFundTransfer", [&] { return api_->QueryFundTransfer(nullptr, s, 1); }, 0, kKept},
        {"spot QueryOrdersByPage", [&] { return api_->QueryOrdersByPage(nullptr, s, 1); }, -1, kErrBadParameter},
        {"spot QueryTradesByPage", [&] { return api_->QueryTradesByPage(nullptr, s, 1); }, -1, kErrBadParameter},
        {"spot QueryPositionByPage", [&] { return api_->QueryPositionByPage(nullptr, s, 1); }, -1, kErrBadParameter},
        {"spot QueryETFByPage", [&] { return api_->QueryETFByPage(nullptr, s, 1); }, -1, kErrBadParameter},
        {"spot QuerySecurityByPage", [&] { return api_->QuerySecurityByPage(nullptr, s, 1); }, -1, kErrBadParameter},
        {"spot QueryETFBaseInfo", [&] { return api_->QueryETFBaseInfo(nullptr, s, 1); }, -1, kErrBadParameter},
        {"spot QueryETFTickerBasket", [&] { return api_->QueryETFTickerBasket(nullptr, s, 1); }, -1,
         kErrBadParameter},
        {"spot QuerySecurityInfo", [&] { return api_->QuerySecurityInfo(nullptr, s, 1); }, -1, kErrBadParameter},
        {"spot QueryHKConnectSpreadTable", [&] { return api_->QueryHKConnectSpreadTable(nullptr, s, 1); }, -1,
         kErrBadParameter},
        {"spot QueryOtherServerFund", [&] { return api_->QueryOtherServerFund(nullptr, s, 1); }, -1,
         kErrQueryAccountMismatch},
        {"spot QuerySecurityInfo, empty ticker", [&] { return api_->QuerySecurityInfo(&empty_ticker, s, 1); }, -1,
         kKept},
        {"spot InsertExecuteOrder (not offered)", [&] { return int64_t(api_->InsertExecuteOrder(nullptr, s)); }, 0,
         kErrNotOffered},
        {"spot QueryCreditDebtToRepayTodayByPage (not offered)",
         [&] { return api_->QueryCreditDebtToRepayTodayByPage(nullptr, s, 1); }, kErrNotOffered, kErrNotOffered},

        // option: a null order record is 1009, a null transfer records nothing
        {"option InsertOrder", [&] { return int64_t(api_->InsertOrder(nullptr, o)); }, 0, kErrBadParameter},
        {"option InsertExecuteOrder", [&] { return int64_t(api_->InsertExecuteOrder(nullptr, o)); }, 0,
         kErrBadParameter},
        {"option InsertOptionCombinedOrder", [&] { return int64_t(api_->InsertOptionCombinedOrder(nullptr, o)); }, 0,
         kErrBadParameter},
        {"option FundTransfer", [&] { return int64_t(api_->FundTransfer(nullptr, o)); }, 0, kKept},
        {"option QueryOrdersByPage", [&] { return api_->QueryOrdersByPage(nullptr, o, 1); }, -1, kErrBadParameter},
        {"option QueryTradesByPage", [&] { return api_->QueryTradesByPage(nullptr, o, 1); }, -1, kErrBadParameter},
        {"option QueryPositionByPage", [&] { return api_->QueryPositionByPage(nullptr, o, 1); }, -1,
         kErrBadParameter},
        // option: every query with a null filter asks for everything
        {"option QueryOrders", [&] { return api_->QueryOrders(nullptr, o, 2); }, 0, kKept},
        {"option QueryTrades", [&] { return api_->QueryTrades(nullptr, o, 3); }, 0, kKept},
        {"option QueryPosition", [&] { return api_->QueryPosition(nullptr, o, 4, 0); }, 0, kKept},
        {"option QueryFundTransfer", [&] { return api_->QueryFundTransfer(nullptr, o, 5); }, 0, kKept},
        {"option QueryOptionAuctionInfo", [&] { return api_->QueryOptionAuctionInfo(nullptr, o, 6); }, 0, kKept},
        {"option QueryOptionCombinedOrders", [&] { return api_->QueryOptionCombinedOrders(nullptr, o, 7); }, 0,
         kKept},
        {"option QueryOptionCombinedTrades", [&] { return api_->QueryOptionCombinedTrades(nullptr, o, 8); }, 0,
         kKept},
        {"option QueryOptionCombinedPosition", [&] { return api_->QueryOptionCombinedPosition(nullptr, o, 9); }, 0,
         kKept},
        {"option QueryOptionCombinedExecPosition",
         [&] { return api_->QueryOptionCombinedExecPosition(nullptr, o, 10); }, 0, kKept},
        // option: an unknown session of the node, and what the business does not offer
        {"option QueryAsset, unknown session", [&] { return api_->QueryAsset(unknown_option, 1); }, -1,
         kErrSessionInvalid},
        {"option QueryOrders, unknown session", [&] { return api_->QueryOrders(nullptr, unknown_option, 1); }, -1,
         kErrSessionInvalid},
        {"option QueryHKConnectIndicativeExchangeRateInfo (not offered)",
         [&] { return api_->QueryHKConnectIndicativeExchangeRateInfo(o, 1); }, kErrNotOfferedMargin,
         kErrNotOfferedMargin},
        {"option QueryHKConnectSpreadTable (not offered)",
         [&] { return api_->QueryHKConnectSpreadTable(nullptr, o, 1); }, kErrNotOfferedMargin, kErrNotOfferedMargin},
        {"option QueryCreditDebtToRepayTodayByPage (not offered)",
         [&] { return api_->QueryCreditDebtToRepayTodayByPage(nullptr, o, 1); }, kErrNotOffered, kErrNotOffered},
    };
    for (const auto& r : rows) {
        SCOPED_TRACE(r.name);
        api_->SetLastError(kEarlier, "earlier");
        EXPECT_EQ(r.call(), r.result);
        EXPECT_EQ(LastError(), r.code == kKept ? kEarlier : r.code);
    }
}

}  // namespace
