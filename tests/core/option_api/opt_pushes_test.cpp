// The option pushes into the public records: bodies written at the wire offsets of each push,
// delivered through the back-end's receive slot, and the code tables they use.
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>

#include "core/option_api/OptConvert.h"
#include "core/option_api/OptTradeDriver.h"
#include "core/option_api/OptionTestSupport.h"

namespace {

using namespace opt_test;
namespace OPT = OXA::API::OPT;

// kSession is written into no push as a field of its own; it appears only in the upper bits of
// kOrderId and kCancelId. Each test expects the callback's session to equal it, so the handler
// must take the session from id bits 40 and up. Bits 32 to 39 hold 6, the fixture's client id.
constexpr uint64_t kSession = uint64_t{5} << 16 | 9;
constexpr uint64_t kOrderId = kSession << 40 | uint64_t{6} << 32 | 77;
constexpr uint64_t kCancelId = kSession << 40 | uint64_t{6} << 32 | 78;
// Fixed stamps that are expected back unchanged in insert_time, update_time and cancel_time.
constexpr int64_t kInsert = 20261215093000123;
constexpr int64_t kUpdate = 20261215093001456;
constexpr int64_t kCancel = 20261215093002789;


// A 439-byte 0x502 record on 0xEE filler. p1 and p2 are the two price-type codes; the default
// '2','0' maps to price_type 1.
Body OrderPush(char side, char covered, char effect, char status, char p1 = '2', char p2 = '0') {
    Body b(439, 0xEE);
    // The client id 0x1234500000031 is expected as 0x31 (low 32 bits), and the local id
    // 123456789012345 as "1234567890" (at most 10 digits).
    b.put<uint64_t>(16, kOrderId).put<uint64_t>(24, 0x1234500000031ull).put<int64_t>(40, 123456789012345ll);
    // The ticker is written with its NUL so the 0xEE filler does not run on into the string.
    b.text(59, std::string("10004321\0", 9)).put<int32_t>(68, 1).put<double>(72, 0.2345).put<int64_t>(80, 10);
    b.ch(88, p1).ch(89, p2).ch(90, covered).ch(91, side).ch(92, effect);
    // qty_traded is 4 at offset 101; with quantity 10 at 80 the record is expected to report
    // qty_left 6, that is, 10 − 4.
    b.put<int64_t>(101, 4).put<double>(109, 0.938).ch(117, status).put<int32_t>(118, 0);
    b.text(304, std::string("ok\0", 3)).put<int64_t>(368, kInsert).put<int64_t>(376, kUpdate);
    // order_submit_status is expected to be the 2 written at 392, and reserved1 the byte 0x5A at
    // 421.
    b.put<int64_t>(384, kCancel).put<int32_t>(392, 2).put<uint8_t>(421, 0x5A);
    // The cancel client id 0x9900000032 is expected as 0x32, again the low 32 bits only.
    b.put<uint64_t>(423, kCancelId).put<uint64_t>(431, 0x9900000032ull);
    return b;
}

// Runs the pushes through the full fixture, so each Deliver goes through the back-end's receive
// slot.
class OptionPushTest : public OptionDriverFixture {};

TEST_F(OptionPushTest, OrderPushFillsEveryField) {
    // Sell side '1' with covered ' ', effect 'O' and status '2' map to side 1, position_effect 1
    // and order_status 4.
    Deliver(0x502, OrderPush('1', ' ', 'O', '2').b);
    ASSERT_EQ(spi_.orders.size(), 1u);
    const OXAOrderInfo& o = spi_.orders[0];
    EXPECT_EQ(V(spi_.calls[0].session), kSession);
    EXPECT_EQ(V(o.order_oxa_id), kOrderId);
    EXPECT_EQ(V(o.order_client_id), 0x31u) << "low 32 bits";
    EXPECT_EQ(V(o.order_cancel_client_id), 0x32u);
    EXPECT_EQ(V(o.order_cancel_oxa_id), kCancelId);
    EXPECT_STREQ(o.ticker, "10004321");
    EXPECT_EQ(V(o.market), 1);
    EXPECT_DOUBLE_EQ(V(o.price), 0.2345);
    EXPECT_EQ(V(o.quantity), 10);
    EXPECT_EQ(V(o.price_type), 1);
    EXPECT_EQ(V(o.side), 1);
    EXPECT_EQ(V(o.position_effect), 1);
    EXPECT_EQ(V(o.reserved1), 0x5A);
    EXPECT_EQ(V(o.client_id), 6);
    EXPECT_EQ(V(o.business_type), 10);
    EXPECT_EQ(V(o.qty_traded), 4);
    EXPECT_EQ(V(o.qty_left), 6);
    EXPECT_EQ(V(o.insert_time), kInsert) << "time fields copied unchanged";
    EXPECT_EQ(V(o.update_time), kUpdate);
    EXPECT_EQ(V(o.cancel_time), kCancel);
    EXPECT_DOUBLE_EQ(V(o.trade_amount), 0.938);
    EXPECT_STREQ(o.order_local_id, "1234567890") << "at most 10 digits";
    EXPECT_EQ(V(o.order_status), 4);
    EXPECT_EQ(V(o.order_submit_status), 2);
    EXPECT_EQ(o.order_type, '0');
    EXPECT_EQ(V(spi_.calls[0].error_id), 0);
    EXPECT_EQ(V(spi_.calls[0].error_msg), "ok");
}

TEST_F(OptionPushTest, OrderPushCodes) {
    struct Row {
        char side, covered, effect, status, p1, p2;
        uint8_t want_side, want_effect;
        int32_t want_price_type, want_status, want_submit;
    };
    // For example, row one: side '2' with covered '1' gives side 11 and effect 'O' gives 1. The
    // all-NUL row gives the fallbacks: side 50, effect 12, price type 11, status 7.
    const Row rows[] = {
        {'2', '1', 'O', '2', '2', '0', 11, 1, 1, 4, 2},   // covered sell opens
        {'1', '1', 'C', '2', '2', '0', 11, 2, 1, 4, 2},
        {'2', ' ', 'X', '2', '2', '0', 2, 12, 1, 4, 2},
        {'1', ' ', 'O', '6', 'K', '0', 1, 1, 3, 5, 6},    // cancelled: submit 6 whatever the wire says
        {'1', ' ', 'O', '5', '2', '4', 1, 1, 8, 3, 6},
        {'1', ' ', 'O', 'B', '9', '9', 1, 1, 11, 7, 2},   // unknown status keeps the wire's submit
        {'Z', ' ', 'O', '8', '1', '4', 12, 1, 5, 1, 2},
        {'B', ' ', 'O', '9', '6', '0', 31, 1, 7, 6, 2},
        {'C', ' ', 'O', '4', '4', '0', 32, 1, 6, 2, 2},
        {'\0', ' ', '\0', '\0', '\0', '\0', 50, 12, 11, 7, 2},
    };
    // Both status '6' and status '5' report submit 6, replacing the 2 OrderPush writes at 392;
    // every other status keeps the 2.
    for (const Row& r : rows) {
        // Cleared each row so orders[0] is always this row's record.
        spi_.Clear();
        Deliver(0x502, OrderPush(r.side, r.covered, r.effect, r.status, r.p1, r.p2).b);
        ASSERT_EQ(spi_.orders.size(), 1u);
        const OXAOrderInfo& o = spi_.orders[0];
        // Labels any failure with the row's six input characters.
        SCOPED_TRACE(std::string(1, r.side) + r.covered + r.effect + r.status + r.p1 + r.p2);
        EXPECT_EQ(V(o.side), r.want_side);
        EXPECT_EQ(V(o.position_effect), r.want_effect);
        EXPECT_EQ(V(o.price_type), r.want_price_type);
        EXPECT_EQ(V(o.order_status), r.want_status);
        EXPECT_EQ(V(o.order_submit_status), r.want_submit);
    }
}

TEST_F(OptionPushTest, OrderHandlerActsOnlyForItsOwnId) {
    const Bytes b = OrderPush('1', ' ', 'O', '2').b;
    OPT::RecvHandFunc h = OPT::GetTradeDriver().GetHandler(0x502);
    ASSERT_NE(h, nullptr);
    // Called straight with another message id, the 0x502 handler records nothing; only the
    // matching id produces a callback.
    h(OPT::GetTradeDriver(), 0, 0x503, reinterpret_cast<const char*>(b.data()), static_cast<int>(b.size()), 0, false,
      0, 0, 0);
    EXPECT_EQ(spi_.Size(), 0u);
    h(OPT::GetTradeDriver(), 0, 0x502, reinterpret_cast<const char*>(b.data()), static_cast<int>(b.size()), 0, false,
      0, 0, 0);
    EXPECT_EQ(spi_.Size(), 1u);
}

TEST_F(OptionPushTest, TradePush) {
    // 185 bytes on 0xEE filler, the full 0x510 record.
    Body b(185, 0xEE);
    // The system id 123456789012345678 has 18 digits, and only the first 17 reach order_exch_id.
    b.put<uint64_t>(16, kOrderId).put<uint64_t>(24, 0x700000041ull).put<uint64_t>(32, 123456789012345678ull);
    b.put<uint64_t>(51, 9).text(59, std::string("10004321\0", 9)).put<int32_t>(68, 2);
    b.text(72, "E0000000000000001").put<double>(89, 0.25).put<int64_t>(97, 3);
    b.put<int64_t>(105, kUpdate).put<double>(113, 0.75).put<uint64_t>(121, 88);
    // 'C' at 130 gives position_effect 2, and "PBU1234" is cut to six characters.
    b.ch(129, '2').ch(130, 'C').ch(131, '2').text(132, "PBU1234").ch(156, '1').put<uint8_t>(181, 7);
    // Price codes '1','3' give price_type 2, the same as ConvertPriceType('1', '3').
    b.ch(183, '1').ch(184, '3');
    Deliver(0x510, b.b);
    ASSERT_EQ(spi_.trades.size(), 1u);
    const OXATradeReport& t = spi_.trades[0];
    EXPECT_EQ(V(spi_.calls[0].session), kSession);
    EXPECT_EQ(V(t.order_oxa_id), kOrderId);
    EXPECT_EQ(V(t.order_client_id), 0x41u);
    EXPECT_STREQ(t.ticker, "10004321");
    EXPECT_EQ(V(t.market), 2);
    EXPECT_EQ(V(t.price_type), 2);
    EXPECT_STREQ(t.exec_id, "E0000000000000001") << "17 characters, the field's own width";
    EXPECT_DOUBLE_EQ(V(t.price), 0.25);
    EXPECT_EQ(V(t.quantity), 3);
    EXPECT_EQ(V(t.trade_time), kUpdate);
    EXPECT_DOUBLE_EQ(V(t.trade_amount), 0.75);
    EXPECT_EQ(V(t.report_index), 88u);
    // Compared over the field's full width because 17 digits may fill it with no terminator.
    EXPECT_EQ(std::string(t.order_exch_id, sizeof t.order_exch_id), "12345678901234567")
        << "at most 17 characters";
    EXPECT_EQ(t.trade_type, '0');
    EXPECT_EQ(V(t.side), 11);
    EXPECT_EQ(V(t.position_effect), 2);
    EXPECT_EQ(V(t.reserved1), 7);
    EXPECT_EQ(V(t.client_id), 6);
    EXPECT_EQ(V(t.business_type), 10);
    EXPECT_STREQ(t.branch_pbu, "PBU123") << "at most 6 characters";
}

TEST_F(OptionPushTest, CancelPushRunsWhateverItsError) {
    // The callback runs both for code 0 and for a failure code, and passes the code and message
    // along as error info.
    for (int32_t code : {0, 11000343}) {
        spi_.Clear();
        Body b(453, 0);
        b.put<uint64_t>(16, kCancelId).put<uint64_t>(59, kOrderId).put<int32_t>(144, code);
        // On the zero-filled body an empty string writes nothing, so the message field is all
        // zeros.
        b.text(330, code ? "not open" : "");
        Deliver(0x506, b.b);
        ASSERT_EQ(spi_.cancels.size(), 1u) << code;
        EXPECT_EQ(V(spi_.cancels[0].order_cancel_oxa_id), kCancelId);
        EXPECT_EQ(V(spi_.cancels[0].order_oxa_id), kOrderId);
        EXPECT_EQ(V(spi_.calls[0].error_id), code);
        EXPECT_EQ(V(spi_.calls[0].error_msg), code ? "not open" : "");
        EXPECT_EQ(V(spi_.calls[0].session), kSession);
    }
}

TEST_F(OptionPushTest, LockPush) {
    struct Row {
        char effect;
        uint8_t want;
    };
    // Lock effects: 'Z' gives 1, 'Y' gives 2, and any other code, here 'O', gives 12.
    for (const Row& r : {Row{'Z', 1}, Row{'Y', 2}, Row{'O', 12}}) {
        spi_.Clear();
        Body b(293, 0xEE);
        b.put<uint64_t>(16, kOrderId).put<uint64_t>(24, 5).put<int64_t>(40, -12).put<int64_t>(59, 1000);
        b.text(67, std::string("510050\0", 7)).ch(74, r.effect).put<int32_t>(75, 1);
        b.put<int64_t>(79, 400).put<int64_t>(87, 600).put<double>(95, 1.5).ch(103, '8').put<int32_t>(104, 0);
        // An explicit NUL ends the message at once; without it the 0xEE filler would be read as
        // text.
        b.text(173, std::string("\0", 1)).put<int64_t>(237, kInsert).put<int64_t>(245, kUpdate);
        b.put<int64_t>(253, kCancel).put<int32_t>(261, 9).put<uint8_t>(291, 3);
        // 0x508 comes out as OnOrderEvent, with fixed side 12, price_type 11, business_type 12 and
        // price 0.
        Deliver(0x508, b.b);
        ASSERT_EQ(spi_.orders.size(), 1u);
        const OXAOrderInfo& o = spi_.orders[0];
        EXPECT_EQ(V(spi_.calls[0].op), "OnOrderEvent");
        EXPECT_EQ(V(o.position_effect), r.want);
        EXPECT_EQ(V(o.price_type), 11);
        EXPECT_EQ(V(o.side), 12);
        EXPECT_EQ(V(o.business_type), 12);
        EXPECT_DOUBLE_EQ(V(o.price), 0.0);
        EXPECT_STREQ(o.ticker, "510050");
        EXPECT_EQ(V(o.quantity), 1000);
        EXPECT_EQ(V(o.qty_left), 400) << "taken as sent";
        EXPECT_EQ(V(o.qty_traded), 600);
        EXPECT_EQ(V(o.order_status), 1);
        EXPECT_EQ(V(o.order_submit_status), 9);
        // The int64 −12 at offset 40 comes back as the signed text "-12".
        EXPECT_STREQ(o.order_local_id, "-12");
        EXPECT_EQ(V(o.insert_time), kInsert);
        EXPECT_EQ(V(o.reserved1), 3);
    }
}

Body ExecutePush(char status) {
    Body b(425, 0);
    // quantity 30 at offset 59, and qty_left 12 at 80.
    b.put<uint64_t>(16, kOrderId).put<uint64_t>(24, 0x51).put<int64_t>(40, 7).put<int64_t>(59, 30);
    // A nine-character code, of which the ticker keeps the first eight.
    b.text(67, "100043219").put<int32_t>(76, 2).put<int64_t>(80, 12).ch(104, status);
    b.put<int32_t>(286, 0).put<int64_t>(354, kInsert).put<int64_t>(362, kUpdate).put<int64_t>(370, kCancel);
    b.put<int32_t>(378, 2).put<uint8_t>(407, 1).put<uint64_t>(409, kCancelId).put<uint64_t>(417, 0x52);
    return b;
}

TEST_F(OptionPushTest, ExecutePush) {
    Deliver(0x50c, ExecutePush('2').b);
    ASSERT_EQ(spi_.executes.size(), 1u);
    OXAOrderExecuteInfo x = spi_.executes[0];
    EXPECT_EQ(V(x.order_oxa_id), kOrderId);
    EXPECT_EQ(V(x.order_cancel_oxa_id), kCancelId);
    EXPECT_EQ(V(x.order_cancel_client_id), 0x52u);
    EXPECT_EQ(std::string(x.ticker), "10004321") << "at most 8 characters";
    EXPECT_EQ(V(x.market), 2);
    EXPECT_EQ(V(x.business_type), 11);
    EXPECT_EQ(V(x.qty_left), 12);
    EXPECT_EQ(V(x.order_status), 4);
    EXPECT_EQ(V(x.order_submit_status), 2);
    EXPECT_EQ(V(x.insert_time), kInsert);

    spi_.Clear();
    // Status '6' gives order_status 5 and submit 6, and qty_left becomes the whole quantity 30
    // rather than the 12 at offset 80.
    Deliver(0x50c, ExecutePush('6').b);
    ASSERT_EQ(spi_.executes.size(), 1u);
    x = spi_.executes[0];
    EXPECT_EQ(V(x.order_status), 5);
    EXPECT_EQ(V(x.order_submit_status), 6);
    EXPECT_EQ(V(x.qty_left), 30) << "the whole quantity";
}

TEST_F(OptionPushTest, CombinedExecutePushQuantities) {
    struct Row {
        char status;
        int32_t want_status, want_submit;
        int64_t want_left;
    };
    // Status '2' leaves 0 and '6' leaves the whole quantity 50; for '4' qty_left is the 17 at
    // offset 89. Submit 3 comes from offset 568 except for '6', which gives 6.
    const Row rows[] = {{'2', 4, 3, 0}, {'6', 5, 6, 50}, {'4', 2, 3, 17}};
    for (const Row& r : rows) {
        spi_.Clear();
        Body b(615, 0);
        b.put<uint64_t>(16, kOrderId).put<uint64_t>(24, 0x61).put<int64_t>(40, -5).put<int64_t>(59, 50);
        // Two nine-character codes; each is cut to eight, and the second is stored 16 bytes into
        // ticker.
        b.text(67, "100043211").text(76, "100043229").put<int32_t>(85, 1).put<int64_t>(89, 17);
        // Error code 230001 at 114 and "refused" at 480 arrive as the callback's error info.
        b.put<int64_t>(97, 33).ch(113, r.status).put<int32_t>(114, 230001).text(480, "refused");
        b.put<int64_t>(544, kInsert).put<int64_t>(552, kUpdate).put<int64_t>(560, kCancel);
        b.put<int32_t>(568, 3).put<uint8_t>(597, 4).put<uint64_t>(599, kCancelId).put<uint64_t>(607, 0x62);
        Deliver(0x50e, b.b);
        ASSERT_EQ(spi_.executes.size(), 1u);
        const OXAOrderExecuteInfo& x = spi_.executes[0];
        SCOPED_TRACE(r.status);
        EXPECT_EQ(std::string(x.ticker), "10004321");
        EXPECT_EQ(std::string(x.ticker + 16), "10004322") << "the second code in the second half";
        EXPECT_EQ(V(x.business_type), 15);
        EXPECT_EQ(V(x.quantity), 50);
        EXPECT_EQ(V(x.order_status), r.want_status);
        EXPECT_EQ(V(x.order_submit_status), r.want_submit);
        EXPECT_EQ(V(x.qty_left), r.want_left);
        EXPECT_STREQ(x.order_local_id, "-5");
        EXPECT_EQ(V(x.cancel_time), kCancel);
        EXPECT_EQ(V(x.reserved1), 4);
        EXPECT_EQ(V(spi_.calls[0].error_id), 230001);
        EXPECT_EQ(V(spi_.calls[0].error_msg), "refused");
    }
}

// Lays out four legs whatever count is written at 98: side at 100+i, covered flag at 104+i, int64
// quantity at 108+8i, code at 140+9i and call/put at 176+i.
Body CombOrderPush(int16_t legs, char side, char flag) {
    Body b(329, 0);
    b.put<uint64_t>(16, kOrderId).put<uint64_t>(24, 0x71).put<int64_t>(40, 31).put<int64_t>(59, 2);
    b.put<int32_t>(67, 1).ch(71, side).text(72, "CNSJC").text(81, "C0000000000000012");
    b.put<int16_t>(98, legs);
    const char sides[] = {'L', 'S', 'S', 'L'};
    const char covered[] = {' ', '1', ' ', ' '};
    const char cp[] = {'C', 'P', 'C', 'P'};
    for (int i = 0; i < 4; ++i) {
        // 0x100000000 + i + 1 has bit 32 set, so leg_qty 1 for leg 0 checks that only the low 32
        // bits are kept.
        b.ch(100 + i, sides[i]).ch(104 + i, covered[i]).put<int64_t>(108 + 8 * i, 0x100000000ll + i + 1);
        b.text(140 + 9 * i, "1000432" + std::to_string(i)).ch(176 + i, cp[i]);
    }
    b.put<int64_t>(180, 1).put<int64_t>(188, 1).put<double>(196, 0.5).ch(204, '4').put<int32_t>(205, 0);
    b.put<int64_t>(273, kInsert).put<int64_t>(281, kUpdate).put<int64_t>(289, kCancel).put<int32_t>(297, 2);
    b.ch(326, flag);
    return b;
}

TEST_F(OptionPushTest, CombinationOrderPushLegsAndSide) {
    // Side 'C' with flag '1' gives 33; with flag '0' further down it gives 32.
    Deliver(0x50a, CombOrderPush(2, 'C', '1').b);
    ASSERT_EQ(spi_.comb_orders.size(), 1u);
    OXAOptCombOrderInfo o = spi_.comb_orders[0];
    EXPECT_EQ(V(o.side), 33);
    EXPECT_EQ(V(o.business_type), 13);
    EXPECT_EQ(o.order_type, '3');
    EXPECT_STREQ(o.strategy_id, "CNSJC");
    EXPECT_STREQ(o.comb_num, "C0000000000000012");
    EXPECT_EQ(V(o.num_legs), 2);
    EXPECT_EQ(V(o.order_status), 2);
    EXPECT_EQ(V(o.qty_left), 1);
    EXPECT_EQ(V(o.order_cancel_oxa_id), 0u);
    // Leg 0 is 'L', ' ', 'C' → side 1, covered 0, cntr_type 1; leg 1 is 'S', '1', 'P' → side 3,
    // covered 1, cntr_type 2.
    EXPECT_STREQ(o.legs[0].leg_security_id, "10004320");
    EXPECT_EQ(V(o.legs[0].leg_side), 1);
    EXPECT_EQ(V(o.legs[0].leg_covered), 0);
    EXPECT_EQ(V(o.legs[0].leg_cntr_type), 1);
    EXPECT_EQ(V(o.legs[0].leg_qty), 1) << "low 32 bits";
    EXPECT_EQ(V(o.legs[1].leg_side), 3) << "the covered leg";
    EXPECT_EQ(V(o.legs[1].leg_covered), 1);
    EXPECT_EQ(V(o.legs[1].leg_cntr_type), 2);
    EXPECT_EQ(o.legs[2].leg_security_id[0], 0) << "legs past the count stay empty";

    spi_.Clear();
    Deliver(0x50a, CombOrderPush(1, 'C', '0').b);
    ASSERT_EQ(spi_.comb_orders.size(), 1u);
    EXPECT_EQ(V(spi_.comb_orders[0].side), 32);
}

// A leg count beyond the record's four, or below zero, reads at most four legs and reports the
// legs it filled.
TEST_F(OptionPushTest, LegCountsAreClamped) {
    struct Row {
        int16_t wire;
        int32_t want;
    };
    // 5 and 0x7fff are capped at 4; −1 gives 0 legs.
    for (const Row& r : {Row{5, 4}, Row{-1, 0}, Row{4, 4}, Row{0x7fff, 4}}) {
        spi_.Clear();
        Deliver(0x50a, CombOrderPush(r.wire, '1', '0').b);
        // A 0x511 combination trade with the same wire count at 139 and all four codes present, so
        // both handlers are checked against one count.
        Body t(231, 0);
        t.put<uint64_t>(16, kOrderId).put<int16_t>(139, r.wire);
        for (int i = 0; i < 4; ++i) t.text(181 + 9 * i, "1000432" + std::to_string(i));
        Deliver(0x511, t.b);
        ASSERT_EQ(spi_.comb_orders.size(), 1u);
        ASSERT_EQ(spi_.comb_trades.size(), 1u);
        EXPECT_EQ(V(spi_.comb_orders[0].num_legs), r.want) << r.wire;
        EXPECT_EQ(V(spi_.comb_trades[0].num_legs), r.want) << r.wire;
        const bool filled = r.want == 4;
        // Leg 3 is filled only when the count reaches 4, even though all four codes were on the
        // wire.
        EXPECT_EQ(spi_.comb_trades[0].legs[3].leg_security_id[0] != 0, filled) << r.wire;
    }
}

TEST_F(OptionPushTest, CombinationTradePush) {
    Body b(231, 0);
    b.put<uint64_t>(16, kOrderId).put<uint64_t>(24, 0x81).put<uint64_t>(32, 4242).put<int32_t>(59, 2);
    b.text(63, "X0000000000000009").put<int64_t>(80, 2).put<int64_t>(88, kUpdate).put<double>(96, 0.4);
    // 'B' at 112 gives side 31; the system id 4242 is also expected as the decimal text "4242" in
    // order_exch_id.
    b.put<uint64_t>(104, 5).ch(112, 'B').text(113, "KS").text(122, "C01").put<int16_t>(139, 2);
    // Leg 0 with 'S', covered ' ' and 'P' gives leg_side 2 and cntr_type 2; "PBU12345" is cut to
    // six characters.
    b.ch(141, 'S').ch(145, ' ').text(181, "10004321").ch(217, 'P').text(221, "PBU12345").ch(229, '1');
    Deliver(0x511, b.b);
    ASSERT_EQ(spi_.comb_trades.size(), 1u);
    const OXAOptCombTradeReport& t = spi_.comb_trades[0];
    EXPECT_EQ(V(t.system_id), 4242u);
    EXPECT_STREQ(t.order_exch_id, "4242");
    EXPECT_STREQ(t.exec_id, "X0000000000000009");
    EXPECT_EQ(V(t.side), 31);
    EXPECT_EQ(V(t.business_type), 13);
    EXPECT_STREQ(t.branch_pbu, "PBU123");
    EXPECT_STREQ(t.strategy_id, "KS");
    EXPECT_STREQ(t.comb_num, "C01");
    EXPECT_EQ(V(t.trade_time), kUpdate);
    EXPECT_EQ(V(t.legs[0].leg_side), 2);
    EXPECT_EQ(V(t.legs[0].leg_cntr_type), 2);
    EXPECT_EQ(V(spi_.calls[0].session), kSession);
}

// The trade and combination order fields the pushes share with the query rows, each at its own
// offset of the push.
TEST_F(OptionPushTest, SharedFieldsAtTheirPushOffsets) {
    struct TradeCase {
        uint32_t msg_id;
        std::size_t size;
        TradeAt at;
    };
    // 0x510 and 0x511 keep the shared trade fields at different offsets; each case writes them on
    // a zeroed record of its full length.
    for (const TradeCase& c : {TradeCase{0x510, 185, {68, 72, 97, 105, 113, 121, 132}},
                               TradeCase{0x511, 231, {59, 63, 80, 88, 96, 104, 221}}}) {
        SCOPED_TRACE(c.msg_id);
        spi_.Clear();
        Body b(c.size, 0);
        b.put<uint64_t>(16, kOrderId);
        PutTrade(b, c.at);
        Deliver(c.msg_id, b.b);
        ExpectOneTrade(spi_, c.msg_id != 0x510);
    }

    spi_.Clear();
    Body o(329, 0);
    // The offsets follow CombOrderAt's member order: order_id 16, client_id 24, market 67, through
    // to comb_num 81.
    PutCombOrder(o, {16, 24, 67, 59, 188, 273, 196, 40, 204, 297, 72, 81}, kOrderId);
    Deliver(0x50a, o.b);
    ASSERT_EQ(spi_.comb_orders.size(), 1u);
    ExpectCombOrder(spi_.comb_orders[0], kOrderId);
    EXPECT_EQ(V(spi_.calls[0].session), kSession);
}

TEST_F(OptionPushTest, FundTransferPush) {
    struct Row {
        char side, status;
        int32_t type, oper;
    };
    // Side '1' gives transfer type 3, '2' gives 2, anything else 4; status '2' gives 2, '0' gives
    // 0, and '/' gives −1.
    for (const Row& r : {Row{'1', '2', 3, 2}, Row{'2', '0', 2, 0}, Row{'9', '/', 4, -1}}) {
        spi_.Clear();
        Body b(130, 0);
        b.put<uint64_t>(16, kOrderId).put<double>(32, 1000.5).ch(40, r.side).put<int32_t>(41, 0);
        b.put<uint64_t>(109, static_cast<uint64_t>(kUpdate)).ch(117, r.status);
        Deliver(0x565, b.b);
        ASSERT_EQ(spi_.transfers.size(), 1u);
        const OXAFundTransferNotice& f = spi_.transfers[0];
        EXPECT_EQ(V(f.order_oxa_id), kOrderId);
        EXPECT_EQ(V(f.transfer_type), r.type) << r.side;
        EXPECT_EQ(V(f.oper_status), r.oper) << r.status;
        EXPECT_DOUBLE_EQ(V(f.amount), 1000.5);
        EXPECT_EQ(V(f.transfer_time), static_cast<uint64_t>(kUpdate));
        EXPECT_EQ(V(spi_.calls[0].session), kSession);
    }
}

// Every push at every length up to its record, each in a heap block of exactly that size: a
// push shorter than what its handler reads is dropped, a whole one is delivered once.
TEST_F(OptionPushTest, TruncatedPushesNeverReadPastTheMessage) {
    struct Row {
        uint32_t id;
        std::size_t full;
        std::size_t need;
    };
    // need is the shortest length that is delivered; where it is less than full, the bytes at the
    // end of the record are never read.
    const Row rows[] = {{0x502, 439, 439}, {0x506, 453, 394}, {0x508, 293, 292}, {0x50a, 329, 327},
                        {0x50c, 425, 425}, {0x50e, 615, 615}, {0x510, 185, 185}, {0x511, 231, 230},
                        {0x565, 130, 118}};
    for (const Row& r : rows) {
        // 0x50a uses a five-leg record so the clamped leg loop is also covered; every other id
        // reuses OrderPush, shrunk or padded with 0x31 to its full length.
        Body b = r.id == 0x50a ? CombOrderPush(5, '1', '0') : OrderPush('1', ' ', 'O', '2');
        b.b.resize(r.full, 0x31);
        for (std::size_t n = 0; n <= r.full; ++n) {
            spi_.Clear();
            // An allocation of exactly n bytes (one for n = 0, which is passed as null anyway), so
            // any read past the message leaves the block, where a memory checker can report it.
            std::unique_ptr<char[]> exact(new char[n ? n : 1]);
            std::memcpy(exact.get(), b.b.data(), n);
            api_->OnRecv(0, r.id, n ? exact.get() : nullptr, static_cast<int>(n), 0, 0, 0, 0, 0);
            // Exactly one callback at or above need, none below it.
            EXPECT_EQ(spi_.Size(), n >= r.need ? 1u : 0u) << std::hex << r.id << std::dec << " len " << n;
        }
    }
}

TEST(OptionCodeTables, ConvertPriceType) {
    struct Row {
        char a, b;
        int32_t want;
    };
    const Row rows[] = {{'2', '0', 1}, {'1', '3', 2}, {'K', '0', 3}, {'5', '3', 4}, {'1', '4', 5},
                        {'4', '0', 6}, {'6', '0', 7}, {'2', '4', 8}, {'0', '2', 11}, {'2', '1', 11},
                        {'\0', '\0', 11}, {'\xff', '0', 11}, {'k', '0', 11}};
    for (const Row& r : rows) EXPECT_EQ(OPT::ConvertPriceType(r.a, r.b), r.want) << r.a << r.b;
}

TEST(OptionCodeTables, OrderStatusTable) {
    // 18 consecutive ASCII codes from '0' to 'A'; want[i] is the status for codes[i].
    const char* codes = "0123456789:;<=>?@A";
    const int32_t want[] = {0, 0, 4, 7, 2, 3, 5, 3, 1, 6, 7, 7, 7, 7, 7, 7, 7, 4};
    for (int i = 0; i < 18; ++i) EXPECT_EQ(OPT::OrderStatusTable(codes[i]), want[i]) << codes[i];
    // Codes outside that run, including ones that are negative as a signed char, all give 7.
    for (char c : {'\0', '/', 'B', 'a', '\x80', '\xff'}) EXPECT_EQ(OPT::OrderStatusTable(c), 7) << int(c);
}

TEST(OptionCodeTables, SidesAndEffects) {
    // The two side tables differ: ('1','1') gives 11 here but 1 from CombinationSide, and
    // ('C','1') gives 32 here but 33 there.
    EXPECT_EQ(OPT::SingleLegSide('1', '1'), 11);
    EXPECT_EQ(OPT::SingleLegSide('2', ' '), 2);
    EXPECT_EQ(OPT::SingleLegSide('Y', ' '), 12);
    EXPECT_EQ(OPT::SingleLegSide('C', '1'), 32);
    EXPECT_EQ(OPT::SingleLegSide('\0', ' '), 50);
    EXPECT_EQ(OPT::CombinationSide('1', '1'), 1);
    EXPECT_EQ(OPT::CombinationSide('C', '1'), 33);
    EXPECT_EQ(OPT::CombinationSide('C', ' '), 32);
    EXPECT_EQ(OPT::CombinationSide('Z', ' '), 12);
    EXPECT_EQ(OPT::CombinationSide('Q', ' '), 50);
    EXPECT_EQ(OPT::PositionEffect('O'), 1);
    EXPECT_EQ(OPT::PositionEffect('C'), 2);
    // PositionEffect maps 'Z' to 12, while LockPositionEffect maps 'Z' to 1 and 'O' to 12.
    EXPECT_EQ(OPT::PositionEffect('Z'), 12);
    EXPECT_EQ(OPT::LockPositionEffect('Z'), 1);
    EXPECT_EQ(OPT::LockPositionEffect('Y'), 2);
    EXPECT_EQ(OPT::LockPositionEffect('O'), 12);
}

}  // namespace
