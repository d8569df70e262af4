// A Release while a Login waits for an answer, end to end against the simulated gateway: the
// Login returns 0 at once with 1017 (the API was released), wherever it waited, whether the
// application released the API or the gateway's off-line command did; the next Login works. A
// Login whose pause before connecting anew meets a Release returns 0 at once with 1017 too, and
// one whose gateway login loses its link with 1002; a Login that starts while a Release is under
// way logs in once it is over.
#include "support/SpotFixture.h"

#include <condition_variable>

#include "gateway_sim/SimWire.h"
#include "support/LogStall.h"
#include "support/SessionState.h"

namespace {

using namespace oxa_test;
using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

constexpr int kApiReleased = 1017;
constexpr int kNotConnected = 1002;
// Every wait of the login: far longer than a release may take.
constexpr auto kLongWait = 20000ms;

// Holds the thread that comes to it until the test opens it (or a bound passes).
class Gate {
public:
    void Pass() {
        std::unique_lock<std::mutex> lk(mu_);
        entered_ = true;
        cv_.notify_all();
        cv_.wait_for(lk, 20s, [&] { return open_; });
    }
    bool WaitEntered(std::chrono::milliseconds timeout) {
        std::unique_lock<std::mutex> lk(mu_);
        return cv_.wait_for(lk, timeout, [&] { return entered_; });
    }
    void Open() {
        std::lock_guard<std::mutex> lk(mu_);
        open_ = true;
        cv_.notify_all();
    }

private:
    std::mutex mu_;
    std::condition_variable cv_;
    bool entered_ = false;
    bool open_ = false;
};

// A spot back-end whose Release waits at the gate: the API's Release has stopped the logins in
// progress by then and has not stopped the connections yet.
class GatedReleaseSpot : public OXA::API::SpotTraderImpl {
public:
    explicit GatedReleaseSpot(Gate* gate) : gate_(gate) {}
    void Release() override {
        if (gate_ != nullptr) gate_->Pass();
        OXA::API::SpotTraderImpl::Release();
    }

private:
    Gate* gate_;
};

class ReleaseDuringLoginTest : public SpotFixture {
protected:
    // resume type 0: the login also synchronises and subscribes
    ReleaseDuringLoginTest() : SpotFixture(11, 2, 20261215, 0) {}
    OXA::API::TraderSpi* Spi() override { return &spi_; }

    void SetUp() override {
        SpotFixture::SetUp();
        ResetSessionState();
        TraderImpl::Timeouts t = api_->GetTimeouts();
        t.gateway_login = kLongWait;
        api_->SetTimeouts(t);
        api_->SetInnerApiMaker([this](uint8_t type) -> CInnerApiInterface* {
            if (type != 1) return nullptr;
            spot_ = new GatedReleaseSpot(gate_);
            OXA::API::SpotTraderImpl::Timeouts st;
            st.login = kLongWait;
            st.sync = kLongWait;
            st.subscribe = kLongWait;
            spot_->SetTimeouts(st);
            spot_->SetPushRegisterTimeout(kLongWait);
            return spot_;
        });
    }

    int LastError() {
        std::lock_guard<std::mutex> lock(OXA::API::_gErrorMutex);
        return api_->GetApiLastError()->error_id;
    }

    SpotEventSpi spi_;
    // The gate of the back-ends made from here on (none: their Release does not wait).
    Gate* gate_ = nullptr;
    // Made by a test before its connections start, gone after TearDown stopped them.
    std::unique_ptr<LogStall> stall_;
};

TEST_F(ReleaseDuringLoginTest, AWaitingLoginReturnsAtOnceOnAReleaseOrALostLink) {
    struct Case {
        const char* name;
        uint32_t unanswered;  // the request whose answer the login waits for
        enum How { kRelease, kOfflineCommand, kLinkCut } how;  // the off-line command runs on the io thread
        int code;
    };
    const Case cases[] = {
        {"gateway login", oxa_sim::kMsgLogin, Case::kRelease, kApiReleased},
        {"business login", oxa_sim::kMsgSpotLogin, Case::kRelease, kApiReleased},
        {"push registration", oxa_sim::kMsgPushReg, Case::kRelease, kApiReleased},
        {"synchronisation", oxa_sim::kMsgSpotSync, Case::kRelease, kApiReleased},
        {"subscription", oxa_sim::kMsgSpotSubscribe, Case::kRelease, kApiReleased},
        {"business login, off-line command", oxa_sim::kMsgSpotLogin, Case::kOfflineCommand, kApiReleased},
        // not a release: the link the gateway login went out on is lost, so no answer comes
        {"gateway login, link cut", oxa_sim::kMsgLogin, Case::kLinkCut, kNotConnected},
    };
    const uint32_t all[] = {oxa_sim::kMsgLogin, oxa_sim::kMsgSpotLogin, oxa_sim::kMsgPushReg, oxa_sim::kMsgSpotSync,
                            oxa_sim::kMsgSpotSubscribe};
    uint32_t fund_index = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        for (uint32_t id : all) sim_.set_reply(id, ReplyPlan::immediate());
        sim_.set_reply(c.unanswered, ReplyPlan::never());
        sim_.clear_frames();

        std::atomic<uint64_t> result{1};
        std::atomic<int> error{0};
        Clock::time_point returned;
        const std::string account = std::to_string(8001 + fund_index);
        std::thread login([&] {
            result = Login(account.c_str(), ++fund_index);
            error = LastError();
            returned = Clock::now();
        });
        const bool waiting = sim_.wait_for_frame(c.unanswered, 10000ms).has_value();
        std::this_thread::sleep_for(20ms);  // into its wait
        const auto released = Clock::now();
        if (c.how == Case::kOfflineCommand)
            sim_.send_offline(77, 20261215);
        else if (c.how == Case::kLinkCut)
            sim_.close_connections();
        else
            api_->Release();
        login.join();
        ASSERT_TRUE(waiting) << "the login never sent what it waits for";
        EXPECT_EQ(result.load(), 0u);
        EXPECT_EQ(error.load(), c.code);
        const auto waited = std::chrono::duration_cast<std::chrono::milliseconds>(returned - released);
        EXPECT_LT(waited.count(), (kLongWait / 2).count()) << "the login waited on after the release or the cut";

        // the login lock is free and the API usable again
        api_->Release();
        for (uint32_t id : all) sim_.set_reply(id, ReplyPlan::immediate());
        const std::string next = std::to_string(8101 + fund_index);
        EXPECT_NE(Login(next.c_str(), ++fund_index), 0u) << LastError();
        api_->Release();
    }
}

// A Login that starts after a Release has stopped the logins in progress, before it stopped the
// connections: it uses none of them (it would log in on one about to be stopped, and the Release
// would then end the session it returns) and logs in once the Release is over, on a new one.
TEST_F(ReleaseDuringLoginTest, ALoginThatStartsDuringAReleaseLogsInOnceItIsOver) {
    stall_ = std::make_unique<LogStall>("nothing is held");
    stall_->Watch("a Release is under way");
    Gate gate;
    gate_ = &gate;
    ASSERT_NE(Login("8201", 1), 0u) << LastError();
    gate_ = nullptr;

    std::thread release([&] { api_->Release(); });
    const bool held = gate.WaitEntered(10000ms);
    std::atomic<uint64_t> session{0};
    std::atomic<int> error{0};
    std::thread login([&] {
        session = Login("8202", 2);
        error = LastError();
    });
    const bool waited = stall_->WaitLogged("a Release is under way", 10000ms);
    gate.Open();
    release.join();
    login.join();
    ASSERT_TRUE(held) << "the Release never reached the back-end";
    EXPECT_TRUE(waited) << "the login did not wait for the Release";
    ASSERT_NE(session.load(), 0u) << error.load();
    EXPECT_EQ(sim_.accepted_count(), 2u) << "logged in on the connection the Release stopped";
    EXPECT_NE(api_->GetInnerApi(session.load()), nullptr) << "the Release ended the session the login returned";
    const OrderInsertInfo order = SpotOrder();
    EXPECT_NE(api_->InsertOrder(&order, session.load()), 0u) << LastError();
}

// A Login whose connection is down pauses before connecting anew; a Release during that pause
// ends it at once with 1017.
TEST_F(ReleaseDuringLoginTest, AReleaseEndsTheLoginsPauseBeforeItConnectsAnew) {
    stall_ = std::make_unique<LogStall>("not connected: connecting anew");
    ASSERT_NE(Login("8301", 1), 0u) << LastError();
    // the gateway goes away and stays away
    ASSERT_TRUE(sim_.refuse_connections());
    sim_.close_connections();
    ASSERT_TRUE(WaitUntil([&] { return spi_.disconnected.load() >= 1; }, 10000ms));
    TraderImpl::Timeouts t = api_->GetTimeouts();
    t.reconnect_pause = kLongWait;
    api_->SetTimeouts(t);

    std::atomic<uint64_t> result{1};
    std::atomic<int> error{0};
    Clock::time_point returned;
    stall_->Arm();
    std::thread login([&] {
        result = Login("8302", 2);
        error = LastError();
        returned = Clock::now();
    });
    const bool paused = stall_->WaitStalled(10000ms);  // held just before its pause
    api_->Release();
    const auto released = Clock::now();
    stall_->Release();
    login.join();
    EXPECT_TRUE(paused) << "the login did not come to its pause";
    EXPECT_EQ(result.load(), 0u);
    EXPECT_EQ(error.load(), kApiReleased);
    const auto waited = std::chrono::duration_cast<std::chrono::milliseconds>(returned - released);
    EXPECT_LT(waited.count(), (kLongWait / 2).count()) << "the login paused on after the release";

    t.reconnect_pause = 0ms;
    api_->SetTimeouts(t);
    ASSERT_TRUE(sim_.accept_connections());
    EXPECT_NE(Login("8303", 3), 0u) << LastError();
}

}  // namespace
