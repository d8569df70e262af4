/*
 * Turns the spot query answers into the public records and the calls of the trader callback
 * object. Most answers are rows of kAnswers, each naming its message id, callback name, record
 * size, head family and filler; they run through the shared answer engine, which takes from kSpot
 * the session table, the callback object and the hooks for a missing session, the entry line and
 * short messages. The asset answer and the two Hong Kong Connect answers have handlers of their
 * own, which still find their session through Open. The ETF basket and IPO lists request their
 * next pages themselves through the follow-up senders, limited by one page-continuation table
 * whose limit SetContinuePageLimit sets. QueryAnswerHandlers hands the driver the combined table.
 */
#include "core/spot_api/SpotQueryAnswers.h"

#include <spdlog/spdlog.h>

#include <cstring>

#include "api/ErrorMsg.h"
#include "api/SessionTables.h"
#include "api_common/AnswerRecords.h"
#include "api_common/CInnerApiInterface/CInnerApiInterface.h"
#include "api_common/QueryAnswer.h"
#include "api_common/QueryPaging.h"
#include "core/spot_api/SpotTraderImpl.h"
#include "core/spot_api/SpotConvert.h"
#include "infra/utility/AnswerWait.h"
#include "infra/utility/WireCodec.h"

namespace OXA {
namespace API {
namespace SPOT {

namespace {

// Each helper reads through ScalarAt bounded by len; Digit gives the raw digit value, Market the
// decoded market, so '3' yields 3 from both while '9' yields 9 from Digit and the fallback 99 from
// Market.
char Byte(const char* data, std::size_t len, std::size_t off) { return ScalarAt<char>(data, len, off); }
int32_t Digit(const char* data, std::size_t len, std::size_t off) { return DigitValue(Byte(data, len, off)); }
int32_t Market(const char* data, std::size_t len, std::size_t off) {
    return DecodeMarketTypeDigit(Byte(data, len, off));
}

template <std::size_t N>
void Literal(char (&dst)[N], const char* text) {
    // Used for the "not_ready" placeholders of names the records do not carry.
    CopyText(dst, text, std::strlen(text));
}

// The error record of an answer: the code and the library's text for it (also for 0).
OXAErrorInfo ErrorOf(int32_t code) {
    // The error text is filled for code 0 as well, so a successful answer also carries a message.
    OXAErrorInfo e{};
    e.error_id = code;
    FillErrorMsg(&e);
    return e;
}

// A debug line naming the driver source, the caller's line and the handler.
void Entry(int line, const char* name) { spdlog::debug("{} {} {}", kDriverSource, line, name); }

// ---------------------------------------------------------------------------------------
// Record fillers: rec points at a record of the size its answer binds.

void FillPosition(const char* rec, OXAPositionInfo& out) {
    // n is the bound every read checks against; the record at rec must hold at least n bytes.
    const std::size_t n = kPositionRecordSize;
    out = OXAPositionInfo{};
    TextAt(out.ticker, rec, n, 8, 8);
    Literal(out.ticker_name, "not_ready");
    out.market = Market(rec, n, 77);
    out.total_qty = ScalarAt<int64_t>(rec, n, 32);
    out.sellable_qty = ScalarAt<int64_t>(rec, n, 40);
    out.avg_price = ScalarAt<double>(rec, n, 64);
    out.yesterday_position = ScalarAt<int64_t>(rec, n, 16);
    out.purchase_redeemable_qty = ScalarAt<int64_t>(rec, n, 48);
    // When the quantity at 48 is 0 the one at 56 stands in, so 0 at 48 and 300 at 56 give 300.
    if (out.purchase_redeemable_qty == 0) out.purchase_redeemable_qty = ScalarAt<int64_t>(rec, n, 56);
}

void FillAsset(const char* rec, OXAAssetInfo& out) {
    const std::size_t n = kAssetRecordSize;
    out = OXAAssetInfo{};
    out.total_asset = ScalarAt<double>(rec, n, 37);
    out.buying_power = ScalarAt<double>(rec, n, 16);
    out.field_16 = ScalarAt<double>(rec, n, 29);
    out.withholding_amount = ScalarAt<double>(rec, n, 45);
    out.field_188 = ScalarAt<double>(rec, n, 85);
    out.field_196 = ScalarAt<double>(rec, n, 93);
}

void FillYesterdayAsset(const char* rec, OXAYesterdayAssetInfo& out) {
    const std::size_t n = kAssetRecordSize;
    out = OXAYesterdayAssetInfo{};
    out.field_0 = ScalarAt<double>(rec, n, 37);
    out.field_16 = ScalarAt<double>(rec, n, 8);
    out.field_24 = ScalarAt<double>(rec, n, 29);
}

void FillFund(const char* rec, OXAFundInfo& out) {
    const std::size_t n = kFundRecordSize;
    out = OXAFundInfo{};
    out.buying_power = ScalarAt<double>(rec, n, 16);
    out.withholding_amount = ScalarAt<double>(rec, n, 45);
    out.field_20 = ScalarAt<double>(rec, n, 53);
    out.field_28 = ScalarAt<double>(rec, n, 61);
}

void FillFundTransfer(const char* rec, uint64_t session_id, int64_t trading_day, OXAFundTransferNotice& out) {
    const std::size_t n = kFundTransferRecordSize;
    out = OXAFundTransferNotice{};
    // The node and fund index come from the session id, not the record: session 0x30005, client 2
    // and sequence 17 give ComposeOXAID(3, 5, 2, 17).
    out.order_oxa_id = ComposeOXAIDForSession(session_id, ScalarAt<uint8_t>(rec, n, 82), ScalarAt<uint64_t>(rec, n, 0));
    // This inner trace stands for the outer one opened by FillTransferRow with id 0, so an unknown
    // transfer type names this order id.
    const CodeTrace trace("OnQueryFundTransfer", out.order_oxa_id);
    out.transfer_type = DecodeFundTransferType(Byte(rec, n, 65));
    out.amount = ScalarAt<double>(rec, n, 49);
    const uint32_t status = ScalarAt<uint32_t>(rec, n, 66);
    // Status 0 gives 0, 1 gives 1 and any other 2, whereas the push handler folds 0 and 1 into 1.
    out.oper_status = status == 0 ? 0 : status == 1 ? 1 : 2;
    out.transfer_time = static_cast<uint64_t>(SpotTimestamp(trading_day, ScalarAt<int32_t>(rec, n, 70)));
}

void FillOtherServerFund(const char* rec, OXAOtherServerFundInfo& out) {
    out = OXAOtherServerFundInfo{};
    out.amount = ScalarAt<double>(rec, kOtherServerFundRecordSize, 16);
    // Every record of this answer reports query type 1.
    out.query_type = 1;
}

void FillETF(const char* body, OXAETFInfo& out) {
    const std::size_t n = kETFRecordSize;
    out = OXAETFInfo{};
    out.market = Market(body, n, 16);
    TextAt(out.ticker, body, n, 8, 8);
    TextAt(out.field_20, body, n, 0, 8);
    // The unsigned field is passed on as a signed 32-bit value.
    out.field_36 = static_cast<int32_t>(ScalarAt<uint32_t>(body, n, 17));
    out.field_40 = Digit(body, n, 45);
    out.field_44 = Digit(body, n, 46);
    out.field_48 = ScalarAt<double>(body, n, 71);
    out.field_56 = ScalarAt<double>(body, n, 63);
    out.field_64 = ScalarAt<double>(body, n, 87);
    out.field_72 = ScalarAt<double>(body, n, 79);
    out.field_80 = ScalarAt<double>(body, n, 55);
    out.field_88 = Digit(body, n, 95);
    out.field_92 = Digit(body, n, 96);
    out.field_96 = Digit(body, n, 97);
    out.field_100 = Digit(body, n, 98);
    out.field_104 = Digit(body, n, 99);
}

void FillETFBasket(const char* body, OXAETFBasketInfo& out) {
    const std::size_t n = kETFBasketBodySize;
    out = OXAETFBasketInfo{};
    out.market = Market(body, n, 8);
    // each ticker ends where the next field starts
    TextAt(out.ticker, body, n, 0, 8);
    // The component ticker fills 9..16, its market digit sits at 17 and the int32 at 18..21,
    // before the digit at 22.
    TextAt(out.component_ticker, body, n, 9, 8);
    out.field_100 = ScalarAt<int32_t>(body, n, 18);
    out.component_market = Market(body, n, 17);
    out.field_112 = Digit(body, n, 22);
    out.field_132 = ScalarAt<double>(body, n, 23);
    out.field_140 = ScalarAt<double>(body, n, 31);
    out.field_148 = ScalarAt<double>(body, n, 39);
    out.field_156 = ScalarAt<double>(body, n, 47);
}

void FillIPOInfo(const char* body, OXAIPOInfo& out) {
    const std::size_t n = kIPOInfoBodySize;
    out = OXAIPOInfo{};
    // The IPO list uses DecodeMarketType, its own mapping where '3' gives 5, not the digit mapping
    // of the other answers.
    out.market = DecodeMarketType(Byte(body, n, 8));
    TextAt(out.ticker, body, n, 0, 8);
    TextAt(out.name, body, n, 28, 64);
    // Plate at 9 and type at 10 together pick the ticker type; the same pair sits at 10 and 11 in
    // the security record.
    out.ticker_type = DecodeTickerType(Byte(body, n, 9), Byte(body, n, 10));
    out.field_88 = ScalarAt<double>(body, n, 12);
    out.field_96 = ScalarAt<int32_t>(body, n, 108);
    out.field_100 = ScalarAt<int32_t>(body, n, 20);
    out.field_104 = ScalarAt<double>(body, n, 92);
    out.field_112 = ScalarAt<double>(body, n, 100);
}

void FillIPOQuota(const char* rec, OXAIPOQuotaInfo& out) {
    const std::size_t n = kIPOQuotaRecordSize;
    out = OXAIPOQuotaInfo{};
    out.market = Market(rec, n, 12);
    out.field_4 = static_cast<int32_t>(ScalarAt<uint64_t>(rec, n, 27));
    out.field_8 = static_cast<int32_t>(ScalarAt<uint64_t>(rec, n, 35));
}

void FillIssue(const char* rec, OXAIssueInfo& out) {
    const std::size_t n = kIssueRecordSize;
    out = OXAIssueInfo{};
    out.market = Market(rec, n, 8);
    TextAt(out.ticker, rec, n, 0, 8);
    Literal(out.name, "not_ready");
    out.ticker_type = DecodeTickerType(Byte(rec, n, 9), Byte(rec, n, 10));
    // The record carries no such text, so the same placeholder as the name goes in.
    Literal(out.field_88, "not_ready");
    out.field_104 = ScalarAt<double>(rec, n, 12);
    out.field_116 = static_cast<int32_t>(ScalarAt<uint64_t>(rec, n, 28));
}

void FillSecurity(const char* rec, OXASecurityInfo& out) {
    const std::size_t n = kSecurityRecordSize;
    out = OXASecurityInfo{};
    TextAt(out.ticker, rec, n, 0, 8);
    TextAt(out.name, rec, n, 55, 64);
    out.market = Market(rec, n, 9);
    out.ticker_type = DecodeTickerType(Byte(rec, n, 10), Byte(rec, n, 11));
    out.field_88 = ScalarAt<int64_t>(rec, n, 39);
    out.field_96 = ScalarAt<uint8_t>(rec, n, 14);
    out.field_97 = ScalarAt<double>(rec, n, 15);
    out.field_105 = ScalarAt<double>(rec, n, 23);
    out.field_113 = ScalarAt<double>(rec, n, 31);
    out.field_121 = ScalarAt<double>(rec, n, 47);
}

// ---------------------------------------------------------------------------------------
// The engine's hooks for spot.

// A record filler run under the answer's name, for the unknown-code lines.
template <typename Rec, void (*Fill)(const char*, Rec&)>
void Traced(const char* rec, std::size_t, Rec& out, const Answer& a) {
    // The answer's name is the operation in any unknown-code line Fill logs; records here carry no
    // order id, hence 0.
    const CodeTrace trace(a.def->name, 0);
    Fill(rec, out);
}

// The engine's size argument is unused: the length passed is always kOrderRecordSize, so the
// conversion never comes up short and its result goes unchecked, which makes a full record at rec
// a precondition.
void FillOrderRow(const char* rec, std::size_t, OXAOrderInfo& out, const Answer& a) {
    const CodeTrace trace(a.def->name, 0);
    // RecordSource::Answer takes a partly filled order's quantities the way answers fill them.
    ConvertOrderMessage(rec, kOrderRecordSize, RecordSource::Answer, GetTradeDriver().GetTradingDay(), a.def->name,
                        out);
}
void FillTradeRow(const char* rec, std::size_t, OXATradeReport& out, const Answer& a) {
    const CodeTrace trace(a.def->name, 0);
    ConvertTradeMessage(rec, kTradeRecordSize, GetTradeDriver().GetTradingDay(), a.def->name, out);
}
void FillTransferRow(const char* rec, std::size_t, OXAFundTransferNotice& out, const Answer& a) {
    const CodeTrace trace(a.def->name, 0);
    // Unlike the push, the answer builds the order id from the session the engine found, with only
    // client id and sequence from the record.
    FillFundTransfer(rec, a.session_id, GetTradeDriver().GetTradingDay(), out);
}

AnswerSessions* Sessions() {
    // GetInnerApi must hold the spot implementation; with no inner api the engine gets no session
    // table.
    auto* spot = static_cast<SpotTraderImpl*>(GetInnerApi());
    return spot ? &spot->Sessions() : nullptr;
}

// Spot drops an answer of no session here, with its error line.
bool Missing(const AnswerDef& def, const AnswerHead& h) {
    // Only the log text depends on the message id; the answer is dropped with true for every id.
    switch (def.msg_id) {
        case kMsgQueryETFBasketRsp: spdlog::error("ptr_session_info_spot get null, session_no={}", h.session_no); break;
        case kMsgQueryOtherServerFundRsp: spdlog::error("ptr_session_info_spot is null {}", h.session_no); break;
        default: spdlog::error("ptr_session_info_spot == NULL {}", h.session_no); break;
    }
    return true;
}

// __LINE__ expands to this line's number, so every engine-run answer logs the same line number
// with its own name.
void EntryLine(const AnswerDef& def) { Entry(__LINE__, def.name); }

bool ExtPagedFamily(const AnswerDef& def);

void ShortRows(const Answer& a, uint64_t, uint64_t wanted) {
    // the extended pages count each record by what it needs, the others by their stride
    const uint64_t each = ExtPagedFamily(*a.def) ? a.def->row_need : a.head.stride;
    // The expected length is rows_at + wanted × each: with records from 17, three order records of
    // 160 bytes expect 17 + 480 = 497.
    LogShortMessage(a.def->name, a.def->msg_id, a.len, static_cast<std::size_t>(a.head.rows_at + wanted * each));
}

// Session table, callback object, missing-session drop, entry line and short-row line; the last
// hook is left null.
constexpr AnswerBusiness kSpot{&Sessions, &GetTraderSpi, &Missing, &EntryLine, &ShortRows, nullptr};

// Classic head: session number, request id, is_last, error, count; records of the answer's
// size from 17.
bool ReadClassicHead(const AnswerDef& def, const char* data, std::size_t len, bool, AnswerHead* h) {
    h->session_no = ScalarAt<uint32_t>(data, len, 0);
    h->request_no = ScalarAt<uint64_t>(data, len, 4);
    h->is_last = ScalarAt<uint8_t>(data, len, 12) != 0;
    // The error is a 16-bit code, widened and given its library text by ErrorOf.
    h->error = ErrorOf(ScalarAt<int16_t>(data, len, 13));
    h->count = ScalarAt<int16_t>(data, len, 15);
    h->rows_at = kRspHeadSize;
    // The stride is the def's record size, so classic records sit back to back.
    h->stride = def.row_need;
    return true;
}

// Extended head: records at 56, each a position index and its body.
bool ReadExtHead(const AnswerDef&, const char* data, std::size_t len, bool, AnswerHead* h) {
    ReadExtendedHead(data, len, h);
    // The fund account at 16 is kept so BasketNextPage can write it back into the next request.
    h->fund_account = ScalarAt<uint64_t>(data, len, 16);
    return true;
}

// The IPO list: the head's error code, and records a fixed distance apart whatever the stride
// field says.
bool ReadIPOHead(const AnswerDef& def, const char* data, std::size_t len, bool order, AnswerHead* h) {
    ReadExtHead(def, data, len, order, h);
    // The IPO list's error is a 32-bit code at 28, overwriting whatever ReadExtendedHead left in
    // error.
    h->error = ErrorOf(ScalarAt<int32_t>(data, len, 28));
    h->stride = kIPOInfoStride;
    return true;
}

constexpr uint32_t U(std::size_t v) { return static_cast<uint32_t>(v); }

// Self-continuing lists: a server that ignores the start position (or never ends) cannot keep
// a query going.
PageContinuation& Continues() {
    // One table serves both self-continuing lists, built on first use with
    // kDefaultContinuePageLimit; a function-local static is initialised once even under concurrent
    // first calls.
    static PageContinuation table(kDefaultContinuePageLimit);
    return table;
}

void Stalled(const Answer& a, const PageContinuation::Step& step, int64_t, int64_t next) {
    // Only the no-progress outcome is logged; any other outcome passes here silently.
    if (step.outcome == PageContinuation::Outcome::kNoProgress)
        spdlog::error("[{}] next page from {} not asked for: the start position does not advance or the "
                      "query has had its pages",
                      a.def->name, next);
}

// The last record of a full page asks for the next page before its call, which is then not the
// last; a page that is not full ends the query. A query that ends before its last record ends
// with one more call without a record, marked last, with the send's code or kErrQueryEndedEarly.
constexpr AnswerPaging kListPaging{&Continues, false, true, nullptr, &Stalled};

// The head's is_last flag ends the query, and Malformed::kNullIfEnds picks how a malformed answer
// is reported.
constexpr AnswerFamily kClassic{&ReadClassicHead, LastRow::kHeadFlag, Malformed::kNullIfEnds, false, 0,
                                RowPosition::kNone, nullptr, false, false, U(kRspHeadSize)};
// single-record answers that always end their query
constexpr AnswerFamily kClassicEach{&ReadClassicHead, LastRow::kEachAnswer, Malformed::kNullIfEnds, false, 0,
                                    RowPosition::kNone, nullptr, false, false, U(kRspHeadSize)};
// the application asks for every further page itself
constexpr AnswerFamily kExtPaged{&ReadExtHead, LastRow::kEachAnswer, Malformed::kNull, true, 4,
                                 RowPosition::kUint32Next, nullptr, false, false, U(kExtRspHeadSize)};
// The basket and IPO lists differ only in their head reader: both end on a page that is not full,
// use RowPosition::kUint32Next, and continue through kListPaging.
constexpr AnswerFamily kBasketList{&ReadExtHead, LastRow::kFullPage, Malformed::kEndedEarly, false, 4,
                                   RowPosition::kUint32Next, &kListPaging, false, false, U(kExtRspHeadSize)};
constexpr AnswerFamily kIPOList{&ReadIPOHead, LastRow::kFullPage, Malformed::kEndedEarly, false, 4,
                                RowPosition::kUint32Next, &kListPaging, false, false, U(kExtRspHeadSize)};

// Declared ahead of ShortRows, which precedes kExtPaged; only defs built with the address of
// kExtPaged match.
bool ExtPagedFamily(const AnswerDef& def) { return def.family == &kExtPaged; }

int SendNextPage(uint64_t session_id, uint32_t msg_id, const char* body, std::size_t length, int request_id) {
    CInnerApiInterface* api = GetInnerApi();
    // Without an inner api no request can go out, and kErrNotConnected is returned as the send's
    // code.
    if (api == nullptr) return kErrNotConnected;
    return api->SendToGatewayServer(session_id, msg_id, body, static_cast<int>(length), request_id);
}

template <typename T>
void Put(char* buf, std::size_t off, T v) {
    // Writes v at off in host byte order.
    wire::store<T>(buf + off, v, wire::host_order());
}

// The basket's next page, from the answer's head and its last record's ETF.
int BasketNextPage(const Answer& a, const char* rec, std::size_t, int64_t start) {
    // The buffer starts zeroed, so every byte not written below stays 0.
    char req[kETFBasketReqSize] = {};
    Put<uint64_t>(req, 0, a.head.session_no);
    Put<uint64_t>(req, 8, a.head.request_no);
    Put<uint64_t>(req, 16, a.head.fund_account);
    // The byte at 24 of the answer is carried into the same place of the request.
    Put<uint8_t>(req, 24, ScalarAt<uint8_t>(a.data, a.len, 24));
    Put<int32_t>(req, 32, kNextPageRecords);
    Put<int32_t>(req, 36, static_cast<int32_t>(start));
    req[40] = '0';
    std::memcpy(req + 48, rec + 4, 8);  // the ETF's ticker and market digit of the last record
    // rec starts with the 4-byte position index, so rec + 12 is body offset 8, the ETF's market
    // digit FillETFBasket decodes.
    req[56] = rec[4 + 8];
    // Sent on the answer's session with its request id, so the next page comes back to the same
    // query.
    const int rc = SendNextPage(a.session_id, kMsgQueryETFBasketReq, req, sizeof req, a.head.request_id());
    if (rc != 0) spdlog::error("QueryETFTickerBasket request send error!");
    return rc;
}

// The IPO list's next page, from the session's record.
int IPONextPage(const Answer& a, const char*, std::size_t, int64_t start) {
    // Unlike the basket, the request is built from the session record, which must be set: the
    // session id goes into the body and the api session id carries the send.
    const tagSessionInfo& session = *a.info;
    char req[kIPOInfoListReqSize] = {};
    Put<uint64_t>(req, 0, session.nSessionID);
    Put<uint64_t>(req, 8, a.head.request_no);
    Put<uint64_t>(req, 16, session.nFundAcc);
    Put<uint8_t>(req, 24, static_cast<uint8_t>(session.nClientID));
    Put<int32_t>(req, 32, kNextPageRecords);
    Put<int32_t>(req, 36, static_cast<int32_t>(start));
    req[40] = '0';
    const int rc = SendNextPage(session.nApiSessionID, kMsgQueryIPOInfoListReq, req, sizeof req, a.head.request_id());
    if (rc != 0) spdlog::error("OnQueryIPOInfoList request send error!");
    return rc;
}

// ---------------------------------------------------------------------------------------
// The answers as rows.

constexpr AnswerDef Classic(uint32_t id, const char* name, std::size_t size, AnswerRecord record,
                             const AnswerFamily* family = &kClassic, bool single = false, bool entry = true) {
    // The two flags are set after the aggregate so the remaining AnswerDef fields keep their
    // default values.
    AnswerDef s{id, name, family, size, record};
    s.single = single;
    s.logs_entry = entry;
    return s;
}
constexpr AnswerDef Extended(uint32_t id, const char* name, const AnswerFamily* family, std::size_t body,
                              AnswerRecord record, const char* last_log, FollowUpFn follow_up = nullptr) {
    // Each record is 4 + body bytes because a position index precedes every body; follow_up is set
    // only for lists that request their pages themselves.
    AnswerDef s{id, name, family, 4 + body, record, follow_up};
    s.last_log = last_log;
    return s;
}

// The asset answer, or yesterday's asset (its handler picks one).
constexpr AnswerDef kYesterdayAssets =
    Classic(kMsgQueryAssetRsp, "OnQueryYesterdayAsset", kAssetRecordSize,
            RecordFor<&Traced<OXAYesterdayAssetInfo, &FillYesterdayAsset>, &TraderSpi::OnQueryYesterdayAsset>());
// A single-record answer that ends its query each time, with no entry line since OnQueryAsset logs
// its own.
constexpr AnswerDef kAssets =
    Classic(kMsgQueryAssetRsp, "OnQueryAsset", kAssetRecordSize,
            RecordFor<&Traced<OXAAssetInfo, &FillAsset>, &TraderSpi::OnQueryAsset>(), &kClassicEach, true, false);



// ---------------------------------------------------------------------------------------
// Answers with handlers of their own: they still find their session by the one rule.

// A negative amount at 33 marks yesterday's asset.
void OnQueryAsset(CTradeDriver&, int frame_id, int32_t, const char* data, int len, int, bool byte_order, int16_t, int16_t,
                  uint32_t node_id) {
    Entry(__LINE__, "OnQueryAsset");
    // The first record starts at kRspHeadSize, and its double at 16, which FillAsset reads as
    // buying power, picks the def: -1.0 selects yesterday's asset, 0 or any positive value
    // today's.
    const bool yesterday = ScalarAt<double>(data, static_cast<std::size_t>(len), kRspHeadSize + 16) < 0;
    // Both defs share the message id; from here the answer runs through the engine like the rows
    // of kAnswers.
    RunAnswer(kSpot, yesterday ? kYesterdayAssets : kAssets,
              Received{frame_id, data, static_cast<std::size_t>(len), byte_order, node_id});
}

// The session of an answer that names its session number at 0 (4 or 8 bytes) and is_last.
bool Open(const AnswerDef& def, AnswerHead& h, int frame_id, uint32_t node_id, const tagSessionInfo** info,
          uint64_t* session_id) {
    // The key is session number, node, frame, fund account, a zero and is_last; session and id
    // come back through info and session_id.
    return FindAnswerSession(kSpot, def, {h.session_no, node_id, frame_id, h.fund_account, 0, h.is_last}, h, info,
                             session_id);
}

void FillPositionPage(const char* rec, std::size_t, OXAPositionInfo& out, const Answer& a) {
    const CodeTrace trace(a.def->name, 0);
    FillPosition(rec, out);
    // the name follows the record when the server sends one
    const std::size_t name_at = kPageRspHeadSize + kPositionRecordSize;
    // An answer of exactly head plus record carries no name and keeps "not_ready"; any other
    // length reads the name from name_at, bounded by a.len.
    if (a.len != name_at) TextAt(out.ticker_name, a.data, a.len, name_at, sizeof(out.ticker_name));
}

// Paged classic head: at most one record at 33, with the page counters.
bool ReadPageHead(const AnswerDef& def, const char* data, std::size_t len, bool, AnswerHead* h) {
    h->session_no = ScalarAt<uint32_t>(data, len, 0);
    h->request_no = ScalarAt<uint64_t>(data, len, 4);
    h->index = ScalarAt<int32_t>(data, len, 12);
    // The page size is widened with its sign, so -1 becomes the largest uint64 value.
    h->page_size = static_cast<uint64_t>(int64_t{ScalarAt<int32_t>(data, len, 16)});
    h->reference = static_cast<int64_t>(ScalarAt<uint64_t>(data, len, 20));
    h->is_last = ScalarAt<uint8_t>(data, len, 28) != 0;
    h->rows_at = kPageRspHeadSize;
    h->stride = def.row_need;
    // Only a nonzero index points record_at at the record after the head; with index 0 record_at
    // keeps its prior value.
    if (h->index != 0) h->record_at = kPageRspHeadSize;
    return true;
}

// The head's is_last flag ends the query, and Malformed::kNull picks how a malformed answer is
// reported.
constexpr AnswerFamily kPagedClassic{&ReadPageHead, LastRow::kHeadFlag, Malformed::kNull, false, 0,
                                     RowPosition::kNone, nullptr, false, true, U(kPageRspHeadSize)};

// The extended head of the two Hong Kong answers, which read past it in their own way.
bool OpenExt(const AnswerDef& def, const char* data, std::size_t len, int frame_id, uint32_t node_id,
             AnswerHead* h, OXAErrorInfo* error, uint64_t* session_id) {
    // The error comes from the 32-bit code at 28, as in the IPO list.
    ReadExtHead(def, data, len, false, h);
    *error = ErrorOf(ScalarAt<int32_t>(data, len, 28));
    const tagSessionInfo* info = nullptr;
    // one answer is the whole query
    h->is_last = true;
    // With no session found the handler returns without a callback; otherwise the query is ended
    // at once, before the records are read.
    if (!Open(def, *h, frame_id, node_id, &info, session_id)) return false;
    EndAnswerQuery(kSpot, *session_id, frame_id);
    return true;
}

// These defs have no family or record: they only give Open its lookup and the missing-session line
// their names.
const AnswerDef kRates{kMsgQueryHKConnectRateRsp, "OnQueryHKConnectIndicativeExchangeRateInfo", nullptr, 0, {}};
const AnswerDef kSpreads{kMsgQueryHKConnectSpreadRsp, "OnQueryHKConnectSpreadTable", nullptr, 0, {}};

void OnQueryHKConnectIndicativeExchangeRateInfo(CTradeDriver&, int frame_id, int32_t, const char* data, int len, int, bool byte_order, int16_t, int16_t,
                                                uint32_t node_id) {
    Entry(__LINE__, "OnQueryHKConnectIndicativeExchangeRateInfo");
    const std::size_t n_len = static_cast<std::size_t>(len);
    AnswerHead h;
    OXAErrorInfo error;
    uint64_t session_id = 0;
    (void)byte_order;
    if (!OpenExt(kRates, data, n_len, frame_id, node_id, &h, &error, &session_id)) return;
    OXAHKConnectIndicativeExchangeRateInfo rate{};
    OXAHKConnectIndicativeExchangeRateInfo* out = nullptr;
    if (error.error_id == 0) {
        // The four doubles at 32, 40, 48 and 56 need 64 bytes, while the binding guarantees only
        // 32.
        if (n_len >= 64) {
            rate.field_0 = ScalarAt<double>(data, n_len, 32);
            rate.field_8 = ScalarAt<double>(data, n_len, 40);
            rate.field_16 = ScalarAt<double>(data, n_len, 48);
            rate.field_24 = ScalarAt<double>(data, n_len, 56);
            out = &rate;
        } else {
            LogShortMessage("OnQueryHKConnectIndicativeExchangeRateInfo", kMsgQueryHKConnectRateRsp, n_len, 64);
        }
    }
    // Called in every case past Open, with a null record when the error is set or the answer is
    // short.
    if (TraderSpi* spi = GetTraderSpi())
        spi->OnQueryHKConnectIndicativeExchangeRateInfo(out, &error, h.request_id(), session_id);
}

// The spread answer: the ticker type of every record from the digit at 32, the count at 33 and
// 24-byte records from 37.
void OnQueryHKConnectSpreadTable(CTradeDriver&, int frame_id, int32_t, const char* data, int len, int, bool byte_order, int16_t, int16_t,
                                 uint32_t node_id) {
    (void)byte_order;
    Entry(__LINE__, "OnQueryHKConnectSpreadTable");
    const std::size_t n_len = static_cast<std::size_t>(len);
    AnswerHead h;
    OXAErrorInfo error;
    uint64_t session_id = 0;
    if (!OpenExt(kSpreads, data, n_len, frame_id, node_id, &h, &error, &session_id)) return;
    const CodeTrace trace("OnQueryHKConnectSpreadTable", 0);
    // Plate '0' and the digit at 32 give one ticker type for every record of the answer.
    const int32_t ticker_type = DecodeTickerType('0', Byte(data, n_len, 32));
    const int32_t count = ScalarAt<int32_t>(data, n_len, 33);
    constexpr std::size_t kFirst = 37;
    TraderSpi* spi = GetTraderSpi();
    // A count of 0 still ends the query with one null callback marked last.
    if (count == 0) {
        if (spi) spi->OnQueryHKConnectSpreadTable(nullptr, &error, h.request_id(), true, session_id);
        return;
    }
    // A negative count asks for no records.
    const uint64_t wanted = count < 0 ? 0 : static_cast<uint64_t>(count);
    // n is how many of the wanted 24-byte records the message holds from 37: count 3 in a 100-byte
    // answer leaves 63 bytes, room for 2.
    const uint64_t n = RecordsThatFit(wanted, n_len, kFirst, kSpreadRecordSize, kSpreadRecordSize);
    if (n < wanted)
        LogShortMessage("OnQueryHKConnectSpreadTable", kMsgQueryHKConnectSpreadRsp, n_len,
                        static_cast<std::size_t>(kFirst + wanted * kSpreadRecordSize));
    // A negative count and a message without one whole record both end with a single null callback
    // marked last.
    if (n == 0) {
        // one answer is the whole query: it still ends once
        if (count < 0) spdlog::error("[OnQueryHKConnectSpreadTable] negative record count {}", count);
        if (spi) spi->OnQueryHKConnectSpreadTable(nullptr, &error, h.request_id(), true, session_id);
        return;
    }
    // Every record shares the answer's error and ticker type, and only the last one that fits is
    // marked last.
    for (uint64_t i = 0; i < n; ++i) {
        const char* rec = data + kFirst + i * kSpreadRecordSize;
        OXAHKConnectSpreadTableInfo out{};
        out.ticker_type = ticker_type;
        // Within each record the doubles sit at 8, 16 and 0.
        out.field_4 = ScalarAt<double>(rec, kSpreadRecordSize, 8);
        out.field_12 = ScalarAt<double>(rec, kSpreadRecordSize, 16);
        out.field_20 = ScalarAt<double>(rec, kSpreadRecordSize, 0);
        if (spi) spi->OnQueryHKConnectSpreadTable(&out, &error, h.request_id(), i + 1 == n, session_id);
    }
}

// The record of a filler run under the answer's name.
template <typename Rec, void (*Fill)(const char*, Rec&), auto Call>
constexpr AnswerRecord TracedRecord() {
    return RecordFor<&Traced<Rec, Fill>, Call>();
}

// The answers run by the engine.
constexpr AnswerDef kAnswers[] = {
    Classic(kMsgQueryOrderRsp, "OnQueryOrder", kOrderRecordSize, RecordFor<&FillOrderRow, &TraderSpi::OnQueryOrder>()),
    Classic(kMsgQueryTradeRsp, "OnQueryTrade", kTradeRecordSize, RecordFor<&FillTradeRow, &TraderSpi::OnQueryTrade>()),
    Classic(kMsgQueryPositionRsp, "OnQueryPosition", kPositionRecordSize,
            TracedRecord<OXAPositionInfo, &FillPosition, &TraderSpi::OnQueryPosition>()),
    Classic(kMsgQueryFundRsp, "OnQueryFund", kFundRecordSize,
            TracedRecord<OXAFundInfo, &FillFund, &TraderSpi::OnQueryFund>(), &kClassicEach, true),
    Classic(kMsgQueryIPOQuotaRsp, "OnQueryIPOQuotaInfo", kIPOQuotaRecordSize,
            TracedRecord<OXAIPOQuotaInfo, &FillIPOQuota, &TraderSpi::OnQueryIPOQuotaInfo>()),
    Classic(kMsgQuerySecurityRsp, "OnQuerySecurityInfo", kSecurityRecordSize,
            TracedRecord<OXASecurityInfo, &FillSecurity, &TraderSpi::OnQuerySecurityInfo>(), &kClassic, true),
    Classic(kMsgQueryFundTransferRsp, "OnQueryFundTransfer", kFundTransferRecordSize,
            RecordFor<&FillTransferRow, &TraderSpi::OnQueryFundTransfer>(), &kClassic, false, false),
    Classic(kMsgQueryIssueRsp, "OnQueryIssueInfoList", kIssueRecordSize,
            TracedRecord<OXAIssueInfo, &FillIssue, &TraderSpi::OnQueryIssueInfoList>()),
    Classic(kMsgQueryETFRsp, "OnQueryETF", kETFRecordSize,
            TracedRecord<OXAETFInfo, &FillETF, &TraderSpi::OnQueryETF>()),
    Classic(kMsgQueryOtherServerFundRsp, "OnQueryOtherServerFund", kOtherServerFundRecordSize,
            TracedRecord<OXAOtherServerFundInfo, &FillOtherServerFund, &TraderSpi::OnQueryOtherServerFund>(), &kClassic,
            false, false),
    Classic(kMsgQueryPositionByPageRsp, "OnQueryPositionByPage", kPositionRecordSize,
            RecordFor<&FillPositionPage, &TraderSpi::OnQueryPositionByPage>(), &kPagedClassic),
    Classic(kMsgQueryOrderByPageRsp, "OnQueryOrderByPage", kOrderRecordSize,
            RecordFor<&FillOrderRow, &TraderSpi::OnQueryOrderByPage>(), &kPagedClassic),
    Classic(kMsgQueryTradeByPageRsp, "OnQueryTradeByPage", kTradeRecordSize,
            RecordFor<&FillTradeRow, &TraderSpi::OnQueryTradeByPage>(), &kPagedClassic),
    Extended(kMsgQueryETFByPageRsp, "OnQueryETFByPage", &kExtPaged, kETFRecordSize,
             TracedRecord<OXAETFInfo, &FillETF, &TraderSpi::OnQueryETFByPage>(), "etf query by page get Last "),
    Extended(kMsgQuerySecurityByPageRsp, "OnQuerySecurityByPage", &kExtPaged, kSecurityRecordSize,
             TracedRecord<OXASecurityInfo, &FillSecurity, &TraderSpi::OnQuerySecurityByPage>(),
             "security query by page get Last "),
    Extended(kMsgQueryETFBasketRsp, "OnQueryETFBasket", &kBasketList, kETFBasketBodySize,
             TracedRecord<OXAETFBasketInfo, &FillETFBasket, &TraderSpi::OnQueryETFBasket>(), nullptr, &BasketNextPage),
    Extended(kMsgQueryIPOInfoListRsp, "OnQueryIPOInfoList", &kIPOList, kIPOInfoBodySize,
             TracedRecord<OXAIPOInfo, &FillIPOInfo, &TraderSpi::OnQueryIPOInfoList>(), nullptr, &IPONextPage),
};

// Each length is what the handler reads before any check of its own: the classic head, the
// extended head through the error at 28..31, and the spread head through the count at 33..36.
constexpr HandlerBinding kOwnHandlers[] = {
    {kMsgQueryAssetRsp, &OnQueryAsset, U(kRspHeadSize)},
    {kMsgQueryHKConnectRateRsp, &OnQueryHKConnectIndicativeExchangeRateInfo, 32},
    {kMsgQueryHKConnectSpreadRsp, &OnQueryHKConnectSpreadTable, 37},
};

// Built at compile time from kAnswers run through kSpot, together with kOwnHandlers.
constexpr auto kAnswerHandlers = AnswerBindings<CTradeDriver, kSpot, kAnswers>(kOwnHandlers);

}  // namespace

// The limit applies to the basket and IPO lists alike, since both share the one table.
void SetContinuePageLimit(uint32_t pages) noexcept { Continues().SetPageLimit(pages); }
uint32_t GetContinuePageLimit() noexcept { return Continues().PageLimit(); }

const HandlerBinding* QueryAnswerHandlers(std::size_t* count) noexcept {
    // count may be null when only the table is wanted.
    if (count) *count = kAnswerHandlers.size();
    return kAnswerHandlers.data();
}

}  // namespace SPOT
}  // namespace API
}  // namespace OXA
