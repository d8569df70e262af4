// The spot push handlers fed through the driver: the sequence filter, each push's fields and
// the replay inside a synchronisation answer of the pass in flight. Messages are built byte by
// byte at their offsets.
#include <chrono>
#include <cstring>
#include <functional>
#include <memory>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "api/ErrorCodes.h"
#include "api/ErrorMsg.h"
#include "api/SessionTables.h"
#include "api/TraderContext.h"
#include "api/TraderImpl.h"
#include "infra/utility/LogGate.h"
#include "api_common/CInnerApiInterface/TcpClientArray.h"
#include "core/spot_api/SpotTradeDriver.h"
#include "core/spot_api/SpotTraderImpl.h"
#include "infra/tcp_framework/client/TcpClient.h"
#include "LogCapture.h"
#include "support/TestApi.h"
#include "support/FrameTestServer.h"

namespace {

using namespace OXA::API;
using namespace std::chrono_literals;
using SPOT::GetTradeDriver;

constexpr uint64_t kNode = 4;
constexpr uint64_t kFundIndex = 21;
constexpr uint64_t kSession = kNode << 16 | kFundIndex;
constexpr uint64_t kClient = 6;

struct Msg {
    std::vector<char> b;
    explicit Msg(size_t n) : b(n, 0) {}
    template <typename T>
    Msg& put(size_t off, T v) {
        std::memcpy(&b[off], &v, sizeof v);
        return *this;
    }
    Msg& text(size_t off, const char* s) {
        std::memcpy(&b[off], s, std::strlen(s));
        return *this;
    }
};

uint64_t OrderId(uint32_t seq) { return kSession << 40 | kClient << 32 | seq; }

Msg OrderPush(uint32_t order_seq) {
    Msg m(160);
    m.text(16, "600000").put<int64_t>(24, 100).put<double>(32, 10.5);
    m.put<char>(51, '1').put<char>(52, '1').put<char>(53, '1').put<char>(54, '1').put<char>(55, '0');
    m.put<uint64_t>(97, OrderId(order_seq));
    return m;
}

struct Spi : TraderSpi {
    std::vector<std::string> events;
    OXAFundTransferNotice notice{};
    OXAErrorInfo error{};
    OXAOrderCancelInfo cancel{};
    OXAHoldingChangeInfo holding{};
    uint64_t session = 0;
    OXAErrorInfo order_error{};
    bool scribble = false;  // the application writes over the error record it was handed
    void OnOrderEvent(OXAOrderInfo* info, OXAErrorInfo* e, uint64_t s) override {
        events.push_back("order " + std::to_string(static_cast<uint32_t>(info->order_oxa_id)));
        order_error = *e;
        if (scribble) {
            e->error_id = 99;
            std::memset(e->error_msg, 'x', sizeof e->error_msg);
        }
        session = s;
    }
    void OnTradeEvent(OXATradeReport*, uint64_t s) override {
        events.push_back("trade");
        session = s;
    }
    void OnCancelOrderEvent(OXAOrderCancelInfo* c, OXAErrorInfo* e, uint64_t s) override {
        events.push_back("cancel");
        cancel = *c;
        error = *e;
        session = s;
    }
    void OnFundTransfer(OXAFundTransferNotice* n, OXAErrorInfo* e, uint64_t s) override {
        events.push_back("transfer");
        notice = *n;
        error = *e;
        session = s;
    }
    void OnHoldingChangeEvent(OXAHoldingChangeInfo* h, uint64_t s) override {
        events.push_back("holding");
        holding = *h;
        session = s;
    }
};

class SpotPushTest : public ::testing::Test {
protected:
    void SetUp() override {
        spot_ = new SpotTraderImpl();  // binds the driver
        spot_->RegisterSpi(&spi_);
        tagSessionInfo info{};
        info.nFundAcc = 8001;
        info.nApiSessionID = kSession;
        info.nClientID = kClient;
        ASSERT_NE(RegisterSession(info, nullptr, true), nullptr);
    }
    void TearDown() override {
        UnregisterSession(kSession);
        spot_->Release();
        delete spot_;
    }
    void Feed(int seq, uint32_t id, const Msg& m) {
        GetTradeDriver().onRecv(seq, static_cast<int32_t>(id), m.b.data(), static_cast<int>(m.b.size()), 0, false, 0,
                                0, kNode);
    }
    SpotTraderImpl* spot_ = nullptr;
    Spi spi_;
};

TEST_F(SpotPushTest, SequenceFilter) {
    struct Step {
        int seq;
        uint32_t msg;
        bool delivered;
    };
    const struct {
        const char* name;
        std::vector<Step> steps;
    } cases[] = {
        {"duplicate", {{5, 0x121, true}, {5, 0x121, false}}},
        {"older", {{7, 0x121, true}, {6, 0x121, false}, {8, 0x123, true}}},
        {"cancel without rejection still takes its number", {{9, 0x122, false}, {9, 0x121, false}, {10, 0x121, true}}},
        {"holding changes are not filtered", {{3, 0x146, true}, {3, 0x146, true}}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        UnregisterSession(kSession);
        tagSessionInfo info{};
        info.nApiSessionID = kSession;
        info.nFundAcc = 8001;
        ASSERT_NE(RegisterSession(info, nullptr, true), nullptr);
        for (const Step& s : c.steps) {
            spi_.events.clear();
            Msg m(160);
            if (s.msg == 0x121) m = OrderPush(s.seq);
            if (s.msg == 0x123) m.put<uint64_t>(112, OrderId(1));
            if (s.msg == 0x122) m.put<int32_t>(16, -1).put<uint64_t>(76, OrderId(99));
            if (s.msg == 0x146) m.put<uint32_t>(8, kFundIndex).put<uint8_t>(62, kNode);
            Feed(s.seq, s.msg, m);
            EXPECT_EQ(spi_.events.size(), s.delivered ? 1u : 0u) << "seq " << s.seq << " msg " << s.msg;
        }
    }
    // after the session's end nothing is delivered
    UnregisterSession(kSession);
    spi_.events.clear();
    Feed(100, 0x121, OrderPush(100));
    EXPECT_TRUE(spi_.events.empty());
}

// The error record of an order push: the code at 60 and its text, the rest zero, the same for
// code 0 (made once) as for any other, whatever the application did to the last one.
TEST_F(SpotPushTest, OrderPushErrorRecord) {
    spi_.scribble = true;
    const int32_t codes[] = {0, 13, 0, 0, kErrLoginTimeout};
    int seq = 1;
    for (const int32_t code : codes) {
        SCOPED_TRACE(code);
        spi_.events.clear();
        Msg m = OrderPush(static_cast<uint32_t>(seq));
        m.put<int32_t>(60, code);
        Feed(seq++, 0x121, m);
        ASSERT_EQ(spi_.events.size(), 1u);
        OXAErrorInfo expected;
        std::memset(&expected, 0, sizeof expected);
        expected.error_id = code;
        FillErrorMsg(&expected);
        EXPECT_EQ(std::memcmp(&spi_.order_error, &expected, sizeof expected), 0)
            << spi_.order_error.error_id << " [" << std::string(spi_.order_error.error_msg, 20) << "]";
        EXPECT_STREQ(spi_.order_error.error_msg, GetErrorMsg(code));
    }
}

// The lines of the push path (routing, dispatch, sequence filter) appear as they did at the
// levels that take them, and none at a level above theirs.
TEST_F(SpotPushTest, PushPathLinesFollowTheLoggerLevel) {
    TraderImpl* api = oxa_test::TestApi();  // routes 0x121 to no back-end: the line only
    const struct {
        spdlog::level::level_enum level;
        std::size_t routed, dispatched, numbered, unknown;
    } cases[] = {
        {spdlog::level::trace, 1, 1, 1, 1},
        {spdlog::level::info, 1, 0, 1, 1},
        {spdlog::level::warn, 0, 0, 0, 1},
        {spdlog::level::off, 0, 0, 0, 0},
    };
    int seq = 1;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.level);
        spot_test::LogCapture log;
        spdlog::default_logger()->set_level(c.level);
        const Msg m = OrderPush(static_cast<uint32_t>(seq));
        api->OnRecv(seq, 0x121, m.b.data(), static_cast<int>(m.b.size()), 0, 0, 0, 0, nullptr);
        spi_.events.clear();
        Feed(seq, 0x121, m);
        EXPECT_EQ(spi_.events.size(), 1u);
        EXPECT_EQ(log.Count("info|[OnRecv] msgid:[0x121] len[160]"), c.routed);
        EXPECT_EQ(log.Count("trace|[*CTradeDriver:onRecv] MsgID[0x121] MsgLen[160] SrcGroup[0] SrcMember[0]  "
                            "ByteOrder[false]"),
                  c.dispatched);
        EXPECT_EQ(log.Count("info|Recv Push SeqNo " + std::to_string(seq)), c.numbered);
        // an id of no business is dropped with its warning
        api->OnRecv(seq, 0x600, m.b.data(), static_cast<int>(m.b.size()), 0, 0, 0, 0, nullptr);
        EXPECT_EQ(log.Count("warning|[OnRecv] recv unknown msg_id [0x600]"), c.unknown);
        // a refused push still says so at warning and error
        Feed(seq, 0x121, m);
        EXPECT_EQ(log.Count("error|Recv Push Msg Seq No " + std::to_string(seq) + " Duplicated."),
                  c.level == spdlog::level::off ? 0u : 1u);
        ++seq;
    }
}

// A message the facade routes (read under a LogLevelScope) goes to its handler straight when it
// needs no line; every other one goes through the driver's dispatch. Both ways end alike: the
// same deliveries, the same lines at the same levels.
TEST_F(SpotPushTest, RoutedMessagesEndAsTheDriversDispatchEndsThem) {
    const Msg full = OrderPush(1);
    const Msg shorter(159);
    const struct {
        const char* name;
        uint32_t id;
        const char* data;
        int len;
        bool delivered;
        const char* line;  // logged once, at any level that takes it; null: none
    } cases[] = {
        {"a whole order push", 0x121, full.b.data(), 160, true, nullptr},
        {"one byte short", 0x121, shorter.b.data(), 159, false,
         "error|[*CTradeDriver:onRecv] MsgID[0x121] MsgLen[159] shorter than its record [160], dropped"},
        {"bytes claimed behind no pointer", 0x121, nullptr, 160, false,
         "error|[*CTradeDriver:onRecv] MsgID[0x121] MsgLen[160] shorter than its record [160], dropped"},
        {"a negative length", 0x121, full.b.data(), -1, false,
         "error|[*CTradeDriver:onRecv] MsgID[0x121] MsgLen[-1] shorter than its record [160], dropped"},
        {"an id without a handler", 0x1f7, full.b.data(), 160, false, nullptr},
    };
    int seq = 1;
    for (const auto level : {spdlog::level::info, spdlog::level::trace}) {
        for (const auto& c : cases) {
            SCOPED_TRACE(std::string(c.name) + " at " + std::to_string(level));
            for (const bool routed : {false, true}) {
                spot_test::LogCapture log;
                spdlog::default_logger()->set_level(level);
                spi_.events.clear();
                // a new number each time, so the sequence filter delivers every whole push
                Msg numbered = full;
                numbered.put<uint64_t>(97, OrderId(static_cast<uint32_t>(seq)));
                const char* data = c.data == full.b.data() ? numbered.b.data() : c.data;
                if (routed) {
                    const LogLevelScope message;  // as the facade reads the level for each message
                    spot_->OnRecv(seq, c.id, data, c.len, 0, 0, 0, 0, kNode);
                } else {
                    GetTradeDriver().onRecv(seq, static_cast<int32_t>(c.id), data, c.len, 0, false, 0, 0, kNode);
                }
                ++seq;
                EXPECT_EQ(spi_.events.size(), c.delivered ? 1u : 0u) << (routed ? "routed" : "dispatched");
                if (c.line) {
                    EXPECT_EQ(log.Count(c.line), 1u) << (routed ? "routed" : "dispatched");
                }
                EXPECT_EQ(log.Count("trace|[*CTradeDriver:onRecv] MsgID[*"),
                          level == spdlog::level::trace ? 1u : 0u)
                    << (routed ? "routed" : "dispatched");
            }
        }
    }
}

// What the application's callback throws on the routed way ends in the facade's routing, with
// the line the driver's dispatch writes, and the next message is handled as usual.
TEST_F(SpotPushTest, AnExceptionFromTheApplicationEndsInTheRouting) {
    ASSERT_TRUE(GetTradeDriver().Bind(0x1f7, [](SPOT::CTradeDriver&, int, int32_t, const char*, int, int, bool,
                                                 int16_t, int16_t, uint32_t) { throw std::runtime_error("app"); },
                                      0));
    // a facade of its own whose spot back-end is this test's; kept, as a facade lives until the
    // process ends
    static auto* const facades = new std::vector<TraderImpl*>();
    TraderImpl* api = facades->emplace_back(new TraderImpl());
    api->SetInnerApiMaker([this](uint8_t) -> CInnerApiInterface* { return spot_; });
    ASSERT_EQ(api->CreateSpotApi(), spot_);
    spot_->RegisterSpi(&spi_);
    TraderContext context(api);
    context.node_ids[0].store(static_cast<int32_t>(kNode));
    spot_test::LogCapture log;
    spdlog::default_logger()->set_level(spdlog::level::info);  // no trace line: the straight way
    EXPECT_NO_THROW(api->OnRecv(1, 0x1f7, "x", 1, 0, 0, 0, 0, &context));
    EXPECT_EQ(log.Count("error|[trader_api/core/spot_api/CTradeDriver:onRecv] MsgID[0x1f7] handler ended with an "
                        "exception"),
              1u);
    const Msg m = OrderPush(2);
    api->OnRecv(2, 0x121, m.b.data(), static_cast<int>(m.b.size()), 0, 0, 0, 0, &context);
    EXPECT_EQ(spi_.events.size(), 1u);
    GetTradeDriver().Bind(0x1f7, nullptr, 0);
}

TEST_F(SpotPushTest, FundTransferResults) {
    const struct {
        uint32_t result;
        bool callback;
        int32_t status;
        int32_t error;
    } cases[] = {{1, true, 1, 0}, {30, true, 2, 30}, {0, false, 0, 0}};
    int seq = 1;
    for (const auto& c : cases) {
        spi_.events.clear();
        Msg m(99);
        m.put<uint64_t>(0, 55).put<double>(49, 1234.5).put<uint32_t>(57, kFundIndex).put<char>(65, '1');
        m.put<uint32_t>(66, c.result).put<int32_t>(70, 93015).put<int32_t>(78, kNode).put<uint8_t>(82, kClient);
        // serial id 0: rebuilt from the node, fund index, client id and sequence
        Feed(seq++, 0x124, m);
        ASSERT_EQ(spi_.events.size(), c.callback ? 1u : 0u) << c.result;
        if (!c.callback) continue;
        EXPECT_EQ(spi_.notice.order_oxa_id, OrderId(55));
        EXPECT_EQ(spi_.session, kSession);
        EXPECT_EQ(spi_.notice.oper_status, c.status);
        EXPECT_EQ(spi_.error.error_id, c.error);
        EXPECT_NE(spi_.error.error_msg[0], '\0');
        EXPECT_DOUBLE_EQ(spi_.notice.amount, 1234.5);
    }
}

TEST_F(SpotPushTest, CancelRejectionAndHoldingChange) {
    Msg c(122);
    c.put<uint32_t>(8, kFundIndex).put<int32_t>(16, -1).put<int32_t>(24, 13).put<uint64_t>(76, OrderId(42));
    Feed(1, 0x122, c);
    ASSERT_EQ(spi_.events, std::vector<std::string>{"cancel"});
    EXPECT_EQ(spi_.cancel.order_cancel_oxa_id, OrderId(42));
    EXPECT_EQ(spi_.cancel.order_oxa_id, 0u);
    EXPECT_EQ(spi_.error.error_id, 13);

    Msg c2(122);
    c2.put<uint32_t>(8, kFundIndex).put<int32_t>(16, 17).put<int32_t>(24, 13).put<uint64_t>(76, OrderId(43));
    c2.put<uint16_t>(114, kClient).put<uint8_t>(121, kNode);
    Feed(2, 0x122, c2);
    EXPECT_EQ(spi_.cancel.order_oxa_id, OrderId(17));

    spi_.events.clear();
    Msg h(67);
    h.put<uint32_t>(8, 12).text(12, "12345678").put<char>(20, '2').put<int64_t>(21, 111).put<int64_t>(45, 444);
    h.put<char>(61, '3').put<uint8_t>(62, 3).put<int32_t>(63, -9);
    Feed(0, 0x146, h);
    ASSERT_EQ(spi_.events, std::vector<std::string>{"holding"});
    EXPECT_EQ(spi_.session, uint64_t{3} << 16 | 12);
    EXPECT_STREQ(spi_.holding.ticker, "12345678");
    // the public records are byte-packed: read fields by value, never bind references to them
    const int32_t market = spi_.holding.market, f20 = spi_.holding.field_20, f24 = spi_.holding.field_24;
    const int64_t f28 = spi_.holding.field_28, f52 = spi_.holding.field_52;
    EXPECT_EQ(market, 2);
    EXPECT_EQ(f20, 3);
    EXPECT_EQ(f24, -9);
    EXPECT_EQ(f28, 111);
    EXPECT_EQ(f52, 444);
}

TEST_F(SpotPushTest, TruncatedPushesAreDropped) {
    const struct {
        uint32_t msg;
        size_t full;
    } cases[] = {{0x121, 160}, {0x122, 122}, {0x123, 121}, {0x124, 99}, {0x146, 67}};
    int seq = 1;
    for (const auto& c : cases) {
        for (size_t len = 0; len < c.full; ++len) {
            spi_.events.clear();
            Msg m(len);
            GetTradeDriver().onRecv(seq++, static_cast<int32_t>(c.msg), len ? m.b.data() : nullptr,
                                    static_cast<int>(len), 0, false, 0, 0, kNode);
            ASSERT_TRUE(spi_.events.empty()) << c.msg << " len " << len;
        }
    }
}

// The answers come through the driver while StartSyncPush waits for them: its requests go out
// on a connection to a loopback peer, which shows the request id each answer's frame carries.
// The back-end has no login, so its session is 0 (node 0, session number and account 0).
TEST_F(SpotPushTest, SyncAnswerReplaysKnownPushesAndMovesTheStart) {
    oxa_test::FrameTestServer peer;
    ASSERT_TRUE(peer.listening());
    auto client = std::make_shared<tcp_framework::client::TcpClient>(0, nullptr);
    client->set_heartbeat_interval(0);
    ASSERT_EQ(client->connect("127.0.0.1", peer.port()), 0);
    _gArrTcpClient.Set(0, client);
    SpotTraderImpl::Timeouts t;
    t.sync = 5000ms;
    t.subscribe = 50ms;  // nothing answers it
    spot_->SetTimeouts(t);
    spot_->SubscribePublicTopic(0);
    int rc = -1;
    std::thread run([&] { rc = spot_->StartSyncPush(); });
    // the request id of the n-th request (1-based) the peer has read, once it has
    auto request = [&](size_t n) -> int {
        if (!peer.wait_frames(oxa_test::kFrameRequest, n, 5000ms)) return -1;
        const oxa_test::WireFrame f = peer.frames(oxa_test::kFrameRequest)[n - 1];
        EXPECT_EQ(f.message_id, n < 3 ? 0x20010u : 0x103u);
        return static_cast<int>(f.request_id);
    };

    const int stride = 6 + 160;
    struct Rec {
        uint16_t id;
        int32_t seq;
    } recs[] = {{0x121, 10}, {0x125, 11}, {0x123, 12}};
    Msg a(56 + 3 * stride);
    a.put<uint32_t>(32, 5).put<uint32_t>(36, 3).put<uint32_t>(44, 3).put<uint32_t>(48, stride);
    for (int i = 0; i < 3; ++i) {
        const size_t off = 56 + i * stride;
        a.put<uint16_t>(off, recs[i].id).put<int32_t>(off + 2, recs[i].seq);
        if (recs[i].id == 0x121) {
            Msg o = OrderPush(10);
            std::memcpy(&a.b[off + 6], o.b.data(), 160);
        }
        if (recs[i].id == 0x123) a.put<uint64_t>(off + 6 + 112, OrderId(1));
    }
    const int first = request(1);
    ASSERT_GE(first, 0);
    Feed(first + 1, 0x20011, a);
    EXPECT_TRUE(spi_.events.empty()) << "the answer of another request replays nothing";
    Feed(first, 0x20011, a);
    EXPECT_EQ(spi_.events, (std::vector<std::string>{"order 10", "trade"}));
    const int second = request(2);  // 5 and 3: not ended, so another pass
    ASSERT_GE(second, 0);
    EXPECT_EQ(spot_->GetStartSeqNo(), 13u);
    EXPECT_FALSE(spot_->IsSyncEnd());

    // a count the message cannot hold: only the records that fit are replayed
    spi_.events.clear();
    a.put<uint32_t>(44, 1000000);
    a.put<uint32_t>(32, 3).put<uint32_t>(36, 3);
    Feed(second, 0x20011, a);
    EXPECT_TRUE(spi_.events.empty()) << "already seen numbers";
    EXPECT_GE(request(3), 0) << "the subscription follows";
    run.join();
    EXPECT_EQ(rc, kErrLoginTimeout);
    EXPECT_TRUE(spot_->IsSyncEnd());
    client->stop();
    _gArrTcpClient.Set(0, nullptr);
}

}  // namespace
