/*
 * Checks the option request packer against fixed expectations. Each golden row builds a
 * PackRequest from static input records and packs it with PackOptRequest into a buffer filled with
 * a canary. The body is then compared byte for byte with a sparse map of offsets, and every
 * unlisted byte must be zero. The same rows drive checks of PackInfoOf, a pack-then-stamp path
 * (PackCheckedOptRequest then StampOptRequest), refusal of a buffer one byte short and coverage of
 * every PackOp. Other tests cover refusals that leave the buffer untouched and log a message, the
 * single-value code conversions and MakePackSession. CapturedLog swaps spdlog's default logger so
 * that log text can be asserted.
 */
#include "core/option_api/OptRequestPack.h"

#include <gtest/gtest.h>
#include <spdlog/sinks/ostream_sink.h>
#include <spdlog/spdlog.h>

#include <cstdio>
#include <cstring>
#include <functional>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "api/SessionTables.h"

namespace {

using namespace OXA::API;
using namespace OXA::API::OPT;

using Bytes = std::vector<uint8_t>;

// Copies the object representation of v in host byte order, so multi-byte expectations follow the
// machine's endianness.
template <typename T>
Bytes B(T v) {
    // Sized exactly sizeof(T): B<int32_t>(1) yields four bytes, and B<int64_t>(10) yields eight.
    Bytes out(sizeof(T));
    std::memcpy(out.data(), &v, sizeof(T));
    return out;
}
// One byte, for the single-character codes the packer writes.
Bytes C(char c) { return Bytes{static_cast<uint8_t>(c)}; }
// Leaves out the terminator; the zero that follows a text on the wire comes from the all-zero
// default in Expected.
Bytes Txt(const char* s) { return Bytes(s, s + std::strlen(s)); }

// Two hex digits per byte, with '|' after every eighth byte and a space otherwise, so a gtest
// string mismatch points to the 8-byte group that differs.
std::string Hex(const uint8_t* p, std::size_t n) {
    std::string out;
    // Room for two digits and the terminator, which is all a uint8_t can print with "%02x".
    char b[4];
    for (std::size_t i = 0; i < n; ++i) {
        std::snprintf(b, sizeof(b), "%02x", p[i]);
        out += b;
        out += (i % 8 == 7) ? "|" : " ";
    }
    return out;
}

// Scoped capture of log output: the constructor installs a logger writing into out_, and the
// destructor puts the earlier default logger back.
class CapturedLog {
public:
    // Keeps the current default logger so that the destructor can restore it.
    CapturedLog() : previous_(spdlog::default_logger()) {
        auto sink = std::make_shared<spdlog::sinks::ostream_sink_mt>(out_);
        auto logger = std::make_shared<spdlog::logger>("option_request_pack_test", sink);
        // Level name, a space, then the message, which is why tests can match text such as "info
        // [" at the start of a line.
        logger->set_pattern("%l %v");
        // Trace level, so no message is filtered out before it reaches the stream.
        logger->set_level(spdlog::level::trace);
        spdlog::set_default_logger(logger);
    }
    ~CapturedLog() { spdlog::set_default_logger(previous_); }
    // Flushes the logger before reading, so every message logged so far is in the returned text.
    std::string Text() {
        spdlog::default_logger()->flush();
        return out_.str();
    }

private:
    std::shared_ptr<spdlog::logger> previous_;
    std::ostringstream out_;
};

// Fills the field with the text, without a terminator when the text fills it.
template <std::size_t N>
void Put(char (&field)[N], const char* text) {
    // Zeroes the whole field first, so any bytes past a short text are zero.
    std::memset(field, 0, N);
    // Copies at most N characters: a 17-character text in a 16-byte field keeps 16 and has no
    // terminator.
    std::memcpy(field, text, std::min(std::strlen(text), N));
}

constexpr uint64_t kSessionNo = 0x1122334455667788ULL;  // all eight bytes travel
// Above 2^32 (4294967296), so a 32-bit copy of the fund account would show as a wrong value.
constexpr uint64_t kFund = 10000123456ULL;
// Both of its bytes are non-zero, so the four-byte slot at offset 41 shows whether the full index
// was copied.
constexpr uint16_t kFundIndex = 0x103;
constexpr int32_t kReqId = 77;
// High bytes are non-zero, so only a full 64-bit copy matches the expected bytes at offset 16.
constexpr uint64_t kNewId = 0x0301030700000065ULL;
// Differs from kNewId in the low byte, so a cancel or query that copies the wrong id fails.
constexpr uint64_t kTarget = 0x0301030700000009ULL;
// The terminal text that Tail expects two bytes after the protocol character.
const char* const kTerm = "LIP=127.0.0.1;MAC=0A0B0C0D0E0F";

// Every golden session shares these values and differs only in protocol_type, which appears in the
// body as the character '1' or '2'.
PackSession Session(uint16_t protocol) {
    PackSession s;
    s.session_no = kSessionNo;
    s.fund_account = kFund;
    s.fund_index = kFundIndex;
    s.protocol_type = protocol;
    s.terminal_info = kTerm;
    return s;
}
// Protocol 1: Tail(…, '1').
const PackSession kTcp = Session(1);
// Protocol 2: Tail(…, '2').
const PackSession kBus = Session(2);

// Inputs; fields the wire does not carry hold junk, so a stray copy of them shows.
OrderInsertInfo Order(uint8_t business, uint8_t side, uint8_t effect, int32_t price_type, const char* ticker) {
    OrderInsertInfo o;
    // Fills every byte, padding included, with 0xA5, so any field the packer should not copy shows
    // up as a5 instead of zero.
    std::memset(&o, 0xA5, sizeof(o));
    // Expected as eight bytes at offset 24, so the value is widened to 64 bits on the wire.
    o.order_client_id = 0x55667788;
    // Longer tickers are cut on the wire: "10000001ABC" goes out as "10000001".
    Put(o.ticker, ticker);
    o.market = 1;
    // 0.5 is exact in binary, so the double's bytes compare exactly.
    o.price = 0.5;
    o.quantity = 10;
    o.price_type = price_type;
    o.side = side;
    o.position_effect = effect;
    o.business_type = business;
    return o;
}
// Side 11 with effect 1 and price type 1 is expected to go out as the pair "20", covered flag '1',
// side '2' and effect 'O'.
const OrderInsertInfo kCoveredOpen = Order(10, 11, 1, 1, "10000001ABC");
// Price type 9 has no pair, so offsets 61 and 62 stay zero; side 11 with effect 2 gives side '1'
// and effect 'C'.
const OrderInsertInfo kCoveredClose = Order(10, 11, 2, 9, "10000002");
// 0x105 has low byte 5, which maps to "14"; side 12 with effect 0 gives covered ' ', side 'Y' and
// a zero effect byte.
const OrderInsertInfo kSide12NoEffect = Order(10, 12, 0, 0x105, "10000003");
// The lock request is expected to carry only six ticker characters ("510050") and market 2 as a
// four-byte value at 48.
const OrderInsertInfo kLock = [] {
    OrderInsertInfo o = Order(12, 12, 1, 1, "5100501234");
    o.market = 2;
    return o;
}();

ExecuteOrderInsertInfo Execute(uint8_t business, const char* first, const char* second) {
    ExecuteOrderInsertInfo e;
    // Junk fill, as in Order, so uncopied fields would show.
    std::memset(&e, 0xA5, sizeof(e));
    e.order_client_id = 0x11;
    e.quantity = 3;
    e.business_type = business;
    e.market = 1;
    // The ticker must be cleared after the junk fill, because the copies below write no
    // terminators.
    std::memset(e.ticker, 0, sizeof e.ticker);
    std::memcpy(e.ticker, first, std::strlen(first));
    // The second security starts at byte 16 of the same ticker array; the combined exercise
    // expects its first eight characters at offset 49.
    if (second) std::memcpy(e.ticker + 16, second, std::strlen(second));
    return e;
}
const ExecuteOrderInsertInfo kExecute = Execute(11, "10000123", nullptr);
const ExecuteOrderInsertInfo kCombinedExecute = Execute(15, "10000123", "10000456XYZ");

OptionCombinedOrderInsertInfo Comb(int32_t legs) {
    OptionCombinedOrderInsertInfo c;
    // Junk fill again; the legs loop below fills all four legs whatever num_legs is, so rows with
    // fewer legs check that the extra legs are not sent.
    std::memset(&c, 0xA5, sizeof(c));
    c.order_client_id = 0x22;
    c.market = 2;
    c.quantity = 4;
    // Side 12 is expected as 'Y' at offset 44, matching EncodeCombSide(12).
    c.side = 12;
    Put(c.strategy_id, "CNSJC");
    // Traced through Put, a longer comb_num keeps at most the field size, and the expected body
    // carries 16 characters at offset 54.
    Put(c.comb_num, "COMB0000000000001");  // 17 characters: 16 go out
    c.num_legs = legs;
    // Per leg: the sides 1, 2, 3 and 9 are expected as "LSC ", covered 0, 1, 5 and 0 as " 11 ",
    // and quantities as eight-byte values from offset 81; the third id is cut to "10003000".
    const struct {
        const char* id;
        int32_t side, covered, qty;
    } l[4] = {{"10001", 1, 0, 1}, {"10002", 2, 1, -2}, {"1000300000", 3, 5, 3}, {"10004", 9, 0, 4}};
    for (int i = 0; i < 4; ++i) {
        Put(c.legs[i].leg_security_id, l[i].id);
        c.legs[i].leg_cntr_type = 1;
        c.legs[i].leg_side = l[i].side;
        c.legs[i].leg_covered = l[i].covered;
        c.legs[i].leg_qty = l[i].qty;
    }
    return c;
}
const OptionCombinedOrderInsertInfo kComb4 = Comb(4);
const OptionCombinedOrderInsertInfo kComb2 = Comb(2);
const OptionCombinedOrderInsertInfo kComb0 = Comb(0);

FundTransferInfo Transfer(int32_t type) {
    FundTransferInfo t;
    // Only amount and transfer_type are set; the rest is junk, and the body expects nothing else
    // besides the order head.
    std::memset(&t, 0xA5, sizeof(t));
    t.amount = 5000.5;
    t.transfer_type = type;
    return t;
}
// Type 2 gives side '2', type 3 gives side '1', and type 1 gives a zero side byte, as in
// EncodeTransferSide.
const FundTransferInfo kTransferIn = Transfer(2);
const FundTransferInfo kTransferOut = Transfer(3);
const FundTransferInfo kTransferOther = Transfer(1);

const OrderQueryParam kOrderQuery = [] {
    OrderQueryParam q;
    // Query records are zero-filled rather than junk-filled, so their unset fields are zero.
    std::memset(&q, 0, sizeof q);
    // Ten characters: the first eight are expected at offset 49 and the remaining "23" at offset
    // 173.
    Put(q.ticker, "1000000123");
    q.begin_time = 20261210093000000;
    q.end_time = 20261210150000000;
    return q;
}();
const TradeQueryParam kTradeQuery = [] {
    TradeQueryParam q;
    std::memset(&q, 0, sizeof q);
    // With no terminator in the field, only "ABCDEFGH" is expected at 49, which checks that the
    // packer stops at eight.
    Put(q.ticker, "ABCDEFGHIJKLMNOP");  // fills the field
    q.begin_time = 1;
    q.end_time = 2;
    return q;
}();
// Both 64-bit values have bits above 32; the expectations in Paged keep only their low 32 bits (7
// at 16, 0x32 at 20), and the 9 appears nowhere in the body.
const PageQueryParam kPage{0x100000032LL, 0x200000007LL, 9};
const FundTransferQueryParam kTransferQuery{kTarget};
const OptionAuctionInfoQueryParam kAuction = [] {
    OptionAuctionInfoQueryParam q;
    // Junk fill, so only market (4 bytes at 41) and the first eight ticker characters (at 45) may
    // appear.
    std::memset(&q, 0xA5, sizeof q);
    q.market = 2;
    Put(q.ticker, "10000789XY");
    return q;
}();
const OptCombOrderQueryParam kCombQuery = [] {
    OptCombOrderQueryParam q;
    std::memset(&q, 0, sizeof q);
    // 19 characters; the expected body carries the first 16 at offset 37.
    Put(q.comb_num, "COMB000000000000299");
    // Passed through unchanged as eight bytes at 54; field_26 goes to 62, and its value -5 shows
    // the sign bytes.
    q.field_18 = 0x0102030405060708LL;
    q.field_26 = -5;
    return q;
}();
const OptCombPositionQueryParam kCombPosition = [] {
    OptCombPositionQueryParam q;
    std::memset(&q, 0, sizeof q);
    // Expected at offset 155, with market 1 at 45.
    Put(q.comb_num, "COMB7");
    q.market = 1;
    return q;
}();
const OptCombExecPositionQueryParam kCombExec = [] {
    OptCombExecPositionQueryParam q;
    std::memset(&q, 0, sizeof q);
    q.market = 2;
    // Both codes are cut to eight characters, expected at 37 and 46.
    Put(q.cntrt_code_1, "10000001234");
    Put(q.cntrt_code_2, "10000002");
    return q;
}();

// Every request carries kNewId, so an order body always shows it at 16; only the record pointers
// differ between rows.
PackRequest Req(PackOp op, int32_t request_id = kReqId) {
    PackRequest r;
    r.op = op;
    r.request_id = request_id;
    r.new_id = kNewId;
    return r;
}

using Placed = std::vector<std::pair<std::size_t, Bytes>>;
// Takes the left side by value, so heads and field lists chain with + without extra copies of
// named values.
Placed operator+(Placed a, const Placed& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
}
// Shared start of order-path bodies: session number at 0, fund account at 8 and the new id at 16.
Placed OrderHead() { return {{0, B<uint64_t>(kSessionNo)}, {8, B<uint64_t>(kFund)}, {16, B<uint64_t>(kNewId)}}; }
// The request id is written as eight bytes at 8, so a negative id must show as sign-extended: -2
// becomes fe ff ff ff ff ff ff ff.
Placed QueryHead(int64_t request_id = kReqId) { return {{0, B<uint64_t>(kSessionNo)}, {8, B<int64_t>(request_id)}}; }
// fund_acc_id at 25, fund_acc_idx at 41
Placed Account() { return {{25, B<uint64_t>(kFund)}, {41, B<int32_t>(kFundIndex)}}; }
// Paged queries: the low 32 bits of the two page values at 16 and 20, the character '0' at 24,
// then the account fields.
Placed Paged() {
    return QueryHead() + Placed{{16, B<int32_t>(7)}, {20, B<int32_t>(0x32)}, {24, C('0')}} + Account();
}
// Combination queries put the fund index at 33 rather than 41.
Placed CombAccount() { return {{25, B<uint64_t>(kFund)}, {33, B<int32_t>(kFundIndex)}}; }
// The protocol character, 'P' and the terminal text, which the zero default then terminates.
Placed Tail(std::size_t at, char protocol) { return {{at, C(protocol)}, {at + 1, C('P')}, {at + 2, Txt(kTerm)}}; }

// One expected body per row: the message id, body length and sparse byte map that PackOptRequest
// must produce for the request from make.
struct Golden {
    const char* name;
    // Built lazily, so each test gets a fresh request that points at the static records.
    std::function<PackRequest()> make;
    PackSession session;
    // Also checked against PackInfoOf, and used to decide whether the row is on the order path.
    uint32_t msg_id;
    // The exact number of bytes the packer must write; every later byte must keep the canary.
    uint32_t length;
    Placed bytes;  // every other byte of the body is zero
};

// Builds the default request, then lets set attach records or ids; the records are static, so the
// pointers stay valid.
PackRequest With(PackOp op, std::function<void(PackRequest&)> set, int32_t request_id = kReqId) {
    PackRequest r = Req(op, request_id);
    set(r);
    return r;
}

// Rebuilt on each call, so tests cannot disturb each other's rows.
std::vector<Golden> GoldenTable() {
    return {
        {"insert covered open: flag 1, side 2, effect O; ticker cut to 8",
         [] { return With(PackOp::InsertOrder, [](PackRequest& r) { r.order = &kCoveredOpen; }); }, kTcp, 0x402, 324,
         OrderHead() +
             Placed{{24, B<uint64_t>(0x55667788)}, {32, Txt("10000001")}, {41, B<int32_t>(1)}, {45, B<double>(0.5)},
                    {53, B<int64_t>(10)}, {61, Txt("20")}, {63, C('1')}, {64, C('2')}, {65, C('O')}} +
             Tail(66, '1')},
        {"insert covered close on the bus: 1, 1, C; price type 9 sends two zero bytes",
         [] { return With(PackOp::InsertOrder, [](PackRequest& r) { r.order = &kCoveredClose; }); }, kBus, 0x402, 324,
         OrderHead() +
             Placed{{24, B<uint64_t>(0x55667788)}, {32, Txt("10000002")}, {41, B<int32_t>(1)}, {45, B<double>(0.5)},
                    {53, B<int64_t>(10)}, {63, C('1')}, {64, C('1')}, {65, C('C')}} +
             Tail(66, '2')},
        {"insert side 12 without effect: Y and a zero byte; price type from its low byte",
         [] { return With(PackOp::InsertOrder, [](PackRequest& r) { r.order = &kSide12NoEffect; }); }, kTcp, 0x402,
         324,
         OrderHead() +
             Placed{{24, B<uint64_t>(0x55667788)}, {32, Txt("10000003")}, {41, B<int32_t>(1)}, {45, B<double>(0.5)},
                    {53, B<int64_t>(10)}, {61, Txt("14")}, {63, C(' ')}, {64, C('Y')}} +
             Tail(66, '1')},
        {"lock: side 12 opening Z, ticker cut to 6",
         [] { return With(PackOp::LockOrder, [](PackRequest& r) { r.order = &kLock; }); }, kTcp, 0x404, 311,
         OrderHead() +
             Placed{{24, B<uint64_t>(0x55667788)}, {32, B<int64_t>(10)}, {40, Txt("510050")}, {47, C('Z')},
                    {48, B<int32_t>(2)}} +
             Tail(53, '1')},
        {"cancel",
         [] { return With(PackOp::CancelOrder, [](PackRequest& r) { r.target_id = kTarget; }); }, kBus, 0x403, 311,
         OrderHead() + Placed{{36, B<uint64_t>(kTarget)}, {52, C('0')}} + Tail(53, '2')},
        {"exercise",
         [] { return With(PackOp::ExecuteOrder, [](PackRequest& r) { r.execute = &kExecute; }); }, kTcp, 0x406, 311,
         OrderHead() +
             Placed{{24, B<uint64_t>(0x11)}, {32, B<int64_t>(3)}, {40, Txt("10000123")}, {49, B<int32_t>(1)}} +
             Tail(53, '1')},
        {"combined exercise: second security from bytes 16 to 31, cut to 8",
         [] { return With(PackOp::CombinedExecuteOrder, [](PackRequest& r) { r.execute = &kCombinedExecute; }); },
         kTcp, 0x407, 320,
         OrderHead() +
             Placed{{24, B<uint64_t>(0x11)}, {32, B<int64_t>(3)}, {40, Txt("10000123")}, {49, Txt("10000456")},
                    {58, B<int32_t>(1)}} +
             Tail(62, '1')},
        {"combination, four legs",
         [] { return With(PackOp::CombOrder, [](PackRequest& r) { r.comb = &kComb4; }); }, kTcp, 0x405, 408,
         OrderHead() +
             Placed{{24, B<uint64_t>(0x22)},
                    {32, B<int64_t>(4)},
                    {40, B<int32_t>(2)},
                    {44, C('Y')},
                    {45, Txt("CNSJC")},
                    {54, Txt("COMB000000000000")},
                    {71, B<int16_t>(4)},
                    {73, Txt("LSC ")},
                    {77, Txt(" 11 ")},
                    {81, B<int64_t>(1)},
                    {89, B<int64_t>(-2)},
                    {97, B<int64_t>(3)},
                    {105, B<int64_t>(4)},
                    {113, Txt("10001")},
                    {122, Txt("10002")},
                    {131, Txt("10003000")},
                    {140, Txt("10004")}} +
             Tail(150, '1')},
        {"combination, two legs: the other two carry nothing",
         [] { return With(PackOp::CombOrder, [](PackRequest& r) { r.comb = &kComb2; }); }, kTcp, 0x405, 408,
         OrderHead() +
             Placed{{24, B<uint64_t>(0x22)}, {32, B<int64_t>(4)}, {40, B<int32_t>(2)}, {44, C('Y')},
                    {45, Txt("CNSJC")}, {54, Txt("COMB000000000000")}, {71, B<int16_t>(2)}, {73, Txt("LS")},
                    {77, Txt(" 1")}, {81, B<int64_t>(1)}, {89, B<int64_t>(-2)}, {113, Txt("10001")},
                    {122, Txt("10002")}} +
             Tail(150, '1')},
        {"combination, no legs",
         [] { return With(PackOp::CombOrder, [](PackRequest& r) { r.comb = &kComb0; }); }, kTcp, 0x405, 408,
         OrderHead() +
             Placed{{24, B<uint64_t>(0x22)}, {32, B<int64_t>(4)}, {40, B<int32_t>(2)}, {44, C('Y')},
                    {45, Txt("CNSJC")}, {54, Txt("COMB000000000000")}} +
             Tail(150, '1')},
        {"fund transfer in: side 2",
         [] { return With(PackOp::FundTransfer, [](PackRequest& r) { r.transfer = &kTransferIn; }); }, kTcp, 0x45b, 41,
         OrderHead() + Placed{{32, B<double>(5000.5)}, {40, C('2')}}},
        {"fund transfer out: side 1",
         [] { return With(PackOp::FundTransfer, [](PackRequest& r) { r.transfer = &kTransferOut; }); }, kTcp, 0x45b,
         41, OrderHead() + Placed{{32, B<double>(5000.5)}, {40, C('1')}}},
        {"fund transfer of type 1: side byte 0",
         [] { return With(PackOp::FundTransfer, [](PackRequest& r) { r.transfer = &kTransferOther; }); }, kTcp, 0x45b,
         41, OrderHead() + Placed{{32, B<double>(5000.5)}}},
        {"order by id, negative request id sign-extended",
         [] { return With(PackOp::QueryOrderByOXAID, [](PackRequest& r) { r.target_id = kTarget; }, -2); }, kTcp,
         0x41d, 206, QueryHead(-2) + Account() + Placed{{165, B<uint64_t>(kTarget)}}},
        {"orders of a ten-character ticker: eight in security_id, two in security_id2",
         [] { return With(PackOp::QueryOrders, [](PackRequest& r) { r.order_query = &kOrderQuery; }); }, kTcp, 0x41d,
         206,
         QueryHead() + Account() +
             Placed{{49, Txt("10000001")}, {173, Txt("23")}, {182, B<int64_t>(20261210093000000)},
                    {190, B<int64_t>(20261210150000000)}}},
        {"orders without a record", [] { return Req(PackOp::QueryOrders); }, kTcp, 0x41d, 206,
         QueryHead() + Account()},
        {"unfinished orders", [] { return Req(PackOp::QueryUnfinishedOrders); }, kTcp, 0x41d, 206,
         QueryHead() + Account() + Placed{{198, B<int32_t>(1)}}},
        {"orders by page: low 32 bits of reference and count",
         [] { return With(PackOp::QueryOrdersByPage, [](PackRequest& r) { r.page = &kPage; }); }, kTcp, 0x44d, 206,
         Paged()},
        {"trades by id",
         [] { return With(PackOp::QueryTradesByOXAID, [](PackRequest& r) { r.target_id = kTarget; }); }, kTcp, 0x41e,
         202, QueryHead() + Account() + Placed{{174, B<uint64_t>(kTarget)}}},
        {"trades of a ticker filling its record",
         [] { return With(PackOp::QueryTrades, [](PackRequest& r) { r.trade_query = &kTradeQuery; }); }, kTcp, 0x41e,
         202,
         QueryHead() + Account() + Placed{{49, Txt("ABCDEFGH")}, {182, B<int64_t>(1)}, {190, B<int64_t>(2)}}},
        {"trades without a record", [] { return Req(PackOp::QueryTrades); }, kTcp, 0x41e, 202,
         QueryHead() + Account()},
        {"trades by page",
         [] { return With(PackOp::QueryTradesByPage, [](PackRequest& r) { r.page = &kPage; }); }, kTcp, 0x44e, 202,
         Paged()},
        {"position of a ticker",
         [] {
             // The ticker is a plain text pointer here; its first eight characters are expected at
             // 45 and the market at 54.
             return With(PackOp::QueryPosition, [](PackRequest& r) {
                 r.ticker = "10000001XYZ";
                 r.market = 2;
             });
         },
         kTcp, 0x41f, 60, QueryHead() + Account() + Placed{{45, Txt("10000001")}, {54, B<int32_t>(2)}}},
        {"position without a ticker", [] { return Req(PackOp::QueryPosition); }, kTcp, 0x41f, 60,
         QueryHead() + Account()},
        {"positions by page",
         [] { return With(PackOp::QueryPositionByPage, [](PackRequest& r) { r.page = &kPage; }); }, kTcp, 0x450, 60,
         Paged()},
        {"asset", [] { return Req(PackOp::QueryAsset); }, kTcp, 0x40f, 28,
         QueryHead() + Placed{{16, B<uint64_t>(kFund)}, {24, B<int32_t>(kFundIndex)}}},
        {"fund", [] { return Req(PackOp::QueryFund); }, kTcp, 0x462, 28,
         QueryHead() + Placed{{16, B<uint64_t>(kFund)}, {24, B<int32_t>(kFundIndex)}}},
        {"fund transfer by serial",
         [] { return With(PackOp::QueryFundTransfer, [](PackRequest& r) { r.transfer_query = &kTransferQuery; }); },
         kTcp, 0x41b, 41, QueryHead() + Placed{{25, B<uint64_t>(kFund)}, {33, B<uint64_t>(kTarget)}}},
        {"fund transfers without a record", [] { return Req(PackOp::QueryFundTransfer); }, kTcp, 0x41b, 41,
         QueryHead() + Placed{{25, B<uint64_t>(kFund)}}},
        {"auction info",
         [] { return With(PackOp::QueryOptionAuctionInfo, [](PackRequest& r) { r.auction_query = &kAuction; }); },
         kTcp, 0x426, 64,
         QueryHead() + Placed{{25, B<uint64_t>(kFund)}, {41, B<int32_t>(2)}, {45, Txt("10000789")}}},
        {"auction info without a record", [] { return Req(PackOp::QueryOptionAuctionInfo); }, kTcp, 0x426, 64,
         QueryHead() + Placed{{25, B<uint64_t>(kFund)}}},
        {"combination unfinished orders", [] { return Req(PackOp::QueryCombUnfinishedOrders); }, kTcp, 0x417, 79,
         QueryHead() + CombAccount() + Placed{{70, B<uint8_t>(1)}}},
        {"combination order by id",
         [] { return With(PackOp::QueryCombOrderByOXAID, [](PackRequest& r) { r.target_id = kTarget; }); }, kTcp,
         0x417, 79, QueryHead() + CombAccount() + Placed{{71, B<uint64_t>(kTarget)}}},
        {"combination orders: comb_num cut to 16, two values passed on",
         [] { return With(PackOp::QueryCombOrders, [](PackRequest& r) { r.comb_query = &kCombQuery; }); }, kTcp,
         0x417, 79,
         QueryHead() + CombAccount() +
             Placed{{37, Txt("COMB000000000000")}, {54, B<int64_t>(0x0102030405060708LL)}, {62, B<int64_t>(-5)}}},
        {"combination orders without a record", [] { return Req(PackOp::QueryCombOrders); }, kTcp, 0x417, 79,
         QueryHead() + CombAccount()},
        {"combination trades by id",
         [] { return With(PackOp::QueryCombTradesByOXAID, [](PackRequest& r) { r.target_id = kTarget; }); }, kTcp,
         0x418, 78, QueryHead() + CombAccount() + Placed{{70, B<uint64_t>(kTarget)}}},
        {"combination trades",
         [] { return With(PackOp::QueryCombTrades, [](PackRequest& r) { r.comb_query = &kCombQuery; }); }, kTcp,
         0x418, 78,
         QueryHead() + CombAccount() +
             Placed{{37, Txt("COMB000000000000")}, {54, B<int64_t>(0x0102030405060708LL)}, {62, B<int64_t>(-5)}}},
        {"combination position",
         [] { return With(PackOp::QueryCombPosition, [](PackRequest& r) { r.comb_position = &kCombPosition; }); },
         kTcp, 0x424, 172, QueryHead() + Account() + Placed{{45, B<int32_t>(1)}, {155, Txt("COMB7")}}},
        {"combination strategies: the head alone", [] { return Req(PackOp::QueryCombStrategyInfo); }, kTcp, 0x419, 45,
         QueryHead()},
        {"combined exercise position",
         [] { return With(PackOp::QueryCombExecPosition, [](PackRequest& r) { r.comb_exec = &kCombExec; }); }, kTcp,
         0x41a, 55,
         QueryHead() + Placed{{25, B<uint64_t>(kFund)}, {33, B<int32_t>(2)}, {37, Txt("10000001")},
                              {46, Txt("10000002")}}},
    };
}

// Expands a row's sparse map into a full body of zeros.
Bytes Expected(const Golden& g) {
    Bytes out(g.length, 0);
    std::vector<bool> used(g.length, false);
    for (const auto& p : g.bytes) {
        for (std::size_t i = 0; i < p.second.size(); ++i) {
            const std::size_t at = p.first + i;
            // A wrong offset in the table fails here instead of being dropped without notice.
            EXPECT_LT(at, g.length) << g.name << ": expected byte outside the message";
            // Skips the write after a failed check, so an out-of-range offset never indexes past
            // out.
            if (at >= g.length) continue;
            // Overlapping entries fail, so no expectation can overwrite another one.
            EXPECT_FALSE(used[at]) << g.name << ": two expectations on byte " << at;
            used[at] = true;
            out[at] = p.second[i];
        }
    }
    return out;
}

// Larger than the longest golden body (408), so bytes past the body can be checked.
constexpr std::size_t kBufSize = 512;
// Any byte past the body that differs from this was written by the packer.
constexpr uint8_t kCanary = 0xCC;

TEST(OptRequestPack, GoldenBodies) {
    CapturedLog log;
    for (const Golden& g : GoldenTable()) {
        SCOPED_TRACE(g.name);
        const PackRequest req = g.make();
        uint8_t buf[kBufSize];
        // The canary fill lets the loop below find writes past the body.
        std::memset(buf, kCanary, sizeof(buf));

        const PackResult r = PackOptRequest(req, g.session, buf, sizeof(buf));
        // Stops this row when the packer refuses; the status is printed as its number.
        ASSERT_TRUE(r.ok()) << static_cast<int>(r.status);
        EXPECT_EQ(r.msg_id, g.msg_id);
        EXPECT_EQ(r.length, g.length);

        const Bytes want = Expected(g);
        EXPECT_EQ(Hex(buf, g.length), Hex(want.data(), want.size()));
        // ASSERT stops at the first overwritten byte instead of reporting every one.
        for (std::size_t i = g.length; i < kBufSize; ++i) ASSERT_EQ(buf[i], kCanary) << "written past the body at " << i;

        // The static layout table must agree with what the packer returned for this operation.
        const PackInfo* info = PackInfoOf(req.op);
        ASSERT_NE(info, nullptr);
        EXPECT_EQ(info->msg_id, g.msg_id);
        EXPECT_EQ(info->length, g.length);
        // These message ids are the order-path layouts; every other row must be a query with
        // ctrl_type 1.
        const bool order = g.msg_id == 0x402 || g.msg_id == 0x403 || g.msg_id == 0x404 || g.msg_id == 0x405 ||
                           g.msg_id == 0x406 || g.msg_id == 0x407 || g.msg_id == 0x45b;
        EXPECT_EQ(info->path, order ? PackPath::Order : PackPath::Query);
        EXPECT_EQ(info->ctrl_type, order ? 0 : 1);

        // packed before its id is taken, then given it: the same bytes
        PackRequest early = req;
        // Packs with a zero id first; stamping the real id afterwards must give the same bytes as
        // a one-step pack, query bodies included.
        early.new_id = 0;
        uint8_t staged[kBufSize];
        std::memset(staged, kCanary, sizeof(staged));
        ASSERT_TRUE(PackCheckedOptRequest(early, g.session, staged, sizeof(staged)).ok());
        early.new_id = req.new_id;
        const PackResult stamped = StampOptRequest(early, g.session, staged, sizeof(staged));
        ASSERT_TRUE(stamped.ok());
        EXPECT_EQ(stamped.msg_id, g.msg_id);
        EXPECT_EQ(stamped.length, g.length);
        EXPECT_EQ(Hex(staged, g.length), Hex(want.data(), want.size()));
        // Only the first byte past the body is checked after stamping.
        EXPECT_EQ(staged[g.length], kCanary);
    }
}

TEST(OptRequestPack, EveryOperationAndEveryLayoutHasAGoldenRow) {
    // One flag per operation below Count; a row missing for any operation fails below.
    std::vector<bool> seen(static_cast<std::size_t>(PackOp::Count), false);
    std::vector<std::pair<uint32_t, uint32_t>> layouts;
    for (const Golden& g : GoldenTable()) {
        seen[static_cast<std::size_t>(g.make().op)] = true;
        const std::pair<uint32_t, uint32_t> l{g.msg_id, g.length};
        // Collects distinct (message id, length) pairs; paged queries share message lengths but
        // not ids, so each counts on its own.
        if (std::find(layouts.begin(), layouts.end(), l) == layouts.end()) layouts.push_back(l);
    }
    for (std::size_t i = 0; i < seen.size(); ++i) EXPECT_TRUE(seen[i]) << "no golden row for operation " << i;
    // Count marks the end of the operations and has no layout.
    EXPECT_EQ(PackInfoOf(PackOp::Count), nullptr);
    // the paged queries share the layouts of 0x41d, 0x41e, 0x41f and 0x40f's with 0x462
    EXPECT_EQ(layouts.size(), 18u + 4u);
}

TEST(OptRequestPack, RefusalsWriteNothing) {
    // Both counts fall outside 0 to 4 and must be refused before anything is written.
    const OptionCombinedOrderInsertInfo five = Comb(5);
    const OptionCombinedOrderInsertInfo negative = Comb(-1);
    struct Row {
        const char* name;
        PackRequest req;
        PackStatus status;
        // A substring the log must contain, not the whole line.
        const char* log;
    };
    const Row rows[] = {
        {"five legs", With(PackOp::CombOrder, [&](PackRequest& r) { r.comb = &five; }), PackStatus::TooManyLegs,
         "num_legs 5 outside 0 to 4"},
        {"negative legs", With(PackOp::CombOrder, [&](PackRequest& r) { r.comb = &negative; }),
         PackStatus::TooManyLegs, "num_legs -1 outside 0 to 4"},
        {"no order", Req(PackOp::InsertOrder), PackStatus::RecordMissing, "OrderInsertInfo == nullptr !"},
        {"no lock order", Req(PackOp::LockOrder), PackStatus::RecordMissing, "OrderInsertInfo == nullptr !"},
        {"no exercise", Req(PackOp::ExecuteOrder), PackStatus::RecordMissing, "ExecuteOrderInsertInfo == nullptr !"},
        {"no combination", Req(PackOp::CombOrder), PackStatus::RecordMissing,
         "OptionCombinedOrderInsertInfo == nullptr !"},
        {"no transfer", Req(PackOp::FundTransfer), PackStatus::RecordMissing, "fund_transfer == nullptr !"},
        {"no page", Req(PackOp::QueryOrdersByPage), PackStatus::RecordMissing, "page query param == nullptr !"},
        {"no page (trades)", Req(PackOp::QueryTradesByPage), PackStatus::RecordMissing, "page query param"},
        {"no page (positions)", Req(PackOp::QueryPositionByPage), PackStatus::RecordMissing, "page query param"},
        {"unknown operation", Req(PackOp::Count), PackStatus::UnknownOperation, "unknown option request"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        // A fresh capture per row, so each log check sees only that row's messages.
        CapturedLog log;
        uint8_t buf[kBufSize];
        std::memset(buf, kCanary, sizeof(buf));
        const PackResult r = PackOptRequest(row.req, kTcp, buf, sizeof(buf));
        EXPECT_EQ(r.status, row.status);
        // Every refusal, whatever its status, reports error code 1009 and message id 0.
        EXPECT_EQ(r.error_code, 1009);
        EXPECT_EQ(r.msg_id, 0u);
        // A refusal must leave the whole buffer untouched, not only the body's length.
        for (std::size_t i = 0; i < kBufSize; ++i) ASSERT_EQ(buf[i], kCanary) << "byte " << i << " written";
        // The check-only call must give the same status without a buffer.
        EXPECT_EQ(PackCheckOptRequest(row.req).status, row.status);
        EXPECT_NE(log.Text().find(row.log), std::string::npos) << log.Text();
    }
}

TEST(OptRequestPack, BufferBelowTheLengthWritesNothing) {
    CapturedLog log;
    for (const Golden& g : GoldenTable()) {
        SCOPED_TRACE(g.name);
        const PackRequest req = g.make();
        uint8_t buf[kBufSize];
        std::memset(buf, kCanary, sizeof(buf));
        // One byte below the layout length must be refused before any write; every golden length
        // is at least 28, so the subtraction cannot wrap.
        EXPECT_EQ(PackOptRequest(req, g.session, buf, g.length - 1).status, PackStatus::BufferTooSmall);
        for (std::size_t i = 0; i < kBufSize; ++i) ASSERT_EQ(buf[i], kCanary);
        // A null buffer is refused the same way, even with a large enough size.
        EXPECT_EQ(PackOptRequest(req, g.session, nullptr, kBufSize).status, PackStatus::BufferTooSmall);
    }
}

TEST(OptRequestPack, TerminalInfoIsCutTo255Characters) {
    // Longer than the 255 characters the body can hold.
    const std::string long_text(300, 'T');
    PackSession s = kTcp;
    s.terminal_info = long_text.c_str();
    uint8_t buf[kBufSize];
    std::memset(buf, kCanary, sizeof(buf));
    ASSERT_TRUE(PackOptRequest(With(PackOp::CancelOrder, [](PackRequest&) {}), s, buf, sizeof buf).ok());
    // The cancel body's tail starts at 53, so the text starts at 55; reading up to the first zero
    // must give exactly 255 characters.
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(buf + 55)), std::string(255, 'T'));
    // 55 + 255 = 310, the last byte of the 311-byte body, which stays zero as the terminator.
    EXPECT_EQ(buf[310], 0);
    EXPECT_EQ(buf[311], kCanary);
}

// ---------------------------------------------------------------------------------------
// Conversions

TEST(OptRequestPack, PriceTypePairs) {
    // The pair is returned in a uint16_t, with the first character in the low byte and the second
    // in the high byte.
    const struct {
        int32_t price_type;
        const char* pair;  // "" for two zero bytes
    } rows[] = {{1, "20"}, {2, "13"}, {3, "K0"}, {4, "53"}, {5, "14"}, {6, "40"},
                {7, "60"}, {8, "24"}, {9, ""},   {0, ""},   {0x101, "20"}, {-1, ""}};
    for (const auto& row : rows) {
        SCOPED_TRACE(row.price_type);
        CapturedLog log;
        const uint16_t code = EncodePriceTypePair(row.price_type);
        const char got[3] = {static_cast<char>(code & 0xff), static_cast<char>(code >> 8), 0};
        EXPECT_STREQ(got, row.pair);
        // "Unknown Ord_Type:" must be logged exactly when the pair is empty, so price type 9
        // counts as unknown as well.
        EXPECT_EQ(log.Text().find("]Unknown Ord_Type:") != std::string::npos, row.pair[0] == '\0') << log.Text();
    }
}

TEST(OptRequestPack, SideCoveredFlagAndPositionEffect) {
    // Side 11 alone yields covered '1' and flips the side with the effect (open '2', close '1');
    // side 12 gives 'Z' only when opening, otherwise 'Y'.
    const struct {
        int32_t side, effect;
        char covered, side_char, effect_char;
    } rows[] = {
        {1, 1, ' ', '1', 'O'},  {1, 2, ' ', '1', 'C'},  {2, 1, ' ', '2', 'O'},   {2, 0, ' ', '2', 0},
        {11, 1, '1', '2', 'O'}, {11, 2, '1', '1', 'C'}, {12, 1, ' ', 'Z', 'O'},  {12, 0, ' ', 'Y', 0},
        {12, 2, ' ', 'Y', 'C'}, {31, 1, ' ', 'B', 'O'}, {32, 2, ' ', 'C', 'C'},  {7, 1, ' ', 0, 'O'},
        {0, 3, ' ', 0, 0},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(std::to_string(row.side) + "/" + std::to_string(row.effect));
        EXPECT_EQ(EncodeCoveredFlag(row.side), row.covered);
        EXPECT_EQ(EncodeSide(row.side, row.effect), row.side_char);
        EXPECT_EQ(EncodePositionEffect(row.effect), row.effect_char);
    }
}

TEST(OptRequestPack, CombinationLegAndTransferCodes) {
    // One value is fed to four encoders; each column is that encoder's result for the value.
    const struct {
        int32_t value;
        char comb, leg_side, leg_covered, transfer;
    } rows[] = {
        {0, 0, ' ', ' ', 0},    {1, '1', 'L', '1', 0},   {2, '2', 'S', '1', '2'}, {3, 0, 'C', '1', '1'},
        {11, '1', ' ', '1', 0}, {12, 'Y', ' ', '1', 0}, {31, 'B', ' ', '1', 0}, {32, 'C', ' ', '1', 0},
        {-1, 0, ' ', '1', 0},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.value);
        EXPECT_EQ(EncodeCombSide(row.value), row.comb);
        EXPECT_EQ(EncodeLegSide(row.value), row.leg_side);
        EXPECT_EQ(EncodeLegCovered(row.value), row.leg_covered);
        EXPECT_EQ(EncodeTransferSide(row.value), row.transfer);
    }
}

TEST(OptRequestPack, UnknownCodesAreLoggedWithTheOptionSource) {
    CapturedLog log;
    // An unknown side gives zero and is logged once, at info level, with the source path in
    // brackets.
    EXPECT_EQ(EncodeSide(40, 1), 0);
    // ' ' is both the default and a valid covered code, so it is not logged.
    EXPECT_EQ(EncodeCoveredFlag(40), ' ');  // ' ' is a code of its own: not logged
    const std::string text = log.Text();
    EXPECT_NE(text.find("info [trader_api/core/option_api/OptTraderApi "), std::string::npos) << text;
    EXPECT_NE(text.find("]Unknown SIDE_TYPE:40\n"), std::string::npos) << text;
    // No second "Unknown" may follow the first, so the covered flag call logged nothing.
    EXPECT_EQ(text.find("Unknown", text.find("Unknown") + 1), std::string::npos) << text;
}

TEST(OptRequestPack, SessionFromItsRecord) {
    // Value-initialized, so only the four fields set below are non-zero.
    tagSessionInfo info{};
    info.nSessionID = kSessionNo;
    info.nFundAcc = kFund;
    info.nFundAccIndex = kFundIndex;
    info.nprotocol_type = 2;
    const PackSession s = MakePackSession(info);
    EXPECT_EQ(s.session_no, kSessionNo);
    EXPECT_EQ(s.fund_account, kFund);
    EXPECT_EQ(s.fund_index, kFundIndex);
    EXPECT_EQ(s.protocol_type, 2);
    // Only non-null is checked for terminal_info.
    EXPECT_NE(s.terminal_info, nullptr);
}

}  // namespace
