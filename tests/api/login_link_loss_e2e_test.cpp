// A Login whose gateway link is cut while it waits, end to end against the simulated gateway,
// for each business and each wait after the gateway login (the business login, the push
// registration, the synchronisation, the subscription): the Login ends at once with 1002, sends
// nothing more (on the next link least of all), and a second account's Login queued behind it
// goes on at once and logs in on the next link. A Login cut after its business login was
// accepted keeps its session (the resumption alone failed); one cut before has none.
#include "support/LoginFixture.h"

#include "core/margin_api/MarginTraderImpl.h"
#include "core/option_api/OptionTraderImpl.h"
#include "core/spot_api/SpotTraderImpl.h"
#include "gateway_sim/SimMargin.h"
#include "gateway_sim/SimOption.h"
#include "gateway_sim/SimWire.h"
#include "support/SessionState.h"

namespace {

using namespace oxa_test;
using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

constexpr int kNotConnected = 1002;
// Every wait of a login: a Login that sat one out would show far beyond the bound below.
constexpr auto kLongWait = 20000ms;
constexpr auto kBound = kLongWait / 2;

// Waits of a back-end: all long.
template <typename Backend>
Backend* WithLongWaits(Backend* backend) {
    typename Backend::Timeouts t;
    t.login = kLongWait;
    t.sync = kLongWait;
    t.subscribe = kLongWait;
    backend->SetTimeouts(t);
    backend->SetPushRegisterTimeout(kLongWait);
    return backend;
}

class LoginLinkLossTest : public ::testing::Test {
protected:
    void SetUp() override {
        api_ = TestApi(9);
        api_->Release();
        ResetSessionState();
        TraderImpl::Timeouts t;
        t.gateway_login = kLongWait;
        t.logout = 2000ms;
        t.reconnect_pause = 0ms;
        t.reconnect_interval_ms = 50;
        api_->SetTimeouts(t);
        api_->SetInnerApiMaker([](uint8_t type) -> CInnerApiInterface* {
            switch (type) {
                case 1: return WithLongWaits(new OXA::API::SpotTraderImpl());
                case 2: return WithLongWaits(new OXA::API::MarginTraderImpl());
                case 3: return WithLongWaits(new OXA::API::OptionTraderImpl());
                default: return nullptr;
            }
        });
        api_->RegisterSpi(&spi_);
        api_->SubscribePublicTopic(0);  // every login synchronises and subscribes
        // a node of its own per business
        oxa_sim::SpotLoginAnswer spot;
        spot.node_id = 1;
        sim_.set_spot_login_answer(spot);
        oxa_sim::MarginInitAnswer margin;
        margin.node_id = 2;
        sim_margin_.set_init_answer(margin);
        oxa_sim::OptionLoginAnswer option;
        option.node_id = 3;
        sim_option_.set_login_answer(option);
        ASSERT_TRUE(sim_.start(0));
    }
    void TearDown() override {
        api_->Release();
        api_->RegisterSpi(nullptr);
        api_->SetInnerApiMaker(nullptr);
        api_->SubscribePublicTopic(2);
        sim_.stop();
    }
    uint64_t Login(uint64_t account) {
        return api_->Login("127.0.0.1", sim_.port(), std::to_string(account).c_str(), "pw", 1, nullptr, nullptr);
    }
    int LastError() {
        std::lock_guard<std::mutex> lock(OXA::API::_gErrorMutex);
        return api_->GetApiLastError()->error_id;
    }

    TraderImpl* api_ = nullptr;
    RecordingSpi spi_;
    GatewaySim sim_;
    oxa_sim::SimMargin sim_margin_{sim_};
    oxa_sim::SimOption sim_option_{sim_};
};

// A Login on a thread of its own: what it returned, recorded, and when.
struct Attempt {
    std::thread thread;
    std::atomic<uint64_t> session{0};
    std::atomic<int> error{0};
    Clock::time_point returned;

    void Start(std::function<uint64_t()> login, std::function<int()> last_error) {
        thread = std::thread([this, login, last_error] {
            session = login();
            error = last_error();
            returned = Clock::now();
        });
    }
};

TEST_F(LoginLinkLossTest, ACutEndsEveryWaitOfTheLoginAndFreesTheNextOne) {
    using namespace oxa_sim;
    struct Case {
        const char* name;
        uint8_t business;
        uint32_t unanswered;  // the request whose answer the first login waits for at the cut
        uint32_t subscription;  // the business's subscription request
        bool session_kept;      // cut after the business login was accepted
    };
    const Case cases[] = {
        {"spot: business login", 1, kMsgSpotLogin, kMsgSpotSubscribe, false},
        {"spot: push registration", 1, kMsgPushReg, kMsgSpotSubscribe, true},  // spot registers once logged in
        {"spot: synchronisation", 1, kMsgSpotSync, kMsgSpotSubscribe, true},
        {"spot: subscription", 1, kMsgSpotSubscribe, kMsgSpotSubscribe, true},
        {"margin: push registration", 2, kMsgPushReg, kMsgMarginSubscribe, false},
        {"margin: business login", 2, kMsgMarginInit, kMsgMarginSubscribe, false},
        {"margin: synchronisation", 2, kMsgMarginSync, kMsgMarginSubscribe, true},
        {"margin: subscription", 2, kMsgMarginSubscribe, kMsgMarginSubscribe, true},
        {"option: push registration", 3, kMsgPushReg, kMsgOptSubscribe, false},
        {"option: business login", 3, kMsgOptLogin, kMsgOptSubscribe, false},
        {"option: synchronisation", 3, kMsgOptSync, kMsgOptSubscribe, true},
        {"option: subscription", 3, kMsgOptSubscribe, kMsgOptSubscribe, true},
    };
    // A login that succeeds fixes the socket type for the process; until one has, a lost link is
    // not reported to the application.
    sim_.set_account_business(9100, 1);
    ASSERT_NE(Login(9100), 0u) << LastError();
    api_->Release();
    uint64_t account = 9100;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const uint64_t first = ++account;
        const uint64_t second = ++account;
        sim_.set_account_business(first, c.business);
        sim_.set_account_business(second, c.business);
        sim_.clear_frames();
        // the first request of that id goes unanswered, every later one is answered
        sim_.queue_reply(c.unanswered, ReplyPlan::never());
        const int disconnected = spi_.disconnected.load();

        Attempt a, b;
        a.Start([&] { return Login(first); }, [&] { return LastError(); });
        const bool waiting = sim_.wait_for_frame(c.unanswered, 10000ms).has_value();
        // the second login queues behind the first on the login lock
        b.Start([&] { return Login(second); }, [&] { return LastError(); });
        std::this_thread::sleep_for(20ms);  // into the first one's wait
        const auto cut = Clock::now();
        sim_.close_connections();
        a.thread.join();
        b.thread.join();

        ASSERT_TRUE(waiting) << "the login never sent what it waits for";
        EXPECT_EQ(a.session.load() != 0, c.session_kept);
        EXPECT_EQ(a.error.load(), kNotConnected);
        EXPECT_LT(a.returned - cut, kBound) << "the login waited on after the cut";
        EXPECT_NE(b.session.load(), 0u) << b.error.load();
        EXPECT_LT(b.returned - cut, kBound) << "the next login was held behind the cut one";
        // told behind the link's OnConnected, which may still be on its way
        EXPECT_TRUE(WaitUntil([&] { return spi_.disconnected.load() > disconnected; }, 10000ms))
            << "the application was not told of the cut";

        // What the gateway read: the second login on a new connection, and of the first login
        // nothing after the cut (its subscription only when the cut met that very wait).
        const auto frames = sim_.frames();
        uint64_t cut_conn = 0, second_conn = 0;
        for (const auto& f : frames)
            if (f.msg_id == c.unanswered && cut_conn == 0) cut_conn = f.conn_id;
        for (const auto& f : frames)
            if (f.msg_id == kMsgLogin && f.conn_id != cut_conn) second_conn = f.conn_id;
        EXPECT_NE(second_conn, 0u) << "the second login went out on the cut link";
        EXPECT_EQ(sim_.count(kMsgLogin), 2u);
        EXPECT_EQ(sim_.count(c.subscription), c.unanswered == c.subscription ? 2u : 1u);
        for (const auto& f : frames) {
            // the next link carries the registrations its connect sends, then the second login
            if (f.conn_id != second_conn) continue;
            if (f.msg_id == kMsgLogin) break;
            EXPECT_TRUE(f.msg_id == kMsgPushReg || f.content_type == kHeartbeat)
                << "the cut login sent 0x" << std::hex << f.msg_id << " on the next link";
        }
        api_->Release();
    }
}

}  // namespace
