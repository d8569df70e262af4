// The margin driver's live reports fed message by message: the lengths each one needs, where its
// error record sits, the byte order of a big-endian sender, and the push sequence filter shared
// by orders, trades, cancel answers and the answers to transfers, repayments and credit requests.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "api/ErrorMsg.h"
#include "api/SessionTables.h"
#include "api_common/PushSeqFilter.h"
#include "core/margin_api/MarginPushes.h"
#include "core/margin_api/MarginTraderImpl.h"
#include "core/margin_api/MarginMessages.h"
#include "core/spot_api/LogCapture.h"

namespace {

using namespace OXA::API;
using namespace OXA::API::MARGIN;
using spot_test::LogCapture;

const auto* const kQuiet = ::testing::AddGlobalTestEnvironment(new spot_test::QuietLogs);

// Every order id here puts the session above bit 40, a 6 in the byte at 32 and the sequence in the
// low 32 bits; for example, OrderId(1) is kSession << 40 | 6 << 32 | 1, and shifting right by 40
// gives kSession back, which is how the tests below expect a report to find its session.
constexpr uint64_t kSession = uint64_t{4} << 16 | 21;
uint64_t OrderId(uint32_t seq) { return kSession << 40 | uint64_t{6} << 32 | seq; }

using margin_test::Msg;

// An order report of len bytes: push head, the order record, the error record at 156.
Msg OrderPush(uint64_t id, std::size_t len, int32_t error = 0, bool big = false) {
    // Zero-filled message: the fixed value at offset 0 fills the head, the order id sits at 16
    // after the 16-byte head, and the error code goes at 156 only when the message holds all four
    // of its bytes (16 + 140 + 4 = 160).
    Msg m(len);
    m.put<uint64_t>(0, 0xDEAD, big).put<uint64_t>(16, id, big);
    if (len >= 16 + 140 + 4) m.put<int32_t>(156, error, big);
    return m;
}
// A trade report needs 147 bytes; TradeReportsNeedTheirWholeRecord shows that 146 is refused.
Msg TradePush(uint64_t id, std::size_t len = 147) {
    Msg m(len);
    m.put<uint64_t>(16, id);
    return m;
}
// A cancel answer is exactly 160 bytes: the cancel's id at 16, the cancelled order's id at 24, the
// error code at 32.
Msg CancelAnswer(uint64_t cancel_id, uint64_t order_id, int32_t error, bool big = false) {
    Msg m(160);
    m.put<uint64_t>(16, cancel_id, big).put<uint64_t>(24, order_id, big).put<int32_t>(32, error, big);
    return m;
}
// A 16-byte head, a record of the given size with the id at its start, and, when with_error, a
// 128-byte error record whose code comes straight after the record; OrderPathAnswerLengths shows
// these are the only two lengths accepted.
Msg DynamicAnswer(std::size_t record, uint64_t id, bool with_error, int32_t error = 0) {
    Msg m(16 + record + (with_error ? 128 : 0));
    m.put<uint64_t>(16, id);
    if (with_error) m.put<int32_t>(16 + record, error);
    return m;
}

// Flattens each callback into one Event so a test can compare kinds, ids, errors and sessions in
// the order they arrived.
class Recorder : public TraderSpi {
public:
    struct Event {
        std::string kind;
        uint64_t id;
        int error;
        std::string text;
        uint64_t session;
        int64_t number;  // the order's quantity, the cancel's order id
    };
    void OnOrderEvent(OXAOrderInfo* o, OXAErrorInfo* e, uint64_t s) override {
        events.push_back({"order", o->order_oxa_id, e->error_id, e->error_msg, s, o->quantity});
    }
    void OnTradeEvent(OXATradeReport* t, uint64_t s) override {
        events.push_back({"trade", t->order_oxa_id, 0, "", s, t->quantity});
    }
    void OnCancelOrderEvent(OXAOrderCancelInfo* c, OXAErrorInfo* e, uint64_t s) override {
        events.push_back({"cancel", c->order_cancel_oxa_id, e->error_id, e->error_msg, s,
                          static_cast<int64_t>(c->order_oxa_id)});
    }
    void OnFundTransfer(OXAFundTransferNotice* f, OXAErrorInfo* e, uint64_t s) override {
        events.push_back({"transfer", f->order_oxa_id, e->error_id, e->error_msg, s, 0});
    }
    void OnCreditCashRepay(OXACreditCashRepayInfo* r, OXAErrorInfo* e, uint64_t s) override {
        events.push_back({"repay", r->order_oxa_id, e->error_id, e->error_msg, s, 0});
    }
    void OnCreditCashRepaySpecifiedDebt(OXACreditCashRepaySpecifiedDebtInfo* r, OXAErrorInfo* e,
                                        uint64_t s) override {
        events.push_back({"repay_debt", r->order_oxa_id, e->error_id, e->error_msg, s, 0});
    }
    void OnCreditRequest(OXACreditRequestInfo* r, OXAErrorInfo* e, uint64_t s) override {
        events.push_back({"credit", r->order_oxa_id, e->error_id, e->error_msg, s, 0});
    }
    std::vector<Event> events;
};

// The back-end is static and outlives each test; only the session record, the recorder and the log
// capture are made fresh for each test.
class MarginPushTest : public ::testing::Test {
protected:
    // one back-end for the suite, as the library keeps its back-ends; a repeated run makes a new one
    static void SetUpTestSuite() { api_ = new MarginTraderImpl(); }
    static void TearDownTestSuite() {
        delete api_;
        api_ = nullptr;
    }
    // The session is registered with kSession as its API session, so any report whose order id
    // carries kSession above bit 40 is routed to it.
    void SetUp() override {
        api_->RegisterSpi(&spi_);
        tagSessionInfo info{};
        info.nSessionID = 100021;
        info.nFundAcc = 9100;
        info.nApiSessionID = kSession;
        ASSERT_NE(RegisterSession(info, nullptr, true), nullptr);
    }
    // Clearing the SPI matters because api_ lives on into the next test, while spi_ dies with this
    // fixture; otherwise the back-end would keep a pointer to a destroyed recorder.
    void TearDown() override {
        UnregisterSession(kSession);
        api_->RegisterSpi(nullptr);
    }

    // Feeds a message from an exact-size copy and checks it comes back unchanged.
    void Feed(uint32_t msg_id, const Msg& m, int seq, bool big = false) {
        // An exact-size heap copy lets AddressSanitizer catch any read past the message; at least
        // one byte is allocated, so an empty message still gets a real pointer.
        std::unique_ptr<char[]> exact(new char[m.b.empty() ? 1 : m.b.size()]);
        std::memcpy(exact.get(), m.b.data(), m.b.size());
        // The sixth argument is the big-endian flag, and the last one is the same 4 that kSession
        // carries above its low 16 bits.
        api_->OnRecv(seq, msg_id, exact.get(), static_cast<int>(m.b.size()), 0, big ? 1 : 0, 0, 0, 4);
        // A driver that converted the byte order in place would change the received bytes, and
        // this check would then fail.
        EXPECT_EQ(std::memcmp(exact.get(), m.b.data(), m.b.size()), 0) << "wrote into the received buffer";
    }

    static MarginTraderImpl* api_;
    Recorder spi_;
    LogCapture log_;
};

MarginTraderImpl* MarginPushTest::api_ = nullptr;

// 283 is one byte short of the order record and is dropped with a warning. 284 and 348 are the two
// lengths at which the error record at 156 is read. 300 and 349 are delivered with a local error
// record and no text.
TEST_F(MarginPushTest, OrderReportLengths) {
    const struct {
        std::size_t len;
        bool delivered;
        bool wire_error;  // the error record at 156 is read
    } cases[] = {{283, false, false}, {284, true, true}, {300, true, false}, {348, true, true}, {349, true, false}};
    // Each case takes a new number, so the sequence filter does not drop a later case as a repeat
    // of an earlier one.
    int seq = 0;
    for (const auto& c : cases) {
        spi_.events.clear();
        log_.Clear();
        Feed(0x228, OrderPush(OrderId(1), c.len, 7), ++seq);
        ASSERT_EQ(spi_.events.size(), c.delivered ? 1u : 0u) << c.len;
        if (!c.delivered) {
            EXPECT_EQ(log_.Count("warning|[onCeditOrderStatusReport:#] MsgID[0x228] MsgLen[283]<expected.len[284]"), 1u);
            continue;
        }
        const auto& e = spi_.events[0];
        EXPECT_EQ(e.session, kSession) << "the session of the order id";
        EXPECT_EQ(e.error, c.wire_error ? 7 : 0) << c.len;
        if (c.wire_error)
            EXPECT_STRNE(e.text.c_str(), "") << "an empty wire text is completed";
        else
            EXPECT_STREQ(e.text.c_str(), "") << "a local record without text";
    }
}

// Even an error code of 0 read from the wire gets the text for 0, whereas a local record keeps
// empty text.
TEST_F(MarginPushTest, ErrorZeroInAnOrderReportGetsTheTextOfZero) {
    Feed(0x228, OrderPush(OrderId(1), 284, 0), 1);
    ASSERT_EQ(spi_.events.size(), 1u);
    EXPECT_EQ(spi_.events[0].error, 0);
    EXPECT_STREQ(spi_.events[0].text.c_str(), GetErrorMsg(0));
}

// Traced through: 5 is delivered, 5 is a repeat, 6 is delivered, 6 is a repeat, 4 is stale, 7 is
// delivered, 7 is a repeat, then 8, 9, 10 and 11 are delivered and the final 11 is a repeat. That
// gives seven calls and five duplicate logs, whatever the message kind.
TEST_F(MarginPushTest, SequenceFilterAcrossEveryLiveReport) {
    // one number line for the session, whatever the report
    Feed(0x228, OrderPush(OrderId(1), 284), 5);
    Feed(0x229, TradePush(OrderId(1)), 5);                      // same number: dropped
    Feed(0x229, TradePush(OrderId(1)), 6);
    // A cancel answer with a non-zero error (9 here) reaches the callback, so it shows up in the
    // kinds below.
    Feed(0x258, CancelAnswer(OrderId(2), OrderId(1), 9), 6);    // dropped
    Feed(0x258, CancelAnswer(OrderId(2), OrderId(1), 9), 4);    // stale: dropped
    Feed(0x258, CancelAnswer(OrderId(2), OrderId(1), 9), 7);
    Feed(0x233, DynamicAnswer(24, OrderId(3), false), 7);       // dropped
    Feed(0x233, DynamicAnswer(24, OrderId(3), false), 8);
    Feed(0x231, DynamicAnswer(32, OrderId(4), true, 3), 9);
    Feed(0x235, DynamicAnswer(60, OrderId(5), true), 10);
    Feed(0x31b, DynamicAnswer(32, OrderId(6), false), 11);
    Feed(0x228, OrderPush(OrderId(1), 284), 11);                // dropped
    std::vector<std::string> kinds;
    for (const auto& e : spi_.events) kinds.push_back(e.kind);
    EXPECT_EQ(kinds, (std::vector<std::string>{"order", "trade", "cancel", "repay", "transfer", "repay_debt", "credit"}));
    EXPECT_EQ(log_.Count("error|Recv Push Msg Seq No # Duplicated."), 5u);
    // The fifth call is the transfer fed as 0x231 at 9, carrying error code 3.
    EXPECT_EQ(spi_.events[4].error, 3);

    // a session without a register: dropped with the warning
    spi_.events.clear();
    // Session 4 << 16 | 22 was never registered, so both reports are dropped before any callback
    // runs, and the warning names the session, not the order id.
    const uint64_t stranger = (uint64_t{4} << 16 | 22) << 40 | 1;
    Feed(0x228, OrderPush(stranger, 284), 50);
    Feed(0x233, DynamicAnswer(24, stranger, false), 51);
    EXPECT_TRUE(spi_.events.empty());
    EXPECT_EQ(log_.Count("warning|Get ApiSession is null. ApiSession=" + std::to_string(stranger >> 40)), 2u);
}

// Live reports over two links of a connection, as its io thread hands them on: the second link's
// gateway numbers from 1 again (a restart), and a report numbered 0x7FFFFFFF sits among
// ordinary ones. Each moves the numbering with one warning and silences nothing.
TEST_F(MarginPushTest, ANumberingThatMovesBackOrJumpsSilencesNothing) {
    // For the scope of each feed, the report counts as arriving on link `link` of connection 77.
    auto feed_on = [&](uint64_t link, int seq) {
        const PushOriginScope origin(77, link);
        Feed(0x229, TradePush(OrderId(1)), seq);
    };
    // Link 1 delivers 1 to 40. On link 2, the reports 1, 2, 0x7FFFFFFF, 3 and 4 are delivered, and
    // the two repeats (1 and 2) are dropped. That makes 45 calls and two duplicate logs.
    for (int seq = 1; seq <= 40; ++seq) feed_on(1, seq);
    feed_on(2, 1);   // restarted: numbers from 1
    feed_on(2, 1);   // a duplicate on that link
    feed_on(2, 2);
    feed_on(2, 0x7FFFFFFF);
    feed_on(2, 3);   // the jump is not followed
    feed_on(2, 2);   // a duplicate again
    feed_on(2, 4);
    EXPECT_EQ(spi_.events.size(), 40u + 5u);
    EXPECT_EQ(log_.Count("error|Recv Push Msg Seq No # Duplicated."), 2u);
    EXPECT_EQ(log_.Count("warning|[AcceptPushSeq] session " + std::to_string(kSession) +
                         ": push numbering moved back from 40 to 1 on a new link (the gateway restarted or "
                         "another took over): pushes go on from 1"),
              1u);
    EXPECT_EQ(log_.Count("warning|[AcceptPushSeq] session " + std::to_string(kSession) +
                         ": push numbering moved from 2147483647 to 3: the far jump to 2147483647 was not "
                         "followed, pushes go on from 3"),
              1u);
}

// An accepted cancel (error 0) reaches no callback, yet still uses up its sequence number.
TEST_F(MarginPushTest, CancelAnswers) {
    Feed(0x258, CancelAnswer(OrderId(9), OrderId(8), 0), 1);
    EXPECT_TRUE(spi_.events.empty()) << "an accepted cancel reaches no callback";
    Feed(0x258, CancelAnswer(OrderId(9), OrderId(8), 0), 1);
    EXPECT_EQ(log_.Count("error|Recv Push Msg Seq No 1 Duplicated."), 1u) << "its number was taken";

    Feed(0x258, CancelAnswer(OrderId(10), OrderId(8), 11000343), 2);
    ASSERT_EQ(spi_.events.size(), 1u);
    EXPECT_EQ(spi_.events[0].id, OrderId(10));
    EXPECT_EQ(static_cast<uint64_t>(spi_.events[0].number), OrderId(8));
    EXPECT_EQ(spi_.events[0].error, 11000343);
    EXPECT_STREQ(spi_.events[0].text.c_str(), GetErrorMsg(11000343));

    // 159 zero bytes, one short of a cancel answer, delivered at a number not used before.
    Msg cut(159);
    Feed(0x258, cut, 3);
    EXPECT_EQ(spi_.events.size(), 1u) << "a cancel answer shorter than 160 bytes is not read";

    // a big-endian sender
    Feed(0x258, CancelAnswer(OrderId(11), OrderId(8), 13, true), 4, true);
    ASSERT_EQ(spi_.events.size(), 2u);
    EXPECT_EQ(spi_.events[1].id, OrderId(11));
    EXPECT_EQ(spi_.events[1].error, 13);
}

// The short report is refused before it takes number 1, so the whole report that follows at 1 is
// still delivered.
TEST_F(MarginPushTest, TradeReportsNeedTheirWholeRecord) {
    Feed(0x229, TradePush(OrderId(1), 146), 1);
    EXPECT_TRUE(spi_.events.empty());
    EXPECT_EQ(log_.Count("warning|[onCeditTradeReport:#] MsgID[0x229] MsgLen[146]<expected.len[147]"), 1u);
    Feed(0x229, TradePush(OrderId(1), 147), 1);
    ASSERT_EQ(spi_.events.size(), 1u);
    EXPECT_EQ(spi_.events[0].session, kSession);
}

// The quantity sits 52 bytes into the order record, at offset 68, also written big-endian.
TEST_F(MarginPushTest, BigEndianOrderReportIsConverted) {
    Msg m = OrderPush(OrderId(3), 284, 21, true);
    m.put<int64_t>(16 + 52, 900, true);  // quantity
    Feed(0x228, m, 1, true);
    ASSERT_EQ(spi_.events.size(), 1u);
    EXPECT_EQ(spi_.events[0].id, OrderId(3));
    EXPECT_EQ(spi_.events[0].number, 900);
    EXPECT_EQ(spi_.events[0].error, 21);
}

// The order-path answers take their exact lengths: the record alone, or the record and its
// error record; a bare push head is -102, anything else -101.
TEST_F(MarginPushTest, OrderPathAnswerLengths) {
    int seq = 0;
    for (uint32_t id : {0x231u, 0x233u, 0x235u, 0x31bu}) {
        // A size of 0 would mean the message id has no order-path record, and then every case
        // below would be meaningless.
        const std::size_t s = OrderPathRecordSize(id);
        ASSERT_NE(s, 0u);
        const struct {
            std::size_t len;
            bool delivered;
            bool wire_error;
            const char* log;
        } cases[] = {
            {16, false, false, "warning|[trader_api/core/margin_api/CTradeDriver:#:OnRspWithDynamicLen] Parse Msg Failed[-102]"},
            {16 + s - 1, false, false, "warning|[trader_api/core/margin_api/CTradeDriver:#:OnRspWithDynamicLen] Parse Msg Failed[-101]"},
            {16 + s, true, false, nullptr},
            {16 + s + 1, false, false, "warning|[trader_api/core/margin_api/CTradeDriver:#:OnRspWithDynamicLen] Parse Msg Failed[-101]"},
            {16 + s + 127, false, false, "warning|[trader_api/core/margin_api/CTradeDriver:#:OnRspWithDynamicLen] Parse Msg Failed[-101]"},
            {16 + s + 128, true, true, nullptr},
        };
        for (const auto& c : cases) {
            spi_.events.clear();
            log_.Clear();
            Msg m(c.len);
            // The id is written only when the message has room for all 8 bytes at 16.
            if (c.len >= 24) m.put<uint64_t>(16, OrderId(id));
            // The error code sits right after the record, where the 128-byte error record begins.
            if (c.wire_error) m.put<int32_t>(16 + s, 17);
            Feed(id, m, ++seq);
            ASSERT_EQ(spi_.events.size(), c.delivered ? 1u : 0u) << std::hex << id << std::dec << " " << c.len;
            if (c.log) {
                EXPECT_EQ(log_.Count(c.log), 1u) << c.len;
            }
            if (c.delivered) {
                EXPECT_EQ(spi_.events[0].id, OrderId(id));
                EXPECT_EQ(spi_.events[0].error, c.wire_error ? 17 : 0);
            }
        }
    }
}

}  // namespace
