// A gateway that stops reading while it still sends heartbeats, end to end through the public
// interface with the spot back-end: the orders placed into the stalled link are taken only until
// the link is found lost, within the heartbeat timeout of the last one the kernel could take; the
// application gets OnDisconnected(2009), an order placed then fails with 1002, and the link comes
// back by itself, with its registrations answered, once the gateway reads again.
#include "support/SpotFixture.h"

#include "api/ApiGlobals.h"
#include "api_common/CInnerApiInterface/TcpClientArray.h"
#include "support/StallProxy.h"

namespace {

using namespace oxa_test;
using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

// The connection's heartbeat, for the test's pace: long enough that an io thread kept off the
// processor (a sanitizer build beside other suites) is not taken for a silent gateway.
constexpr int kInterval = 1000;
constexpr auto kLimit = std::chrono::milliseconds(3 * kInterval);

class StallSpi : public SpotEventSpi {
public:
    void OnDisconnected(int reason) override {
        {
            std::lock_guard<std::mutex> lk(lost_mu);
            reasons.push_back(reason);
            lost_at.push_back(Clock::now());
            if (on_lost) on_lost();
        }
        SpotEventSpi::OnDisconnected(reason);
    }
    std::mutex lost_mu;
    std::vector<int> reasons;
    std::vector<Clock::time_point> lost_at;
    std::function<void()> on_lost;  // runs where the loss is reported, under lost_mu
};

class WriteStallE2E : public SpotFixture {
protected:
    WriteStallE2E() : SpotFixture(12, 1, 20261214, 2) {}
    OXA::API::TraderSpi* Spi() override { return &spi_; }
    int LastError() {
        std::lock_guard<std::mutex> lock(OXA::API::_gErrorMutex);
        return api_->GetApiLastError()->error_id;
    }
    StallSpi spi_;
};

TEST_F(WriteStallE2E, OrdersIntoAGatewayThatBeatsButDoesNotReadEndInOnDisconnected2009) {
    StallProxy proxy(sim_.port());
    oxa_sim::SpotLoginAnswer a;
    a.node_id = static_cast<int32_t>(node_);
    a.fund_index = 1;
    a.trading_day = static_cast<int32_t>(trading_day_);
    sim_.set_spot_login_answer(a);
    const uint64_t session = LoginAt(proxy.port(), "8001");
    ASSERT_NE(session, 0u) << LastError();

    // The connection's heartbeat at the test's pace, taken by the next link, which a cut brings.
    auto client = OXA::API::_gArrTcpClient.Get(static_cast<uint8_t>(node_));
    ASSERT_TRUE(client);
    client->set_heartbeat_interval(kInterval);
    // the first link's OnConnected may come after the Login returned
    ASSERT_TRUE(WaitUntil([&] { return spi_.connected.load() >= 1; }, 10s));
    const int connected = spi_.connected.load();
    proxy.cut();
    ASSERT_TRUE(WaitUntil([&] { return spi_.connected.load() > connected; }, 10s));
    const OrderInsertInfo order = SpotOrder();
    ASSERT_NE(api_->InsertOrder(&order, session), 0u);
    ASSERT_TRUE(WaitUntil([&] { return spi_.counts().orders >= 1; }));
    const size_t losses = spi_.reasons.size();

    uint64_t refused_in_callback = 1;
    int refused_code = 0;
    spi_.on_lost = [&] {
        refused_in_callback = api_->InsertOrder(&order, session);
        refused_code = LastError();
    };
    proxy.set_stalled(true);
    const auto start = Clock::now();
    auto last_taken = start;
    int taken = 0;
    // a burst beyond what the kernel's buffers hold (the relay's window is small), then
    // an order a millisecond
    while (Clock::now() - start < 30s) {
        {
            std::lock_guard<std::mutex> lk(spi_.lost_mu);
            if (spi_.reasons.size() > losses) break;
        }
        if (api_->InsertOrder(&order, session) == 0) break;
        last_taken = Clock::now();
        if (++taken > 60000) std::this_thread::sleep_for(1ms);
    }
    ASSERT_TRUE(WaitUntil([&] { return spi_.disconnected.load() > static_cast<int>(losses); }, 5s));
    {
        std::lock_guard<std::mutex> lk(spi_.lost_mu);
        ASSERT_EQ(spi_.reasons.size(), losses + 1);
        EXPECT_EQ(spi_.reasons.back(), 2009);
        const auto at = spi_.lost_at.back();
        EXPECT_GT(at - start, kLimit);
        EXPECT_LT(at - last_taken, kLimit + std::chrono::milliseconds(kInterval) + 1s) << taken << " orders";
        spi_.on_lost = nullptr;
    }
    EXPECT_EQ(refused_in_callback, 0u) << "an order placed once the loss is reported is refused";
    EXPECT_EQ(refused_code, 1002);

    // The gateway reads again: the new link's registration is answered, and orders flow. The
    // gateway works through what the stalled link left queued first, for longer than the test's
    // heartbeat timeout on a busy machine: the usual heartbeat from here.
    client->set_heartbeat_interval(5000);
    // The registration waits as long: behind that backlog it is read late, and a registration
    // not answered in its wait leaves the account refusing orders (1020) until it is.
    spot_->SetPushRegisterTimeout(20s);
    const int before = spi_.connected.load();
    proxy.set_stalled(false);
    ASSERT_TRUE(WaitUntil([&] { return spi_.connected.load() > before; }, 20s));
    const size_t events = spi_.counts().orders;
    ASSERT_NE(api_->InsertOrder(&order, session), 0u) << LastError();
    EXPECT_TRUE(WaitUntil([&] { return spi_.counts().orders > events; }, 20s));
}

}  // namespace
