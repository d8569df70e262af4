// Push registrations across reconnects, end to end on loopback through the public interface
// against the simulated gateway, with application threads ordering on several accounts: however
// the link is cut, the gateway reads no order of an account on a link before that account's
// registration on the same link, so every order it executes has a link for its events; a
// connection that serves accounts of two nodes registers both again.
#include "support/SpotFixture.h"

#include <condition_variable>
#include <map>
#include <mutex>
#include <optional>
#include <set>
#include <sstream>

#include "api_common/CInnerApiInterface/TcpClientArray.h"
#include "gateway_sim/SimWire.h"
#include "support/LogStall.h"
#include "support/SessionState.h"

namespace {

using namespace oxa_test;
using namespace std::chrono_literals;

constexpr uint32_t kInsert = 0x111;
constexpr uint32_t kPushReg = oxa_sim::kMsgPushReg;

class LinkTest : public SpotFixture {
protected:
    LinkTest() : SpotFixture(9, 1, 20261214, 2) {}
    OXA::API::TraderSpi* Spi() override { return &spi_; }

    void SetUp() override {
        SpotFixture::SetUp();
        ResetSessionState();
    }

    // Accounts 7001, 7002, ... logged in on one connection, fund indexes 1, 2, ...
    std::vector<uint64_t> LoginAccounts(int n) {
        std::vector<uint64_t> sessions;
        for (int i = 0; i < n; ++i) {
            const std::string account = std::to_string(7001 + i);
            const uint64_t session = Login(account.c_str(), static_cast<uint32_t>(i + 1));
            EXPECT_NE(session, 0u) << account << ": " << api_->GetApiLastError()->error_id;
            sessions.push_back(session);
        }
        return sessions;
    }

    // One application thread per session, each placing an order about every millisecond.
    class Stream {
    public:
        Stream(TraderImpl* api, const std::vector<uint64_t>& sessions) {
            for (uint64_t session : sessions) {
                threads_.emplace_back([this, api, session] {
                    const OrderInsertInfo order = SpotOrder();
                    while (!stop_.load()) {
                        if (api->InsertOrder(&order, session) != 0) ++placed_;
                        std::this_thread::sleep_for(1ms);
                    }
                });
            }
        }
        ~Stream() { Stop(); }
        void Stop() {
            stop_.store(true);
            for (auto& t : threads_)
                if (t.joinable()) t.join();
        }
        size_t placed() const { return placed_.load(); }

    private:
        std::atomic<bool> stop_{false};
        std::atomic<size_t> placed_{0};
        std::vector<std::thread> threads_;
    };

    // The order frames the gateway read, by connection, and those it read on a link before the
    // account's registration there.
    struct Audit {
        size_t orders = 0;
        std::map<uint64_t, std::vector<uint64_t>> order_ids;  // by connection
        std::vector<std::string> unregistered;
        std::set<uint64_t> connections_with_orders;
    };
    Audit AuditFrames() const { return AuditFrames(sim_); }
    static Audit AuditFrames(const GatewaySim& gateway) {
        Audit audit;
        std::map<uint64_t, std::set<uint64_t>> registered;  // connection -> accounts
        for (const auto& f : gateway.frames()) {
            const oxa_sim::WireReader r(f.body);
            if (f.msg_id == kPushReg) {
                registered[f.conn_id].insert(r.get_uint(oxa_sim::push_reg_req::kFundAccount).value_or(0));
            } else if (f.msg_id == kInsert) {
                const uint64_t account = r.get_uint(oxa_sim::spot_insert_req::kFundAccount).value_or(0);
                const uint64_t id = r.get_uint(oxa_sim::spot_insert_req::kOrderId).value_or(0);
                ++audit.orders;
                audit.order_ids[f.conn_id].push_back(id);
                audit.connections_with_orders.insert(f.conn_id);
                if (registered[f.conn_id].count(account) == 0) {
                    std::ostringstream s;
                    s << "order " << id << " of " << account << " on connection " << f.conn_id;
                    audit.unregistered.push_back(s.str());
                }
            }
        }
        return audit;
    }

    // Of these order ids, those that got no order event (yet).
    std::vector<uint64_t> WithoutEvents(const std::vector<uint64_t>& ids) {
        std::set<uint64_t> seen;
        {
            std::lock_guard<std::mutex> lk(spi_.mu);
            for (const auto& o : spi_.orders) seen.insert(V(o.info.order_oxa_id));
        }
        std::vector<uint64_t> missing;
        for (uint64_t id : ids)
            if (seen.count(id) == 0) missing.push_back(id);
        return missing;
    }

    // The stream stopped: one more order on the live link, read by the gateway, so it has read
    // everything before it; then every order read on that link must get its event.
    void ExpectEventsOnTheLastLink(uint64_t session) { ExpectEventsOnTheLastLink(sim_, session); }
    void ExpectEventsOnTheLastLink(const GatewaySim& gateway, uint64_t session) {
        const OrderInsertInfo order = SpotOrder();
        uint64_t marker = 0;
        ASSERT_TRUE(WaitUntil([&] { return (marker = api_->InsertOrder(&order, session)) != 0; }, 10000ms));
        ASSERT_TRUE(gateway.wait_until(
            [&](const std::vector<oxa_sim::ReceivedFrame>& frames) {
                for (const auto& f : frames)
                    if (f.msg_id == kInsert &&
                        oxa_sim::WireReader(f.body).get_uint(oxa_sim::spot_insert_req::kOrderId) == marker)
                        return true;
                return false;
            },
            10000ms));
        const Audit audit = AuditFrames(gateway);
        ASSERT_FALSE(audit.order_ids.empty());
        const std::vector<uint64_t>& last = audit.order_ids.rbegin()->second;
        std::vector<uint64_t> missing;
        WaitUntil([&] { return (missing = WithoutEvents(last)).empty(); }, 10000ms);
        EXPECT_TRUE(missing.empty()) << missing.size() << " of the " << last.size()
                                     << " orders the gateway read on the last link got no event";
    }

    // Cuts the link and waits for the client's next connection.
    void Cut() {
        const size_t accepted = sim_.accepted_count();
        ASSERT_GE(sim_.close_connections(), 1u);
        ASSERT_TRUE(sim_.wait_for_accepted(accepted + 1, 10000ms)) << "no reconnect";
    }

    SpotEventSpi spi_;
};

std::string Join(const std::vector<std::string>& lines) {
    std::string out;
    for (size_t i = 0; i < lines.size() && i < 5; ++i) out += "\n  " + lines[i];
    return out;
}

TEST_F(LinkTest, CutLinksUnderAnOrderStreamLoseNoOrdersEvents) {
    const std::vector<uint64_t> sessions = LoginAccounts(3);
    ASSERT_TRUE(WaitUntil([&] { return spi_.connected.load() >= 1; }));
    Stream stream(api_, sessions);
    for (int cut = 0; cut < 4; ++cut) {
        std::this_thread::sleep_for(150ms);  // orders flow, the send ring holds some
        Cut();
    }
    std::this_thread::sleep_for(150ms);
    stream.Stop();
    EXPECT_GT(stream.placed(), 0u);

    ExpectEventsOnTheLastLink(sessions[0]);
    const Audit audit = AuditFrames();
    EXPECT_GE(audit.connections_with_orders.size(), 3u) << "orders flowed on the links in between";
    EXPECT_TRUE(audit.unregistered.empty()) << audit.unregistered.size() << " of " << audit.orders
                                            << " orders read before their account's registration on the link:"
                                            << Join(audit.unregistered);
}

// Links accepted and dropped 50 ms later, again and again: a link that is gone holds nothing
// back, and the one that stays registers every account before its first order.
TEST_F(LinkTest, AFlappingLinkUnderAnOrderStreamLosesNoOrdersEvents) {
    const std::vector<uint64_t> sessions = LoginAccounts(3);
    spot_->SetPushRegisterTimeout(10000ms);  // what a dead link's registration would wait
    ASSERT_TRUE(WaitUntil([&] { return spi_.connected.load() >= 1; }));
    Stream stream(api_, sessions);
    for (int flap = 0; flap < 12; ++flap) {
        const size_t accepted = sim_.accepted_count();
        ASSERT_GE(sim_.close_connections(), 1u);
        ASSERT_TRUE(sim_.wait_for_accepted(accepted + 1, 10000ms)) << "no reconnect";
        std::this_thread::sleep_for(50ms);
    }
    std::this_thread::sleep_for(200ms);
    stream.Stop();

    ExpectEventsOnTheLastLink(sessions[1]);
    const Audit audit = AuditFrames();
    EXPECT_TRUE(audit.unregistered.empty()) << audit.unregistered.size() << " of " << audit.orders
                                            << " orders read before their account's registration on the link:"
                                            << Join(audit.unregistered);
}

// Accounts of nodes 6 and 7 on one connection: a new link registers both, not only the node
// of the last login.
TEST_F(LinkTest, AConnectionServingTwoNodesRegistersBothAgain) {
    for (uint64_t account : {7101u, 7102u}) {
        oxa_sim::SpotLoginAnswer a;
        a.node_id = account == 7101u ? 6 : 7;
        a.fund_index = 1;
        a.trading_day = static_cast<int32_t>(trading_day_);
        sim_.set_account_spot_login_answer(account, a);
    }
    const uint64_t first = api_->Login("127.0.0.1", sim_.port(), "7101", "pw", 1, nullptr, nullptr);
    const uint64_t second = api_->Login("127.0.0.1", sim_.port(), "7102", "pw", 1, nullptr, nullptr);
    ASSERT_NE(first, 0u);
    ASSERT_NE(second, 0u);
    ASSERT_EQ(first >> 16, 6u);
    ASSERT_EQ(second >> 16, 7u);
    ASSERT_EQ(sim_.accepted_count(), 1u) << "one connection serves both";

    Cut();
    const auto conns = sim_.open_connections();
    ASSERT_EQ(conns.size(), 1u);
    const uint64_t link = conns[0]->id();
    EXPECT_TRUE(sim_.wait_until(
        [&](const std::vector<oxa_sim::ReceivedFrame>& frames) {
            std::set<uint64_t> registered;
            for (const auto& f : frames)
                if (f.conn_id == link && f.msg_id == kPushReg)
                    registered.insert(
                        oxa_sim::WireReader(f.body).get_uint(oxa_sim::push_reg_req::kFundAccount).value_or(0));
            return registered == std::set<uint64_t>{7101, 7102};
        },
        10000ms))
        << "both accounts registered on the new link";
    // the gateway records a frame before it handles it
    for (uint64_t account : {7101u, 7102u}) {
        EXPECT_TRUE(WaitUntil(
            [&] {
                auto conn = sim_.push_connection(account);
                return conn && conn->id() == link;
            },
            10000ms))
            << account << " has its pushes on the new link";
    }
}

// Two gateways, one account on each: the registration that one link waits for, unanswered,
// holds back neither the other link's registration nor its events.
TEST_F(LinkTest, ARegistrationWaitingOnOneLinkHoldsNoOtherLinkBack) {
    GatewaySim other;
    other.enable_spot_orders(true);
    ASSERT_TRUE(other.start(0));
    oxa_sim::SpotLoginAnswer b;
    b.node_id = 3;
    b.fund_index = 1;
    b.trading_day = static_cast<int32_t>(trading_day_);
    other.set_spot_login_answer(b);
    ASSERT_NE(Login("7201", 1), 0u);
    const uint64_t session = LoginAt(other.port(), "7202");
    ASSERT_NE(session, 0u);
    spot_->SetPushRegisterTimeout(30000ms);

    // this gateway's link comes back and its registration goes unanswered
    sim_.set_reply(kPushReg, ReplyPlan::never());
    sim_.clear_frames();
    Cut();
    ASSERT_TRUE(sim_.wait_for_frame(kPushReg, 10000ms)) << "the new link registers its account";

    // the other gateway's link comes back meanwhile
    const size_t accepted = other.accepted_count();
    ASSERT_EQ(other.close_connections(), 1u);
    ASSERT_TRUE(other.wait_for_accepted(accepted + 1, 10000ms));
    const uint64_t link = other.open_connections().at(0)->id();
    EXPECT_TRUE(WaitUntil(
        [&] {
            auto conn = other.push_connection(7202);
            return conn && conn->id() == link;
        },
        10000ms))
        << "registered on its new link without waiting for the other link's answer";
    const OrderInsertInfo order = SpotOrder();
    uint64_t id = 0;
    ASSERT_TRUE(WaitUntil([&] { return (id = api_->InsertOrder(&order, session)) != 0; }, 10000ms));
    EXPECT_TRUE(WaitUntil([&] { return WithoutEvents({id}).empty(); }, 10000ms)) << "its events came";
}

// The gateway goes (its connections close, and all it knew is lost) and another takes its port
// while the accounts order: the new one numbers its pushes from 1 again, far below what the
// first one reached, and every order it reads gets its events all the same.
TEST_F(LinkTest, AGatewayRestartedWithoutItsStateUnderAnOrderStreamLosesNoEvents) {
    const std::vector<uint64_t> sessions = LoginAccounts(3);
    ASSERT_TRUE(WaitUntil([&] { return spi_.connected.load() >= 1; }));
    const int connected = spi_.connected.load();
    Stream stream(api_, sessions);
    std::this_thread::sleep_for(300ms);  // the first gateway's numbers climb
    const uint16_t port = sim_.port();
    sim_.stop();
    GatewaySim second;
    second.enable_spot_orders(true);
    ASSERT_TRUE(second.start(port));
    ASSERT_TRUE(WaitUntil([&] { return spi_.connected.load() > connected; }, 10000ms)) << "no reconnect";
    std::this_thread::sleep_for(150ms);
    stream.Stop();

    ExpectEventsOnTheLastLink(second, sessions[2]);
    const Audit audit = AuditFrames(second);
    EXPECT_GT(audit.orders, 1u) << "orders flowed to the new gateway";
    EXPECT_TRUE(audit.unregistered.empty()) << audit.unregistered.size() << " of " << audit.orders
                                            << " orders read before their account's registration on the link:"
                                            << Join(audit.unregistered);
    for (uint64_t session : sessions) {
        OrderInsertInfo order = SpotOrder();
        const uint64_t id = api_->InsertOrder(&order, session);
        ASSERT_NE(id, 0u) << api_->GetApiLastError()->error_id;
        EXPECT_TRUE(WaitUntil([&] { return WithoutEvents({id}).empty(); }, 10000ms)) << "session " << session;
    }
}

// The gateway that takes the port refuses the push registration of one account of the
// connection and accepts the other's: no order of the refused account reaches it (each call
// returns 0 with 1020), the other trades with its events; the refused one trades again once a
// registration is accepted, on the next link or by a new Login.
TEST_F(LinkTest, AGatewayRestartedRefusingARegistrationReadsNoOrderOfThatAccount) {
    const std::vector<uint64_t> sessions = LoginAccounts(2);  // 7001, 7002
    ASSERT_TRUE(WaitUntil([&] { return spi_.connected.load() >= 1; }));
    const int connected = spi_.connected.load();
    Stream stream(api_, sessions);
    std::this_thread::sleep_for(150ms);
    const uint16_t port = sim_.port();
    sim_.stop();
    GatewaySim second;
    second.enable_spot_orders(true);
    second.set_account_push_reg_error(7001, 4104);
    ASSERT_TRUE(second.start(port));
    ASSERT_TRUE(WaitUntil([&] { return spi_.connected.load() > connected; }, 10000ms))
        << "OnConnected comes once every registration is answered, a refusal too";
    std::this_thread::sleep_for(150ms);
    stream.Stop();

    auto orders_of = [&](uint64_t account) {
        size_t n = 0;
        for (const auto& f : second.frames())
            if (f.msg_id == kInsert &&
                oxa_sim::WireReader(f.body).get_uint(oxa_sim::spot_insert_req::kFundAccount) == account)
                ++n;
        return n;
    };
    const OrderInsertInfo order = SpotOrder();
    EXPECT_EQ(api_->InsertOrder(&order, sessions[0]), 0u);
    EXPECT_EQ(api_->GetApiLastError()->error_id, OXA::API::kErrPushNotRegistered);
    EXPECT_EQ(api_->CancelOrder(sessions[0] << 40 | 1, sessions[0]), 0u);
    EXPECT_EQ(api_->GetApiLastError()->error_id, OXA::API::kErrPushNotRegistered);
    ExpectEventsOnTheLastLink(second, sessions[1]);
    EXPECT_GT(orders_of(7002), 1u) << "the accepted account trades on";
    EXPECT_EQ(orders_of(7001), 0u) << "the refused account's orders reached the gateway";

    auto trades = [&](uint64_t session) {
        const uint64_t id = api_->InsertOrder(&order, session);
        if (id == 0) {
            ADD_FAILURE() << "refused: " << api_->GetApiLastError()->error_id;
            return false;
        }
        return WaitUntil([&] { return WithoutEvents({id}).empty(); }, 10000ms);
    };
    // a new Login of the account, now accepted, on the same link
    second.set_account_push_reg_error(7001, 0);
    oxa_sim::SpotLoginAnswer answer;
    answer.node_id = static_cast<int32_t>(node_);
    answer.fund_index = 1;
    answer.trading_day = static_cast<int32_t>(trading_day_);
    second.set_spot_login_answer(answer);
    ASSERT_EQ(LoginAt(port, "7001"), sessions[0]) << api_->GetApiLastError()->error_id;
    EXPECT_TRUE(trades(sessions[0]));

    // refused on the next link, accepted on the one after
    auto cut = [&] {
        const int before = spi_.connected.load();
        const size_t accepted = second.accepted_count();
        ASSERT_GE(second.close_connections(), 1u);
        ASSERT_TRUE(second.wait_for_accepted(accepted + 1, 10000ms));
        ASSERT_TRUE(WaitUntil([&] { return spi_.connected.load() > before; }, 10000ms));
    };
    second.set_account_push_reg_error(7001, 4104);
    cut();
    EXPECT_EQ(api_->InsertOrder(&order, sessions[0]), 0u);
    EXPECT_EQ(api_->GetApiLastError()->error_id, OXA::API::kErrPushNotRegistered);
    EXPECT_TRUE(trades(sessions[1]));
    second.set_account_push_reg_error(7001, 0);
    cut();
    EXPECT_TRUE(trades(sessions[0]));
    EXPECT_EQ(orders_of(7001), 2u) << "only the two orders made while it was registered";
}

// The gateway stops reading while the account orders, so its orders pile up in the send ring,
// and the link is cut. The next link writes nothing but its registration until the answer came:
// then what the ring held goes out when the gateway accepted the account, and is dropped, never
// sent there, when it refused it (the account's calls get 1020).
TEST_F(LinkTest, WhatTheOldLinkLeftUnsentWaitsForTheNewLinksAnswers) {
    const std::vector<uint64_t> sessions = LoginAccounts(1);  // 7001
    ASSERT_TRUE(WaitUntil([&] { return spi_.connected.load() >= 1; }));
    auto client = OXA::API::_gArrTcpClient.Get(static_cast<uint8_t>(node_));
    ASSERT_TRUE(client);
    sim_.enable_spot_orders(false);  // read and recorded, not executed: tens of thousands come
    constexpr std::chrono::milliseconds kAnswerDelay{300};
    sim_.set_reply(kPushReg, ReplyPlan::delayed(kAnswerDelay));
    constexpr uint32_t kStall = 0x1FF;
    constexpr uint32_t kMarker = 0x1FE;
    std::mutex mu;
    std::condition_variable cv;
    bool stalled = false, go_on = false;
    sim_.on(kStall, [&](const oxa_sim::Exchange&) {  // on the connection's reader: it reads no more
        std::unique_lock<std::mutex> lk(mu);
        stalled = true;
        cv.notify_all();
        cv.wait_for(lk, 10000ms, [&] { return go_on; });
    });
    const OrderInsertInfo order = SpotOrder();

    for (const int32_t error : {0, 4104}) {
        SCOPED_TRACE(error);
        sim_.set_account_push_reg_error(7001, 0);
        stalled = go_on = false;
        sim_.clear_frames();
        ASSERT_EQ(client->request_async(kStall, 1, nullptr, 0), 0);
        {
            std::unique_lock<std::mutex> lk(mu);
            ASSERT_TRUE(cv.wait_for(lk, 10000ms, [&] { return stalled; }));
        }
        const uint64_t old_link = sim_.open_connections().at(0)->id();
        size_t placed = 0;  // far more than the socket buffers hold
        for (int i = 0; i < 100000; ++i) placed += api_->InsertOrder(&order, sessions[0]) != 0;
        ASSERT_GT(placed, 0u);

        sim_.set_account_push_reg_error(7001, error);
        const int connected = spi_.connected.load();
        const size_t accepted = sim_.accepted_count();
        sim_.close_connections();
        {
            std::lock_guard<std::mutex> lk(mu);
            go_on = true;
        }
        cv.notify_all();
        ASSERT_TRUE(sim_.wait_for_accepted(accepted + 1, 10000ms));
        ASSERT_TRUE(WaitUntil([&] { return spi_.connected.load() > connected; }, 10000ms));
        // A marker sent now goes out behind whatever the ring still held: once the gateway read
        // it, it read all that went before.
        ASSERT_EQ(client->request_async(kMarker, 2, nullptr, 0), 0);
        ASSERT_TRUE(sim_.wait_for_frame(kMarker, 30000ms)) << "the link writes again";

        std::optional<oxa_sim::ReceivedFrame> registration, first_order;
        size_t orders = 0;
        for (const auto& f : sim_.frames()) {
            if (f.conn_id == old_link) continue;
            if (f.msg_id == kPushReg && !registration) registration = f;
            if (f.msg_id != kInsert) continue;
            if (!first_order) first_order = f;
            ++orders;
        }
        ASSERT_TRUE(registration);
        if (error != 0) {
            EXPECT_EQ(orders, 0u) << "orders the old link left unsent reached the gateway that refused the account";
            EXPECT_EQ(api_->InsertOrder(&order, sessions[0]), 0u);
            EXPECT_EQ(api_->GetApiLastError()->error_id, OXA::API::kErrPushNotRegistered);
            continue;
        }
        ASSERT_GT(orders, 0u) << "what the old link left unsent goes out once the account is registered";
        EXPECT_GE(first_order->at - registration->at, kAnswerDelay) << "sent before the registration's answer";
    }
}

// Links cut while their registrations wait for answers are never reported up (each loss is), and
// the link that stays is, once its answers came.
TEST_F(LinkTest, ALinkLostBeforeItsRegistrationsAreAnsweredIsNeverReportedUp) {
    LoginAccounts(2);
    ASSERT_TRUE(WaitUntil([&] { return spi_.connected.load() >= 1; }));
    const int connected = spi_.connected.load();
    const int disconnected = spi_.disconnected.load();
    sim_.set_reply(kPushReg, ReplyPlan::delayed(1500ms));
    constexpr int kCuts = 4;
    for (int cut = 0; cut < kCuts; ++cut) {
        const size_t regs = sim_.count(kPushReg);
        Cut();
        ASSERT_TRUE(sim_.wait_until(
            [&](const std::vector<oxa_sim::ReceivedFrame>& frames) {
                size_t n = 0;
                for (const auto& f : frames) n += f.msg_id == kPushReg;
                return n >= regs + 2;
            },
            10000ms))
            << "the new link registers both accounts";
    }
    ASSERT_TRUE(WaitUntil([&] { return spi_.disconnected.load() == disconnected + kCuts; }, 10000ms))
        << "every lost link is reported";
    EXPECT_EQ(spi_.connected.load(), connected) << "a link lost before its answers was reported up";
    EXPECT_TRUE(WaitUntil([&] { return spi_.connected.load() == connected + 1; }, 10000ms));
}

// A registration the gateway leaves unanswered: OnConnected comes once the wait ran out, and the
// account sends no order on that link until a registration is accepted (the next link here).
TEST_F(LinkTest, AnAccountWhoseRegistrationWentUnansweredSendsNoOrderOnTheLink) {
    const std::vector<uint64_t> sessions = LoginAccounts(1);
    ASSERT_TRUE(WaitUntil([&] { return spi_.connected.load() >= 1; }));
    spot_->SetPushRegisterTimeout(300ms);
    sim_.set_reply(kPushReg, ReplyPlan::never());
    int connected = spi_.connected.load();
    Cut();
    ASSERT_TRUE(WaitUntil([&] { return spi_.connected.load() > connected; }, 10000ms))
        << "reported up once the wait ran out";
    const size_t orders = sim_.count(kInsert);
    const OrderInsertInfo order = SpotOrder();
    EXPECT_EQ(api_->InsertOrder(&order, sessions[0]), 0u);
    EXPECT_EQ(api_->GetApiLastError()->error_id, OXA::API::kErrPushNotRegistered);
    EXPECT_EQ(sim_.count(kInsert), orders);

    sim_.set_reply(kPushReg, ReplyPlan::immediate());
    connected = spi_.connected.load();
    Cut();
    ASSERT_TRUE(WaitUntil([&] { return spi_.connected.load() > connected; }, 10000ms));
    const uint64_t id = api_->InsertOrder(&order, sessions[0]);
    ASSERT_NE(id, 0u) << api_->GetApiLastError()->error_id;
    EXPECT_TRUE(WaitUntil([&] { return WithoutEvents({id}).empty(); }, 10000ms));
}

// A login under way when its connection's link is cut, with the stub back-end (which registers
// the account for pushes and sends nothing else): the login ends with 1002 wherever it stood,
// waiting for nothing across the reconnection, and the account logs in again on the new link.
class LoginAcrossACutTest : public GatewayLoginTest {
protected:
    void SetUp() override {
        GatewayLoginTest::SetUp();  // the API's first making installs its logger
        stall_ = std::make_unique<LogStall>("registered for pushes ahead of any order");
    }

    // The frames one connection of the gateway read, in order.
    std::vector<oxa_sim::ReceivedFrame> FramesOf(uint64_t conn) const {
        std::vector<oxa_sim::ReceivedFrame> out;
        for (const auto& f : sim_.frames())
            if (f.conn_id == conn) out.push_back(f);
        return out;
    }

    // Made before the connections start, gone after TearDown stopped them.
    std::unique_ptr<LogStall> stall_;
};

// The link is cut once the back-end's login is under way, and the new link is up before the
// login registers the account: the account is the connection's from the login's start, so the
// new link registered it with its first frames, ahead of whatever is sent on it (a marker frame
// here). The login, whose link was lost, waits for no answer on the new one (the gateway holds
// them back here): it ends with 1002, and the next Login of the account logs in on the new link.
TEST_F(LoginAcrossACutTest, ALoginUnderWayAtACutEndsWith1002) {
    constexpr uint32_t kMarker = 0x1FF;
    ASSERT_NE(Login("1001"), 0u);
    const auto held = std::make_shared<oxa_sim::HeldAnswers>();
    std::atomic<bool> marked{false};
    std::atomic<bool> held_both{false};
    backend_->before_register = [&](const std::shared_ptr<tcp_framework::client::TcpClient>& client,
                                    uint64_t account) {
        if (account != 1002) return;
        sim_.set_reply(kPushReg, ReplyPlan::held(held));
        const size_t accepted = sim_.accepted_count();
        sim_.close_connections();
        // the new link is up: the old one was lost before it was made
        if (!sim_.wait_for_accepted(accepted + 1, 10000ms)) return;
        if (!WaitUntil([&] { return client->is_connected(); }, 10000ms)) return;
        // queued: the new link writes nothing beyond its registrations until they are answered
        marked = client->request_async(kMarker, 1, nullptr, 0) == 0;
        // Both first-frame registrations read and held before the login goes on: an answer the
        // gateway holds after the release below would never be sent.
        held_both = held->wait_held(2, 10000ms);
    };
    EXPECT_EQ(Login("1002"), 0u);
    EXPECT_EQ(LastError(), 1002);
    backend_->before_register = nullptr;
    sim_.set_reply(kPushReg, ReplyPlan::immediate());
    held->release();
    ASSERT_TRUE(marked.load()) << "no new link, or the marker could not be sent on it";
    ASSERT_TRUE(held_both.load()) << "the new link's first frames did not register both accounts";

    const auto marker = sim_.wait_for_frame(kMarker, 10000ms);
    ASSERT_TRUE(marker);
    std::vector<uint64_t> before_marker;
    for (const auto& f : FramesOf(marker->conn_id)) {
        if (f.msg_id == kMarker) break;
        if (f.msg_id == kPushReg) before_marker.push_back(Le64(f.body, 0));
    }
    EXPECT_EQ(before_marker, (std::vector<uint64_t>{1001, 1002}))
        << "the new link's first frames register every account of the connection, the one logging in too";
    EXPECT_EQ(sim_.count(kPushReg), 3u) << "once on the first link, once per account on the new one";

    ASSERT_NE(Login("1002"), 0u) << LastError();
    const auto conn = sim_.push_connection(1002);
    ASSERT_TRUE(conn);
    EXPECT_EQ(conn->id(), marker->conn_id);
}

// The link is cut after the login's gateway answer and before the connection counts the account
// as its own, and the new link is held before it is up: the login's registration cannot go out,
// and the login ends at once with 1002 instead of waiting for that link. Once the link is up the
// next Login of the account logs in and is registered there.
TEST_F(LoginAcrossACutTest, ALoginWaitsForNoLinkThatIsNotUpYet) {
    // 1001 is served by the connection (so the new link's first frames are logged, and held
    // there); 1002's back-end is made right after its gateway answer, on the login's thread
    sim_.set_account_business(1001, 2);
    api_->SetInnerApiMaker([this](uint8_t type) -> CInnerApiInterface* {
        if (type == 2) return new LoginBackend(8);
        if (type != 1) return nullptr;
        stall_->Arm();
        sim_.close_connections();
        EXPECT_TRUE(stall_->WaitStalled(10000ms)) << "the connection made no new link";
        backend_ = new LoginBackend();
        return backend_;
    });
    ASSERT_NE(Login("1001"), 0u) << LastError();
    stall_->Watch("[TradeGatewayPushRegister] request_async errmsg");
    const int connected = spi_.connected.load();

    std::atomic<uint64_t> session{1};
    std::atomic<int> error{0};
    std::atomic<bool> done{false};
    std::thread login([&] {
        session = Login("1002");
        error = LastError();
        done = true;
    });
    const bool refused = stall_->WaitLogged("[TradeGatewayPushRegister] request_async errmsg", 10000ms);
    const bool returned = WaitUntil([&] { return done.load(); }, 10000ms);
    stall_->Release();  // the new link comes up
    login.join();
    EXPECT_TRUE(refused) << "the login's registration went out";
    EXPECT_TRUE(returned) << "the login waited for the link being made";
    EXPECT_EQ(session.load(), 0u);
    EXPECT_EQ(error.load(), 1002);

    // the new link up (1001 registered on it), the account logs in there
    ASSERT_TRUE(WaitUntil([&] { return spi_.connected.load() > connected; }, 10000ms));
    ASSERT_NE(Login("1002"), 0u) << LastError();
    const auto conns = sim_.open_connections();
    ASSERT_EQ(conns.size(), 1u);
    const uint64_t link = conns[0]->id();
    const auto registered = [&](uint64_t account) {
        auto conn = sim_.push_connection(account);
        return conn && conn->id() == link;
    };
    EXPECT_TRUE(registered(1002)) << "registered on the new link before the login returned";
    EXPECT_TRUE(WaitUntil([&] { return registered(1001); }, 10000ms));
}

}  // namespace
