// The option query answers as rows of the answer engine (api_common/QueryAnswer.h): the head,
// the row conversions, the last-row rules and the follow-up requests are option's; finding the
// session, walking the rows and calling the application are the engine's.
//
// Every self-continuing family: a row at or beyond the query's total (or,
// where the 999 rule applies, beyond position 999) ends the query; a page whose last row does
// not end it asks for the next page from that row's position, rebuilt from the answer's echo,
// through the back-end's paging table, which also keeps a query asked again under the same
// request id apart from the one still paging. An error answer and one without rows make one
// null-record call with is_last true and the answer's code. What ends a query before its last
// row (a page that brings no progress or is over the page cap, a page cut short, a negative
// count, rows that all lie outside the message, a follow-up that cannot be sent) ends it with
// one null-record call, is_last true and a nonzero code: the send's, else kErrQueryEndedEarly.
// The paged families (0x557, 0x558, 0x55a) never ask for more; the strategy answer (0x524) ends
// with the answer's own flag.
#include <spdlog/spdlog.h>

#include <cstring>

#include "api/ErrorCodes.h"
#include "api/IdGenerator.h"
#include "api/SessionTables.h"
#include "api_common/AnswerRecords.h"
#include "api_common/QueryAnswer.h"
#include "core/option_api/OptConvert.h"
#include "core/option_api/OptRecords.h"
#include "core/option_api/OptRequestPack.h"
#include "core/option_api/OptTradeDriver.h"
#include "core/option_api/OptionTraderImpl.h"

namespace OXA {
namespace API {
namespace OPT {

namespace {

// The one answer whose missing session reads differently.
constexpr uint32_t kMsgQueryCombStrategyRsp = 0x524;

// Bytes a row reads, for the rows two answers share (the others say it in their row).
constexpr std::size_t kOrderRowNeed = 1089;
constexpr std::size_t kTradeRowNeed = 979;
constexpr std::size_t kPositionRowNeed = 596;

constexpr std::size_t kAssetAt = 35;

// ---- the echoes copied into the follow-ups -----------------------------------------------

// One field a follow-up echoes: bytes at from in the answer to to in the request. A number
// reads as zero unless the answer holds it whole; a text is read from a field one wider and
// written with its NUL; raw bytes are copied as far as the answer has them.
enum class EchoKind : uint8_t { kNumber, kText, kRaw };
struct Echo {
    uint16_t to;
    uint16_t from;
    uint8_t bytes;
    EchoKind kind = EchoKind::kNumber;
};

template <typename T>
void Put(char* body, std::size_t off, T v) {
    wire::store<T>(body + off, v, wire::host_order());
}

void PutEcho(const RecordView& a, const Echo& e, char* b) {
    const std::size_t chars = e.bytes;
    switch (e.kind) {
        case EchoKind::kText: a.Text(b + e.to, chars + 1, e.from, chars + 1); return;
        case EchoKind::kRaw: a.Bytes(b + e.to, e.from, chars); return;
        case EchoKind::kNumber: break;
    }
    switch (e.bytes) {
        case 8: Put<uint64_t>(b, e.to, a.At<uint64_t>(e.from)); return;
        case 4: Put<uint32_t>(b, e.to, a.At<uint32_t>(e.from)); return;
        default: Put<uint8_t>(b, e.to, a.At<uint8_t>(e.from)); return;
    }
}

constexpr EchoKind kText = EchoKind::kText;
constexpr EchoKind kRaw = EchoKind::kRaw;

// Each query's echo. Three queries echo the first fields of another's list (Ask's count): the
// trade query the order query's first five, the auction query the position query's first
// three, the combination trades the combination orders' first five.
constexpr Echo kOrderEcho[] = {{25, 44, 8}, {41, 52, 4}, {49, 56, 8, kText}, {182, 65, 8}, {190, 73, 8}, {198, 81, 4}};
constexpr Echo kPositionEcho[] = {{25, 44, 8}, {41, 52, 4}, {45, 56, 8, kText}, {54, 65, 4}};
constexpr Echo kTransferEcho[] = {{25, 36, 8}, {33, 44, 8}};
constexpr Echo kCombOrderEcho[] = {{25, 36, 8}, {33, 44, 4}, {37, 48, 16, kText}, {54, 65, 8}, {62, 73, 8}, {70, 81, 1}};
// the fund-account index, then the market, as they stand
constexpr Echo kCombPositionEcho[] = {{25, 44, 8}, {41, 52, 8, kRaw}, {155, 60, 16, kText}};
constexpr Echo kExecPositionEcho[] = {{25, 36, 8}, {33, 44, 4}, {37, 48, 8, kText}, {46, 57, 8, kText}};

// ---- the engine's hooks for option ----------------------------------------------------------

AnswerSessions* Sessions() {
    OptionTraderImpl* api = GetInnerApi();
    return api ? &api->Sessions() : nullptr;
}

// An answer of no session here is dropped with its error line.
bool Missing(const AnswerDef& def, const AnswerHead& h) {
    if (def.msg_id == kMsgQueryCombStrategyRsp)
        spdlog::error("ptr_session_info_opt == NULL");
    else
        spdlog::error("ptr_session_info_opt == NULL. fundacc={}, sessionid={}", h.fund_account, h.session_no);
    return true;
}

void EntryLine(const AnswerDef& def) { spdlog::debug("{}\n\n\n", def.name); }

void ShortRows(const Answer& a, uint64_t fit, uint64_t wanted) {
    spdlog::error("[{}] {} of {} rows inside the {} bytes (row size {}, {} needed)", a.def->name, fit, wanted, a.len,
                  a.head.stride, a.def->row_need);
}

void RowLog(const Answer& a, int64_t position) {
    spdlog::debug("--------------------------[{}]:[{}]----------------------------", position, a.head.total);
}

constexpr AnswerBusiness kOption{&Sessions, &GetTraderSpi, &Missing, &EntryLine, &ShortRows, &RowLog};

OXAErrorInfo CodeOnly(int32_t code) {
    OXAErrorInfo e{};
    e.error_id = code;
    return e;
}

// The 31-byte head; an error answer carries no rows and its code without a text.
bool ReadHead(const AnswerDef& def, const char* data, std::size_t len, bool, AnswerHead* out) {
    OptQueryRspHead h;
    ReadRspHead(data, len, &h);
    out->session_no = h.session_no;
    out->request_no = h.request_id;
    out->is_last = h.is_last;
    out->error = CodeOnly(h.error_code);
    out->error_stops_rows = true;
    out->count = h.record;
    out->rows_at = def.rows_at;
    out->stride = h.record_size;
    out->total = h.total;
    out->page_size = ScalarAt<uint32_t>(data, len, 31);  // qry_num: req_count of the paged answers
    out->fund_account = def.fund_echo_at ? ScalarAt<uint64_t>(data, len, def.fund_echo_at) : 0;
    return true;
}

void CutShort(const Answer& a, int64_t position) {
    spdlog::error("[{}] page cut short after position {}: the query ends", a.def->name, position);
}

void Stalled(const Answer& a, const PageContinuation::Step& step, int64_t first, int64_t position) {
    if (step.outcome == PageContinuation::Outcome::kSendFailed)
        spdlog::error("[{}] next page from {} not sent ({}): the query ends", a.def->name, position, step.code);
    else
        spdlog::error("[{}] page from {} to {} is not the next of a query or over its page cap: the query ends",
                      a.def->name, first, position);
}

constexpr uint32_t kHeadLen = static_cast<uint32_t>(kRspHeadSize);

// Each query is started at its send, so one asked again under a request id still paging is
// followed beside it; the next page is asked for after the answer's last row.
constexpr AnswerPaging kPaging{&Continuations, true, false, &CutShort, &Stalled};

constexpr AnswerFamily kContinuing{&ReadHead, LastRow::kPosition, Malformed::kEndedEarly, false, 0,
                                   RowPosition::kInt32, &kPaging, true, false, kHeadLen};
constexpr AnswerFamily kContinuing999{&ReadHead, LastRow::kPosition999, Malformed::kEndedEarly, false, 0,
                                      RowPosition::kInt32, &kPaging, true, false, kHeadLen};
// the strategy answer ends with the answer's own flag and asks for nothing
constexpr AnswerFamily kAnswerLast{&ReadHead, LastRow::kHeadFlag, Malformed::kEndedEarly, false, 0,
                                   RowPosition::kInt32, nullptr, true, false, kHeadLen};
// the application asks for every page itself
constexpr AnswerFamily kPaged{&ReadHead, LastRow::kHeadFlag, Malformed::kEndedEarly, true, 0,
                              RowPosition::kInt32, nullptr, false, false, kHeadLen};

// The request that continues an answer: the head (session number, request id, position) and
// the first Count fields of the echo.
template <std::size_t Length, const auto& Echoes, std::size_t Count>
int FollowUp(const Answer& a, const char*, std::size_t, int64_t position) {
    static_assert(Length <= kPackMaxLength, "follow-up larger than a request");
    static_assert(Count <= sizeof Echoes / sizeof Echoes[0], "echo longer than its list");
    char body[kPackMaxLength] = {};
    Put<uint64_t>(body, 0, a.head.session_no);
    Put<uint64_t>(body, 8, a.head.request_no);
    Put<int32_t>(body, 16, static_cast<int32_t>(position));
    const RecordView answer(a.data, a.len);
    for (std::size_t i = 0; i < Count; ++i) PutEcho(answer, Echoes[i], body);
    return SendToGatewayServer(a.session_id, body, a.def->query_id, static_cast<int>(Length), a.head.request_id());
}

// A follow-up: the query it asks again with, of Length bytes, echoing the answer's fields.
struct Asks {
    uint32_t query_id = 0;
    FollowUpFn fn = nullptr;
};
template <uint32_t Query, std::size_t Length, const auto& Echoes,
          std::size_t Count = sizeof Echoes / sizeof Echoes[0]>
constexpr Asks Ask() {
    return {Query, &FollowUp<Length, Echoes, Count>};
}

// ---- row conversions ---------------------------------------------------------------------

// The decimal number at the start of a text of width bytes: blanks skipped, an optional sign,
// no digits give 0; bounded to the int32 range.
int32_t LeadingNumber(const RecordView& r, std::size_t off, std::size_t width) {
    char text[32];
    r.Text(text, sizeof text, off, width < sizeof text - 1 ? width : sizeof text - 1);
    const char* p = text;
    while (*p == ' ' || *p == '\t') ++p;
    bool negative = false;
    if (*p == '+' || *p == '-') negative = *p++ == '-';
    int64_t v = 0;
    for (; *p >= '0' && *p <= '9'; ++p) {
        v = v * 10 + (*p - '0');
        if (v > INT32_MAX) {
            v = INT32_MAX;
            break;
        }
    }
    return static_cast<int32_t>(negative ? -v : v);
}

void OrderRow(const RecordView& r, OXAOrderInfo& o, bool paged) {
    const uint64_t id = r.At<uint64_t>(1065);
    const uint64_t cancel_id = r.At<uint64_t>(1081);
    const int32_t business = r.At<int32_t>(139);
    const int32_t price_code = r.At<int32_t>(143);
    o.order_oxa_id = id;
    o.order_client_id = r.Low32(1057);
    o.order_cancel_client_id = r.Low32(1073);
    o.order_cancel_oxa_id = cancel_id;
    if (business == 429) {
        r.Bytes(o.ticker, 499, 8);
        r.Bytes(o.ticker + 8, 516, 8);
    } else {
        r.Bytes(o.ticker, 151, sizeof o.ticker);
    }
    o.market = r.At<int32_t>(67);
    o.price = r.At<double>(568);
    const int64_t quantity = r.At<int64_t>(576);
    const int64_t traded = r.At<int64_t>(632);
    o.quantity = quantity;
    o.price_type = QryPriceTypeTable(price_code);
    o.side = QrySide(business);
    o.position_effect = QryPositionEffect(business);
    o.client_id = GetClientIdByOXAID(price_code == 101 ? cancel_id : id);
    o.business_type = QryBusinessTypeTable(business);
    o.qty_traded = traded;
    o.qty_left = paged ? r.At<int64_t>(624) : WrappingSub(quantity, traded);
    o.insert_time = r.At<int64_t>(616);
    o.update_time = r.At<int64_t>(1037);
    o.cancel_time = r.At<int64_t>(1045);
    o.trade_amount = r.At<double>(640);
    DecimalText(o.order_local_id, r.At<int64_t>(39), 10);
    o.order_status = OrderStatusTable(r.Char(47));
    o.order_submit_status = r.At<int32_t>(1053);
    o.order_type = '0';
    spdlog::debug("order_oxa_id:{} order_status:{}", id, OrderStatusTable(r.Char(47)));
}

void TradeRow(const RecordView& r, OXATradeReport& t) {
    const uint64_t id = r.At<uint64_t>(971);
    const int32_t business = r.At<int32_t>(137);
    t.order_oxa_id = id;
    t.order_client_id = r.Low32(963);
    r.Text(t.ticker, 149, 16);
    ReadTrade(r, TradeLayout{65, 866, 891, 947, 899, 955, 69}, t);
    t.price_type = QryPriceTypeTable(r.At<int32_t>(141));
    t.price = r.At<double>(883);
    DecimalText(t.order_exch_id, r.At<int64_t>(39), sizeof t.order_exch_id);
    t.side = QrySide(business);
    t.position_effect = QryPositionEffect(business);
    t.business_type = QryBusinessTypeTable(business);
    t.client_id = GetClientIdByOXAID(id);
}

void PositionRow(const RecordView& r, OXAPositionInfo& p) {
    r.Text(p.ticker, 95, 16);
    r.Text(p.ticker_name, 153, 64);
    p.market = r.At<int32_t>(22);
    const int64_t sellable = r.At<int64_t>(428);
    p.total_qty = r.At<int64_t>(420);
    p.sellable_qty = sellable;
    p.avg_price = r.At<double>(508);
    p.unrealized_pnl = r.At<double>(588);
    p.yesterday_position = r.At<int64_t>(412);
    const int32_t direction = PositionDirection(r.Char(410));
    p.position_direction = direction;
    p.executable_option = direction == 1 ? sellable : 0;
}

void TransferRow(const RecordView& r, OXAFundTransferNotice& t) {
    t.order_oxa_id = r.At<uint64_t>(4);
    t.transfer_type = TransferType(r.Char(12));
    t.amount = r.At<double>(13);
    const int32_t status = r.At<int32_t>(21);
    t.oper_status = status == '1' ? 1 : status == '2' ? 2 : status == '0' ? 0 : 4;
    t.transfer_time = r.At<uint64_t>(25);
}

void AuctionRow(const RecordView& r, OXAOptionAuctionInfo& x) {
    r.Text(x.ticker, 25, 9);
    const int32_t market = r.At<int32_t>(34);
    x.security_id_source = market;
    x.underlying_security_id_source = market;
    r.Text(x.symbol, 38, 256);
    r.Text(x.contract_id, 294, 41);
    r.Text(x.underlying_security_id, 335, 7);
    x.list_date = LeadingNumber(r, 342, 9);
    x.last_trade_date = LeadingNumber(r, 351, 9);
    x.ticker_type = 4;
    x.call_or_put = r.Char(360) == 'C' ? 1 : 2;
    x.delivery_day = LeadingNumber(r, 361, 9);
    x.exercise_type = r.Char(370) == 'A' ? 2 : 1;
    x.exercise_begin_date = LeadingNumber(r, 371, 9);
    x.exercise_end_date = LeadingNumber(r, 380, 9);
    x.exercise_price = r.At<double>(389);
    x.qty_unit = r.At<int64_t>(405);
    x.contract_unit = r.At<int64_t>(413);
    x.contract_position = r.At<int64_t>(421);
    x.prev_close_price = r.At<double>(429);
    x.prev_clearing_price = r.At<double>(437);
    const int64_t lmt_min = r.At<int64_t>(445);
    x.lmt_buy_min_qty = lmt_min;
    x.lmt_sell_min_qty = lmt_min;
    x.lmt_buy_max_qty = r.At<int64_t>(453);
    x.lmt_sell_max_qty = r.At<int64_t>(461);
    const int64_t mkt_min = r.At<int64_t>(469);
    x.mkt_buy_min_qty = mkt_min;
    x.mkt_sell_min_qty = mkt_min;
    x.mkt_buy_max_qty = r.At<int64_t>(477);
    x.mkt_sell_max_qty = r.At<int64_t>(485);
    x.price_tick = r.At<double>(509);
    x.upper_limit_price = r.At<double>(517);
    x.lower_limit_price = r.At<double>(525);
    x.sell_margin = r.At<double>(533);
    x.margin_ratio_param1 = r.At<double>(541);
    x.margin_ratio_param2 = r.At<double>(549);
}

// The four 24-byte legs of a combination row from at; the count is the legs with a quantity.
int32_t CombLegs(const RecordView& r, std::size_t at, OXAOptCombLeg (&legs)[kMaxLegs]) {
    int32_t n = 0;
    for (std::size_t i = 0; i < static_cast<std::size_t>(kMaxLegs); ++i) {
        const std::size_t leg = at + 24 * i;
        OXAOptCombLeg& l = legs[i];
        r.Text(l.leg_security_id, leg, 17);
        l.leg_cntr_type = ContractType(r.Char(leg + 17));
        const LegCodes codes = CombinationLeg(r.Char(leg + 18), r.Char(leg + 19));
        l.leg_side = codes.side;
        l.leg_covered = codes.covered;
        const int32_t qty = r.At<int32_t>(leg + 20);
        l.leg_qty = qty;
        n += qty > 0;
    }
    return n;
}

void CombOrderRow(const RecordView& r, OXAOptCombOrderInfo& o) {
    const int32_t business = r.At<int32_t>(48);
    ReadCombOrder(r, CombOrderLayout{4, 12, 36, 40, 52, 69, 93, 101, 109, 110, 114, 131}, o);
    // codes other than the two combination codes have no side in the table: unknown
    o.side = business == 435 ? 31 : business == 436 ? (r.Char(244) == '1' ? 33 : 32) : 50;
    o.qty_left = r.Char(60) == 'Y' ? r.At<int64_t>(61) : WrappingSub(o.quantity, o.qty_traded);
    o.num_legs = CombLegs(r, 148, o.legs);
}

void CombTradeRow(const RecordView& r, OXAOptCombTradeReport& t) {
    const uint64_t system_id = r.At<uint64_t>(12);
    t.order_oxa_id = r.At<uint64_t>(220);
    t.order_client_id = r.Low32(212);
    t.system_id = system_id;
    ReadTrade(r, TradeLayout{20, 24, 41, 49, 57, 65, 204}, t);
    DecimalText(t.order_exch_id, static_cast<int64_t>(system_id), sizeof t.order_exch_id);
    t.side = CombinationSide(r.Char(73), r.Char(228));
    t.business_type = 13;
    r.Text(t.strategy_id, 74, 9);
    r.Text(t.comb_num, 91, 17);
    t.num_legs = CombLegs(r, 108, t.legs);
}

void CombPositionRow(const RecordView& r, OXAOptCombPositionInfo& p) {
    r.Bytes(p.strategy_id, 112, sizeof p.strategy_id);
    r.Bytes(p.comb_info.strategy_id, 112, sizeof p.comb_info.strategy_id);
    r.Bytes(p.strategy_name, 129, sizeof p.strategy_name);
    p.market = r.At<int32_t>(22);
    p.total_qty = r.At<int64_t>(178);
    p.available_qty = r.At<int64_t>(186);
    p.yesterday_position = r.At<int64_t>(170);
    // the 18 bytes at 95 would take the strategy id's first byte at 112: the number ends before it
    r.Text(p.comb_info.comb_num, 95, 17);
    // the count is the combination's (up to the record's four legs); the row carries two of them
    const int16_t wire = r.At<int16_t>(266);
    p.comb_info.num_legs = wire < 0 ? 0 : wire > kMaxLegs ? kMaxLegs : wire;
    for (std::size_t i = 0; i < 2; ++i) {
        const std::size_t leg = 268 + 27 * i;
        OXAOptCombLeg& l = p.comb_info.legs[i];
        r.Bytes(l.leg_security_id, leg, sizeof l.leg_security_id);
        l.leg_cntr_type = ContractType(r.Char(leg + 17));
        const char side = r.Char(leg + 18);
        l.leg_covered = side == 'C' ? 1 : 0;
        l.leg_side = side == 'L' ? 1 : 2;
        l.leg_qty = static_cast<int32_t>(r.Low32(leg + 19));
    }
}

int32_t SplitType(char c) { return c == 'N' ? 2 : c == 'D' ? 1 : 0; }

void StrategyRow(const RecordView& r, OXAOptCombStrategyInfo& s) {
    r.Text(s.strategy_id, 8, 17);
    r.Text(s.strategy_name, 25, 41);
    s.market = r.Char(4) == '0' ? 1 : 2;
    const int16_t wire = r.At<int16_t>(326);
    s.leg_num = wire < 0 ? 0 : wire > kMaxLegs ? kMaxLegs : wire;
    for (std::size_t i = 0; i < static_cast<std::size_t>(kMaxLegs); ++i) {
        const std::size_t leg = 328 + 8 * i;
        OXAOptCombStrategyLeg& l = s.legs[i];
        l.call_or_put = ContractType(r.Char(leg));
        l.position_side = r.Char(leg + 1) == 'L' ? 1 : 2;
        l.exercise_price_seq = static_cast<uint8_t>(r.At<uint16_t>(leg + 2));
        l.expire_date_seq = r.At<int16_t>(leg + 4);
        l.leg_qty = r.At<int16_t>(leg + 6);
    }
    s.underlying_type = SplitType(r.Char(66));
    s.auto_sep_type = SplitType(r.Char(67));
    s.expire_date_type = LeadingNumber(r, 68, 9);
}

// One leg of an exercise position row from at into the record's fields of leg n (the record
// names each leg's fields apart, and packed fields take no reference, hence a macro).
#define OPT_EXEC_LEG(n, at)                              \
    r.Text(x.cntrt_code_##n, (at), 9);                   \
    r.Text(x.cntrt_name_##n, (at) + 9, 65);              \
    x.position_side_##n = 1;                             \
    x.call_or_put_##n = ContractType(r.Char((at) + 74)); \
    x.avl_qty_##n = r.At<int64_t>((at) + 75);            \
    x.orig_own_qty_##n = r.At<int64_t>((at) + 83);       \
    x.own_qty_##n = r.At<int64_t>((at) + 91)

void ExecPositionRow(const RecordView& r, OXAOptCombExecPositionInfo& x) {
    x.market = r.At<int32_t>(4);
    // the two legs lie alike, 99 bytes apart
    OPT_EXEC_LEG(1, 8);
    OPT_EXEC_LEG(2, 107);
    x.net_qty = r.At<int64_t>(206);
    x.order_qty = r.At<int64_t>(214);
    x.confirm_qty = r.At<int64_t>(222);
    x.avl_qty = r.At<int64_t>(230);
}

#undef OPT_EXEC_LEG

// ---- the answers as rows ------------------------------------------------------------------

template <typename Rec, void (*Row)(const RecordView&, Rec&)>
void Convert(const char* row, std::size_t len, Rec& out, const Answer&) {
    Row(RecordView(row, len), out);
}
void OrderAnswerRow(const RecordView& r, OXAOrderInfo& o) { OrderRow(r, o, false); }
void OrderPageRow(const RecordView& r, OXAOrderInfo& o) { OrderRow(r, o, true); }

void DeliverCombOrders(TraderSpi* spi, const Delivery& d) {
    if (d.record == nullptr) spdlog::debug("{}:记录数为0或者出错", "OnQueryOptionCombinedOrders");
    kDeliver<&TraderSpi::OnQueryOptionCombinedOrders>(spi, d);
}

template <typename Rec, void (*Row)(const RecordView&, Rec&), auto Call>
constexpr AnswerRecord Record() {
    return RecordFor<&Convert<Rec, Row>, Call>();
}

constexpr AnswerDef Def(uint32_t id, const char* name, const AnswerFamily* family, std::size_t rows_at,
                        std::size_t need, std::size_t fund_echo_at, AnswerRecord record, Asks next = {},
                        std::size_t order_id_at = 0) {
    AnswerDef s{id, name, family, need, record, next.fn, rows_at, fund_echo_at, order_id_at};
    s.query_id = next.query_id;
    return s;
}

// The asset and fund answers carry one OXAAssetInfo at 35; it is copied out of the message, and
// one that the message does not hold whole is not handed out.
template <typename Call>
void AssetAnswer(const AnswerDef& def, const char* data, int len, uint32_t node_id, int frame_id, Call call) {
    EntryLine(def);
    const std::size_t n_len = static_cast<std::size_t>(len);
    AnswerHead h;
    ReadHead(def, data, n_len, false, &h);
    const tagSessionInfo* info = nullptr;
    uint64_t session_id = 0;
    if (!FindAnswerSession(kOption, def, {h.session_no, node_id, frame_id, 0, 0, true}, h, &info, &session_id))
        return;
    EndAnswerQuery(kOption, session_id, frame_id);
    OXAErrorInfo e = h.error;
    const int request_id = h.request_id();
    if (h.error.error_id != 0 || h.count <= 0) {
        if (h.count < 0) spdlog::error("[{}] negative record count {}", def.name, h.count);
        call(nullptr, &e, request_id, true, session_id);
        return;
    }
    if (n_len < kAssetAt + sizeof(OXAAssetInfo)) {
        spdlog::error("[{}] answer of {} bytes holds no whole record ({} needed)", def.name, n_len,
                      kAssetAt + sizeof(OXAAssetInfo));
        call(nullptr, &e, request_id, true, session_id);
        return;
    }
    OXAAssetInfo asset;
    std::memcpy(&asset, data + kAssetAt, sizeof asset);
    call(&asset, &e, request_id, h.is_last, session_id);
}

constexpr AnswerDef kAssets{0x519, "OnQueryAsset", nullptr, 0, {}};
constexpr AnswerDef kFunds{0x56c, "OnQueryFund", nullptr, 0, {}};

void OnQueryAsset(CTradeDriver&, int frame_id, int32_t, const char* data, int len, int, bool, int16_t, int16_t,
                  uint32_t node_id) {
    AssetAnswer(kAssets, data, len, node_id, frame_id,
                [](OXAAssetInfo* asset, OXAErrorInfo* e, int id, bool last, uint64_t s) {
                    if (asset) {
                        const double total = asset->total_asset;
                        spdlog::debug("OnQueryAsset:    total_asset                 :{}", total);
                        spdlog::debug("error_id:{}", e->error_id);
                    }
                    if (TraderSpi* spi = GetTraderSpi()) spi->OnQueryAsset(asset, e, id, last, s);
                });
}

void OnQueryFund(CTradeDriver&, int frame_id, int32_t, const char* data, int len, int, bool, int16_t, int16_t,
                 uint32_t node_id) {
    AssetAnswer(kFunds, data, len, node_id, frame_id,
                [](OXAAssetInfo* asset, OXAErrorInfo* e, int id, bool, uint64_t s) {
                    OXAFundInfo fund{};
                    if (asset) {
                        fund.account_type = asset->account_type;
                        fund.buying_power = asset->buying_power;
                        fund.withholding_amount = asset->withholding_amount;
                        fund.frozen_margin = asset->frozen_margin;
                        fund.frozen_exec_cash = asset->frozen_exec_cash;
                        fund.frozen_exec_fee = asset->frozen_exec_fee;
                        fund.orig_banlance = asset->orig_banlance;
                        fund.banlance = asset->banlance;
                        fund.deposit_withdraw = asset->deposit_withdraw;
                        fund.trade_netting = asset->trade_netting;
                        fund.captial_asset = asset->captial_asset;
                        fund.preferred_amount = asset->preferred_amount;
                        const int32_t type = fund.account_type;
                        spdlog::debug("OnQueryFund:     account_type                :{}", type);
                        spdlog::debug("error_id:{}", e->error_id);
                    }
                    if (TraderSpi* spi = GetTraderSpi()) spi->OnQueryFund(asset ? &fund : nullptr, e, id, s);
                });
}

// The combination orders log an answer without rows before its call.
constexpr AnswerRecord kCombOrderRecord{
    sizeof(OXAOptCombOrderInfo),
    &answer_detail::ConvertAs<OXAOptCombOrderInfo, &Convert<OXAOptCombOrderInfo, &CombOrderRow>>, &DeliverCombOrders};

// The answers run by the engine: id, name, family, rows at, bytes a row reads, account echo,
// record, follow-up, order id in a row.
constexpr AnswerDef kAnswers[] = {
    Def(0x529, "OnQueryPosition", &kContinuing, 133, kPositionRowNeed, 44,
         Record<OXAPositionInfo, &PositionRow, &TraderSpi::OnQueryPosition>(),
         Ask<0x41f, 60, kPositionEcho>()),
    Def(0x527, "OnQueryOrder", &kContinuing999, 149, kOrderRowNeed, 44,
         Record<OXAOrderInfo, &OrderAnswerRow, &TraderSpi::OnQueryOrder>(), Ask<0x41d, 206, kOrderEcho>(),
         1065),
    Def(0x528, "OnQueryTrade", &kContinuing999, 145, kTradeRowNeed, 44,
         Record<OXATradeReport, &TradeRow, &TraderSpi::OnQueryTrade>(), Ask<0x41e, 202, kOrderEcho, 5>(), 971),
    Def(0x52f, "OnQueryOptionAuctionInfo", &kContinuing, 129, 557, 44,
         Record<OXAOptionAuctionInfo, &AuctionRow, &TraderSpi::OnQueryOptionAuctionInfo>(),
         Ask<0x426, 64, kPositionEcho, 3>()),
    Def(0x522, "OnQueryOptionCombinedOrders", &kContinuing, 146, 245, 36,
         kCombOrderRecord, Ask<0x417, 79, kCombOrderEcho>(), 4),
    Def(0x523, "OnQueryOptionCombinedTrades", &kContinuing, 145, 229, 36,
         Record<OXAOptCombTradeReport, &CombTradeRow, &TraderSpi::OnQueryOptionCombinedTrades>(),
         Ask<0x418, 78, kCombOrderEcho, 5>(), 220),
    Def(0x52c, "OnQueryOptionCombinedPosition", &kContinuing, 141, 322, 44,
         Record<OXAOptCombPositionInfo, &CombPositionRow, &TraderSpi::OnQueryOptionCombinedPosition>(),
         Ask<0x424, 172, kCombPositionEcho>()),
    Def(kMsgQueryCombStrategyRsp, "OnQueryOptionCombinedStrategyInfo", &kAnswerLast, 36, 360, 0,
         Record<OXAOptCombStrategyInfo, &StrategyRow, &TraderSpi::OnQueryOptionCombinedStrategyInfo>()),
    Def(0x525, "OnQueryOptionCombinedExecPosition", &kContinuing999, 66, 238,
         36, Record<OXAOptCombExecPositionInfo, &ExecPositionRow, &TraderSpi::OnQueryOptionCombinedExecPosition>(),
         Ask<0x41a, 55, kExecPositionEcho>()),
    Def(0x526, "OnQueryFundTransfer", &kContinuing999, 52, 33, 36,
         Record<OXAFundTransferNotice, &TransferRow, &TraderSpi::OnQueryFundTransfer>(),
         Ask<0x41b, 41, kTransferEcho>(), 4),
    Def(0x557, "OnQueryOrderByPage", &kPaged, 149, kOrderRowNeed, 44,
         Record<OXAOrderInfo, &OrderPageRow, &TraderSpi::OnQueryOrderByPage>(), {}, 1065),
    Def(0x558, "OnQueryTradeByPage", &kPaged, 145, kTradeRowNeed, 44,
         Record<OXATradeReport, &TradeRow, &TraderSpi::OnQueryTradeByPage>(), {}, 971),
    Def(0x55a, "OnQueryPositionByPage", &kPaged, 133, kPositionRowNeed, 44,
         Record<OXAPositionInfo, &PositionRow, &TraderSpi::OnQueryPositionByPage>()),
};


constexpr HandlerBinding kOwnHandlers[] = {
    {kAssets.msg_id, &OnQueryAsset, kHeadLen},
    {kFunds.msg_id, &OnQueryFund, kHeadLen},
};

constexpr auto kAnswerHandlers = AnswerBindings<CTradeDriver, kOption, kAnswers>(kOwnHandlers);

}  // namespace

const HandlerBinding* QueryAnswerHandlers(std::size_t* count) noexcept {
    if (count) *count = kAnswerHandlers.size();
    return kAnswerHandlers.data();
}

uint32_t AnswerOfQuery(uint32_t request_msg_id) noexcept {
    for (const AnswerDef& def : kAnswers)
        if (def.query_id != 0 && def.query_id == request_msg_id) return def.msg_id;
    return 0;
}

}  // namespace OPT
}  // namespace API
}  // namespace OXA
