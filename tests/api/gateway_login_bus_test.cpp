// Login in bus mode against a recording bus: the launch takes the group, member and
// coordinator the gateway named (the port read as unsigned), the thread cores and the network
// device; a failed launch fails the login with 1013 and the next login tries again; what the
// bus delivers reaches the back-end of its business, on the node of the last login, routed
// by the low 16 bits of its id, on a thread marked as a callback thread. The socket type is
// fixed for the process, hence a program of its own.
#include "support/LoginFixture.h"

#include "api/CallbackThread.h"
#include "api/ErrorMsg.h"
#include "api/VornBusAdaptor.h"
#include "core/spot_api/SpotTraderImpl.h"
#include "gateway_sim/SimWire.h"
#include "infra/vorn/VornTypes.h"
#include "support/FakeBus.h"

namespace {

using namespace oxa_test;
using namespace std::chrono_literals;

class BusLoginTest : public GatewayLoginTest {
protected:
    BusLoginTest() : GatewayLoginTest(2) {}
    void SetUp() override {
        GatewayLoginTest::SetUp();
        api_->SetBusAdaptor(&bus_);
        LoginAnswer a;
        a.protocol_mode = 2;
        a.hqtrs_ip = "127.0.0.9";
        a.hqtrs_port = 40001;  // above 32767: stays itself
        a.group_id = 20;
        a.member_id = 0xFFFE;  // a signed 16-bit member id
        sim_.set_login_answer(a);
    }
    void TearDown() override {
        GatewayLoginTest::TearDown();
        api_->SetBusAdaptor(api_->GetVornBus());
        api_->SetCpuAffinity(-1, -1);
    }
    FakeBus bus_;
};

TEST_F(BusLoginTest, LaunchTakesWhatTheGatewayNamed) {
    api_->SetCpuAffinity(2, 5);
    const uint64_t session = Login("1001");
    ASSERT_NE(session, 0u);
    const std::vector<BusLaunch> launches = bus_.Launches();
    ASSERT_EQ(launches.size(), 1u);
    EXPECT_EQ(launches[0].group, 20);
    EXPECT_EQ(launches[0].member, -2);
    EXPECT_EQ(launches[0].coordinator_ip, "127.0.0.9");
    EXPECT_EQ(launches[0].coordinator_port, 40001);
    EXPECT_EQ(launches[0].log_level, api_->GetOxaLogLevel());
    EXPECT_EQ(launches[0].path, "./");
    EXPECT_EQ(launches[0].run_mode, 0);
    EXPECT_EQ(bus_.EtherName(), "lo");
    EXPECT_EQ(bus_.ThreadCpus(), std::make_pair(2, 5));
    // deliveries of the business go to the node of its last login
    EXPECT_EQ(bus_.GetContext()->node_ids[0].load(), LoginBackend::kNode);
    EXPECT_EQ(bus_.GetContext()->owner, api_);

    // a second login launches nothing
    ASSERT_NE(Login("1002"), 0u);
    EXPECT_EQ(bus_.Launches().size(), 1u);
}

TEST_F(BusLoginTest, FailedLaunchFailsTheLoginAndTheNextTriesAgain) {
    bus_.SetLaunchResult(false);
    EXPECT_EQ(Login("1001"), 0u);
    EXPECT_EQ(LastError(), 1013);
    EXPECT_STREQ(api_->GetApiLastError()->error_msg, OXA::API::GetErrorMsg(1013));
    EXPECT_EQ(backend_, nullptr) << "no back-end login without the bus";
    bus_.SetLaunchResult(true);
    EXPECT_NE(Login("1001"), 0u);
    EXPECT_EQ(bus_.Launches().size(), 2u);
}

TEST_F(BusLoginTest, DeliveriesReachTheBackEndByTheLowSixteenBits) {
    ASSERT_NE(Login("1001"), 0u);
    ASSERT_NE(backend_, nullptr);
    std::atomic<int> marked{0};
    backend_->on_recv = [&](uint32_t) {
        if (OXA::API::OnCallbackThread()) ++marked;
    };
    OXA::VORN::VornMsgSource source;
    source.group_id = 1;
    source.member_id = 1;
    source.user_data = bus_.GetContext();
    const char body[4] = {1, 2, 3, 4};
    struct Case {
        uint32_t id;
        bool routed;
        uint32_t as;
    };
    const Case cases[] = {
        {0x0111, true, 0x0111},   // spot
        {0x20111, true, 0x0111},  // the bus carries 16 bits
        {0x8111, false, 0},       // reads as negative: unknown
        {0xFFFF, false, 0},
        {0x0502, false, 0},       // option: no option back-end here, dropped
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.id);
        const std::size_t before = backend_->Routes().size();
        OXA::API::VornBusAdaptor::OnVornRecv(9, c.id, body, sizeof body, 0, &source);
        const auto routes = backend_->Routes();
        ASSERT_EQ(routes.size(), before + (c.routed ? 1u : 0u));
        if (c.routed) {
            EXPECT_EQ(routes.back().msg_id, c.as);
            EXPECT_EQ(routes.back().node, LoginBackend::kNode);
            EXPECT_EQ(routes.back().length, 4);
        }
    }
    EXPECT_EQ(marked.load(), 2) << "the deliver thread counts as a callback thread";
    // a source without a context, or a context without owner, is dropped
    source.user_data = nullptr;
    OXA::API::VornBusAdaptor::OnVornRecv(9, 0x0111, body, sizeof body, 0, &source);
    OXA::API::VornBusAdaptor::OnVornRecv(9, 0x0111, body, sizeof body, 0, nullptr);
    EXPECT_EQ(backend_->Routes().size(), 2u);
}

// In bus mode the business login travels over the bus and its answer comes back that way, so a
// cut of the gateway's TCP link does not end its wait: the answer still comes, and the login goes
// on with the synchronisation and the subscription over the new link. Those two wait on the TCP
// link: a cut ends them at once with 1002, the session stays, and nothing more is sent.
TEST_F(BusLoginTest, ATcpCutEndsTheWaitsOnThatLinkNotTheOneOnTheBus) {
    static constexpr std::chrono::milliseconds kLongWait{20000};
    api_->SetInnerApiMaker([](uint8_t type) -> CInnerApiInterface* {
        if (type != 1) return nullptr;
        auto* spot = new OXA::API::SpotTraderImpl();
        OXA::API::SpotTraderImpl::Timeouts t;
        t.login = kLongWait;
        t.sync = kLongWait;
        t.subscribe = kLongWait;
        spot->SetTimeouts(t);
        return spot;
    });
    api_->SubscribePublicTopic(0);
    struct ResumeType {
        TraderImpl* api;
        ~ResumeType() { api->SubscribePublicTopic(2); }
    } resume_type{api_};
    OXA::VORN::VornMsgSource source;
    source.user_data = bus_.GetContext();
    // The spot login answer for account, granting fund index on node 5, as the bus delivers it
    // once the login request has gone out on the bus.
    auto answer_over_bus = [&](uint64_t account, uint32_t fund_index) {
        std::vector<uint8_t> request;
        const bool sent = WaitUntil(
            [&] {
                for (const BusSend& b : bus_.Sends())
                    if (b.msg_id == oxa_sim::kMsgSpotLogin && Le64(b.body, 8) == account) request = b.body;
                return !request.empty();
            },
            10000ms);
        if (!sent) return false;
        oxa_sim::SpotLoginAnswer a;
        a.node_id = 5;
        a.fund_index = fund_index;
        a.session_no = fund_index;
        const auto body = oxa_sim::make_spot_login_answer(a, account, Le64(request, 0), fund_index);
        OXA::API::VornBusAdaptor::OnVornRecv(0, oxa_sim::kMsgSpotLoginRsp, body.data(),
                                             static_cast<uint32_t>(body.size()), 0, &source);
        return true;
    };

    // the cut while the business login waits on the bus: the login goes on once its answer comes
    const int connected = spi_.connected.load();
    std::atomic<uint64_t> session{0};
    std::atomic<bool> done{false};
    std::thread login([&] {
        session = Login("3001");
        done = true;
    });
    const bool asked = WaitUntil(
        [&] {
            for (const BusSend& b : bus_.Sends())
                if (b.msg_id == oxa_sim::kMsgSpotLogin) return true;
            return false;
        },
        10000ms);
    sim_.close_connections();
    // the new link up: the second the application is told of (in bus mode too)
    const bool reconnected = WaitUntil([&] { return spi_.connected.load() >= connected + 2; }, 10000ms);
    const bool waited_on = !done.load();
    const bool answered = answer_over_bus(3001, 1);
    login.join();
    ASSERT_TRUE(asked) << "the business login did not go out on the bus";
    EXPECT_TRUE(reconnected);
    EXPECT_TRUE(waited_on) << "the cut of the TCP link ended the wait on the bus";
    ASSERT_TRUE(answered);
    EXPECT_EQ(session.load(), uint64_t{5} << 16 | 1) << LastError();
    EXPECT_EQ(sim_.count(oxa_sim::kMsgSpotSubscribe), 1u) << "resumed over the new link";

    // the cut while the synchronisation waits on the TCP link: it ends at once with 1002
    sim_.set_reply(oxa_sim::kMsgSpotSync, ReplyPlan::never());
    const std::size_t syncs = sim_.count(oxa_sim::kMsgSpotSync);
    std::atomic<int> error{0};
    LoginClock::time_point returned;
    std::thread second([&] {
        session = Login("3002");
        error = LastError();
        returned = LoginClock::now();
    });
    const bool answered_second = answer_over_bus(3002, 2);
    const bool syncing = sim_.wait_for_frame(oxa_sim::kMsgSpotSync, 10000ms, syncs).has_value();
    std::this_thread::sleep_for(20ms);  // into its wait
    const auto cut = LoginClock::now();
    sim_.close_connections();
    second.join();
    ASSERT_TRUE(answered_second);
    ASSERT_TRUE(syncing) << "no synchronisation went out";
    EXPECT_EQ(session.load(), uint64_t{5} << 16 | 2) << "the login itself was accepted";
    EXPECT_EQ(error.load(), 1002);
    EXPECT_LT(returned - cut, kLongWait / 2) << "the synchronisation waited on after the cut";
    EXPECT_EQ(sim_.count(oxa_sim::kMsgSpotSubscribe), 1u) << "a subscription went out after the cut";
    sim_.set_reply(oxa_sim::kMsgSpotSync, ReplyPlan::immediate());
}

}  // namespace
