/*
 * Builds margin request bodies from one constant table, kLayouts, which has one row per PackOp in
 * enum order. Each row gives the message id, the body length, the send family, the log lines, the
 * record the operation needs, and a head and body field list. The shared REQPACK::Packer walks a
 * row's fields. It asks MarginSources for each field's integer value or source bytes, and writes
 * them at their offsets into a zero-filled body of the row's length. The public functions look up
 * the row, check its needed record and then pack. StampMarginRequest later rewrites the id fields
 * that kTraits names.
 */
#include "core/margin_api/MarginRequestPack.h"

#include <cmath>

#include "api/SessionTables.h"
#include "api_common/RequestPack/Packer.h"

namespace OXA {
namespace API {
namespace MARGIN {

namespace {

using namespace REQPACK;

// Where a field's value comes from.
enum class Src : uint8_t {
    // Sources up to DebtField16 are integers written through V. From OrderRecord on they are byte
    // or text sources, and their field's last argument is a start offset into the record.
    FundAccount,
    FundIndex,
    SessionNo,
    ClientId,
    RequestId,     // the application's request id, sign-extended
    // NewId is one of the sources kTraits lists for StampMarginRequest, so every field built from
    // it is written again once the back-end has the id.
    NewId,
    TargetId,
    ProtocolChar,  // '1' on a TCP session, else '2'
    Amount,
    TransferType,  // the transfer record's int32 at 96
    RepayDebt64,   // the repayment record's int32 at 64
    Credit32,      // the credit request record's int32 at 32
    TickerMarket,
    TransferSerial,
    Credit14,
    PageReqCount32,
    PageReference32,
    DebtReqCount32,
    DebtReference32,
    DebtField16,
    // bytes and texts; the field's arg is the offset into the record
    OrderRecord,
    TransferRecord,
    RepayDebtRecord,
    CreditRecord,
    OrderQuery,
    TradeQuery,
    PageParam,
    TickerParam,
    DebtText,
    PositionTicker,
};


// The byte field copies from the record starting at from. For example, B(30, 54, OrderRecord, 8)
// copies order record bytes 8..61 into body bytes 30..83, through RecordBytes(r.order, 8).
constexpr Field B(uint16_t offset, uint16_t width, Src src, uint8_t from = 0) {
    return REQPACK::Bytes(offset, width, static_cast<uint8_t>(src), from);
}

// CreditReqHead (22 bytes) and CreditReqHeadEx (32 bytes).
constexpr Field kHead[] = {V(0, 8, Src::FundAccount), V(8, 4, Src::FundIndex), V(12, 8, Src::SessionNo),
                           V(20, 2, Src::ClientId)};
constexpr Field kHeadEx[] = {V(0, 8, Src::SessionNo), V(8, 8, Src::RequestId), V(16, 8, Src::FundAccount),
                             V(24, 1, Src::ClientId)};

// The order record goes out as the application wrote it, but for its id, its order_source byte
// (the session's protocol) and its byte 63 (the client id).
constexpr Field kInsertBody[] = {V(22, 8, Src::NewId),        B(30, 54, Src::OrderRecord, 8),
                                 V(84, 1, Src::ProtocolChar), V(85, 1, Src::ClientId),
                                 B(86, 4, Src::OrderRecord, 64)};
// The cancel body runs 22 + 8 + 8 = 38 bytes, which matches the row's length of 38.
constexpr Field kCancelBody[] = {V(22, 8, Src::NewId), V(30, 8, Src::TargetId)};
// 22 + 96 + 4 = 122 bytes, the largest body, which is why kPackMaxLength is 122.
constexpr Field kTransferBody[] = {B(22, 96, Src::TransferRecord), V(118, 4, Src::TransferType)};
constexpr Field kRepayBody[] = {V(22, 8, Src::NewId), V(30, 8, Src::Amount)};
// 22 + 64 + 4 = 90, the length of the specified-debt repayment row.
constexpr Field kRepayDebtBody[] = {B(22, 64, Src::RepayDebtRecord), V(86, 4, Src::RepayDebt64)};
// 22 + 32 + 4 = 58, the credit request row's length.
constexpr Field kCreditBody[] = {B(22, 32, Src::CreditRecord), V(54, 4, Src::Credit32)};

// A body with only the request id ends at 30. Rows with length 31 leave byte 30 zero.
constexpr Field kRequestId[] = {V(22, 8, Src::RequestId)};
// Message 0x260 serves both the by-id and the filtered order query, and the constant byte at 30
// tells them apart: 1 here and 0 in kOrdersBody. The by-id body ends at 39, and bytes 39..70 of
// the 71-byte message stay zero.
constexpr Field kByIdBody[] = {V(22, 8, Src::RequestId), K(30, 1, 1), V(31, 8, Src::TargetId)};
constexpr Field kOrdersBody[] = {V(22, 8, Src::RequestId), K(30, 1, 0), B(39, 32, Src::OrderQuery)};
constexpr Field kTradesBody[] = {V(22, 8, Src::RequestId), K(30, 1, 0), B(39, 32, Src::TradeQuery)};
// The ticker text fills bytes 30..45, ending at the row length of 46. TextFit::Cut shortens a
// longer ticker to fit the field instead of refusing it.
constexpr Field kPositionBody[] = {V(22, 8, Src::RequestId),
                                   REQPACK::Text(30, 16, static_cast<uint8_t>(Src::PositionTicker),
                                                 REQPACK::TextFit::Cut)};
// 22 + 8 + 24 = 54, the length of every classic paged query row.
constexpr Field kPageBody[] = {V(22, 8, Src::RequestId), B(30, 24, Src::PageParam)};
// 22 + 8 + 16 + 4 = 50. The ticker's 16 bytes are copied as they are, and the market follows at
// 46.
constexpr Field kTickerBody[] = {V(22, 8, Src::RequestId), B(30, 16, Src::TickerParam), V(46, 4, Src::TickerMarket)};
constexpr Field kTransferQueryBody[] = {V(22, 8, Src::RequestId), V(30, 8, Src::TransferSerial)};
constexpr Field kCredit14Body[] = {V(22, 8, Src::RequestId), V(30, 8, Src::Credit14)};

// The extended bodies start right after the 32-byte extended head, so this one ends at 32 + 16 + 4
// = 52.
constexpr Field kSecurityBody[] = {B(32, 16, Src::TickerParam), V(48, 4, Src::TickerMarket)};
// The count and the reference are narrowed to 4 bytes each, followed by the character '0' at 40.
// SecurityByPage declares 68 bytes against 48 for the other paged rows, so bytes 41..67 go out as
// zero.
constexpr Field kExtPageBody[] = {V(32, 4, Src::PageReqCount32), V(36, 4, Src::PageReference32), K(40, 1, '0')};
// The debt fields end at 68, so bytes 68..83 of the 84-byte message stay zero.
constexpr Field kDebtBody[] = {V(32, 4, Src::DebtReqCount32), V(36, 4, Src::DebtReference32), K(40, 1, '0'),
                               V(48, 4, Src::DebtField16), B(52, 16, Src::DebtText)};

// The record an operation cannot go without.
template <auto Member>
constexpr REQPACK::NeedFn<PackRequest> Needs = REQPACK::Given<Member>;

// A Layout holds the engine's row head (the PackInfo and the need check), followed by the two
// field lists that BodyOf joins into one body.
struct Layout : REQPACK::RowHead<PackInfo, PackRequest> {
    FieldList head;
    FieldList body;
};

constexpr PackFamily kOrd = PackFamily::Order;
constexpr PackFamily kGat = PackFamily::Gated;
constexpr PackFamily kUng = PackFamily::Ungated;
constexpr PackFamily kExt = PackFamily::Extended;

constexpr const char* kQueryMissing = "{} query_param is nullptr.";
constexpr const char* kExtMissing = "{} query_param is nullptr";

// The macro spells the operation's name from op, so each log line names its row. A null need
// argument means the row reads no record, and HasNeeded has nothing to check.
#define OXA_MARGIN_ROW(op, id, len, family, missing, send_log, need, head, body) \
    Layout { {PackInfo{{PackOp::op, #op, id, len}, family, missing, send_log}, {need, nullptr}}, head, body }

// One row per operation, in the order of PackOp.
constexpr Layout kLayouts[] = {
    OXA_MARGIN_ROW(InsertOrder, 0x226, 90, kOrd, "{} order is nullptr.", "insert order SendToServer Failed",
                   Needs<&PackRequest::order>, List(kHead), List(kInsertBody)),
    OXA_MARGIN_ROW(CancelOrder, 0x227, 38, kOrd, nullptr, "cancel order SendToServer failed", nullptr, List(kHead),
                   List(kCancelBody)),
    OXA_MARGIN_ROW(FundTransfer, 0x230, 122, kOrd, "{} fund_transfer is nullptr.",
                   "fundtransfer request SendToServer error!", Needs<&PackRequest::transfer>, List(kHead),
                   List(kTransferBody)),
    OXA_MARGIN_ROW(CreditCashRepay, 0x232, 38, kOrd, nullptr, "cash repay request SendToServer error!", nullptr,
                   List(kHead), List(kRepayBody)),
    OXA_MARGIN_ROW(CreditCashRepaySpecifiedDebt, 0x234, 90, kOrd, "{} cash_repay_req is nullptr.",
                   "cash repay specified debt request SendToServer error!", Needs<&PackRequest::repay_debt>,
                   List(kHead), List(kRepayDebtBody)),
    OXA_MARGIN_ROW(CreditRequest, 0x31a, 58, kOrd, nullptr, "credit request SendToServer error!",
                   Needs<&PackRequest::credit>, List(kHead), List(kCreditBody)),

    OXA_MARGIN_ROW(QueryOrderByOXAID, 0x260, 71, kGat, nullptr, nullptr, nullptr, List(kHead), List(kByIdBody)),
    OXA_MARGIN_ROW(QueryOrders, 0x260, 71, kGat, kQueryMissing, nullptr, Needs<&PackRequest::order_query>, List(kHead),
                   List(kOrdersBody)),
    OXA_MARGIN_ROW(QueryUnfinishedOrders, 0x310, 30, kGat, nullptr, nullptr, nullptr, List(kHead), List(kRequestId)),
    OXA_MARGIN_ROW(QueryTradesByOXAID, 0x262, 71, kGat, nullptr, nullptr, nullptr, List(kHead), List(kByIdBody)),
    OXA_MARGIN_ROW(QueryTrades, 0x262, 71, kGat, kQueryMissing, nullptr, Needs<&PackRequest::trade_query>, List(kHead),
                   List(kTradesBody)),
    OXA_MARGIN_ROW(QueryPosition, 0x252, 46, kGat, nullptr, nullptr, nullptr, List(kHead), List(kPositionBody)),
    OXA_MARGIN_ROW(QueryAsset, 0x250, 30, kGat, nullptr, nullptr, nullptr, List(kHead), List(kRequestId)),
    OXA_MARGIN_ROW(QueryFund, 0x248, 30, kGat, nullptr, nullptr, nullptr, List(kHead), List(kRequestId)),
    OXA_MARGIN_ROW(QueryCreditInfo1, 0x272, 30, kGat, nullptr, nullptr, nullptr, List(kHead), List(kRequestId)),
    OXA_MARGIN_ROW(QueryCreditInfo2, 0x254, 30, kGat, nullptr, nullptr, nullptr, List(kHead), List(kRequestId)),
    OXA_MARGIN_ROW(QueryCreditInfo3, 0x256, 30, kGat, nullptr, nullptr, nullptr, List(kHead), List(kRequestId)),
    // the parameter is not read
    OXA_MARGIN_ROW(QueryOtherServerFund, 0x332, 30, kGat, nullptr, nullptr, nullptr, List(kHead), List(kRequestId)),

    OXA_MARGIN_ROW(QueryOrdersByPage, 0x274, 54, kUng, kQueryMissing, nullptr, Needs<&PackRequest::page>, List(kHead),
                   List(kPageBody)),
    OXA_MARGIN_ROW(QueryTradesByPage, 0x276, 54, kUng, kQueryMissing, nullptr, Needs<&PackRequest::page>, List(kHead),
                   List(kPageBody)),
    OXA_MARGIN_ROW(QueryPositionByPage, 0x284, 54, kUng, kQueryMissing, nullptr, Needs<&PackRequest::page>, List(kHead),
                   List(kPageBody)),
    OXA_MARGIN_ROW(QueryCreditInfo4, 0x282, 54, kUng, kQueryMissing, nullptr, Needs<&PackRequest::page>, List(kHead),
                   List(kPageBody)),
    OXA_MARGIN_ROW(QueryCreditInfo8, 0x286, 54, kUng, kQueryMissing, nullptr, Needs<&PackRequest::page>, List(kHead),
                   List(kPageBody)),
    // 31 bytes, the last one 0
    OXA_MARGIN_ROW(QueryIPOInfoList, 0x278, 31, kUng, nullptr, nullptr, nullptr, List(kHead), List(kRequestId)),
    OXA_MARGIN_ROW(QueryIPOQuotaInfo, 0x280, 31, kUng, nullptr, nullptr, nullptr, List(kHead), List(kRequestId)),
    OXA_MARGIN_ROW(QueryCreditInfo6, 0x288, 31, kUng, nullptr, nullptr, nullptr, List(kHead), List(kRequestId)),
    OXA_MARGIN_ROW(QueryCreditInfo9, 0x306, 31, kUng, nullptr, nullptr, nullptr, List(kHead), List(kRequestId)),
    OXA_MARGIN_ROW(QueryIssueInfoList, 0x31e, 31, kUng, nullptr, nullptr, nullptr, List(kHead), List(kRequestId)),
    OXA_MARGIN_ROW(QueryCreditInfo5, 0x266, 50, kUng, kQueryMissing, nullptr, Needs<&PackRequest::ticker_query>,
                   List(kHead), List(kTickerBody)),
    OXA_MARGIN_ROW(QueryCreditInfo7, 0x264, 50, kUng, kQueryMissing, nullptr, Needs<&PackRequest::ticker_query>,
                   List(kHead), List(kTickerBody)),
    OXA_MARGIN_ROW(QueryCreditInfo10, 0x304, 50, kUng, kQueryMissing, nullptr, Needs<&PackRequest::ticker_query>,
                   List(kHead), List(kTickerBody)),
    OXA_MARGIN_ROW(QueryCreditInfo11, 0x290, 50, kUng, kQueryMissing, nullptr, Needs<&PackRequest::ticker_query>,
                   List(kHead), List(kTickerBody)),
    OXA_MARGIN_ROW(QueryCreditInfo12, 0x292, 50, kUng, kQueryMissing, nullptr, Needs<&PackRequest::ticker_query>,
                   List(kHead), List(kTickerBody)),
    OXA_MARGIN_ROW(QueryCreditInfo13, 0x308, 50, kUng, kQueryMissing, nullptr, Needs<&PackRequest::ticker_query>,
                   List(kHead), List(kTickerBody)),
    OXA_MARGIN_ROW(QueryFundTransfer, 0x270, 38, kUng, kQueryMissing, nullptr, Needs<&PackRequest::transfer_query>,
                   List(kHead), List(kTransferQueryBody)),
    OXA_MARGIN_ROW(QueryCreditInfo14, 0x31c, 38, kUng, kQueryMissing, nullptr, Needs<&PackRequest::credit14>,
                   List(kHead), List(kCredit14Body)),

    OXA_MARGIN_ROW(QuerySecurityInfo, 0x21024, 52, kExt, kExtMissing, "query security info request send error!",
                   Needs<&PackRequest::ticker_query>, List(kHeadEx), List(kSecurityBody)),
    OXA_MARGIN_ROW(QuerySecurityByPage, 0x21026, 68, kExt, kExtMissing, "query security by page request send error!",
                   Needs<&PackRequest::page>, List(kHeadEx), List(kExtPageBody)),
    OXA_MARGIN_ROW(QueryCreditPledgeStkByPage, 0x21014, 48, kExt, kExtMissing,
                   "QueryCreditPledgeStkByPage request send error!", Needs<&PackRequest::page>, List(kHeadEx),
                   List(kExtPageBody)),
    OXA_MARGIN_ROW(QueryCreditTargetStkByPage, 0x21016, 48, kExt, kExtMissing, nullptr, Needs<&PackRequest::page>,
                   List(kHeadEx), List(kExtPageBody)),
    OXA_MARGIN_ROW(QueryCreditDebtToRepayTodayByPage, 0x21030, 84, kExt, kExtMissing,
                   "QueryCreditDebtToRepayTodayByPage request send error!", Needs<&PackRequest::debt>, List(kHeadEx),
                   List(kDebtBody)),
};

#undef OXA_MARGIN_ROW

// RecordBytes returns the record's bytes from from to its end, so a field never reads past
// sizeof(T). A null record, or a start at or past the end, gives an empty source.
template <typename T>
REQPACK::TextSource RecordBytes(const T* record, uint8_t from) noexcept {
    if (record == nullptr || from >= sizeof(T)) return {nullptr, 0, nullptr};
    return {reinterpret_cast<const char*>(record) + from, sizeof(T) - from, nullptr};
}


// The margin request's sources: the application's records and the session's values. Called
// only for the fields of the operation's row, whose record Has() has checked.
class MarginSources final : public REQPACK::RequestSources<PackRequest, PackSession, Src> {
public:
    using RequestSources::RequestSources;

    // TextOf answers only the byte and text sources, and any other src gets an empty source. The
    // ticker sources point inside the parameter record and carry the full size of its array. The
    // position ticker has no fixed bound, and its field's Cut fit limits how much is taken.
    REQPACK::TextSource TextOf(uint8_t src, uint8_t from) const noexcept override {
        switch (static_cast<Src>(src)) {
            case Src::OrderRecord: return RecordBytes(r.order, from);
            case Src::TransferRecord: return RecordBytes(r.transfer, from);
            case Src::RepayDebtRecord: return RecordBytes(r.repay_debt, from);
            case Src::CreditRecord: return RecordBytes(r.credit, from);
            case Src::OrderQuery: return RecordBytes(r.order_query, from);
            case Src::TradeQuery: return RecordBytes(r.trade_query, from);
            case Src::PageParam: return RecordBytes(r.page, from);
            case Src::TickerParam: return {r.ticker_query ? r.ticker_query->ticker : nullptr,
                                           sizeof(TickerQueryParam::ticker), nullptr};
            case Src::DebtText: return {r.debt ? r.debt->field_20 : nullptr, sizeof(DebtToRepayQueryParam::field_20),
                                        nullptr};
            case Src::PositionTicker: return {r.ticker, REQPACK::kUnbounded, "ticker == nullptr"};
            default: return {nullptr, 0, nullptr};
        }
    }

    // ValueOf dereferences records without checking for null. That relies on HasNeeded having
    // passed for the operation's row before any field is read. The 32-bit members are cast to
    // uint32_t, so a negative value keeps only its low 4 bytes, which is all a 4-byte field takes.
    uint64_t ValueOf(uint8_t src, uint8_t) const noexcept override {
        switch (static_cast<Src>(src)) {
            case Src::ClientId: return s.client_id;
            case Src::TargetId: return r.target_id;
            // A protocol_type of 1 gives '1', and any other value gives '2'.
            case Src::ProtocolChar: return static_cast<uint8_t>(s.protocol_type == 1 ? '1' : '2');
            case Src::Amount: return Bits(r.amount);
            case Src::TransferType: return static_cast<uint32_t>(r.transfer->transfer_type);
            case Src::RepayDebt64: return static_cast<uint32_t>(r.repay_debt->field_64);
            case Src::Credit32: return static_cast<uint32_t>(r.credit->field_32);
            case Src::TickerMarket: return static_cast<uint32_t>(r.ticker_query->market);
            case Src::TransferSerial: return r.transfer_query->serial_id;
            case Src::Credit14: return *r.credit14;
            case Src::PageReqCount32: return static_cast<uint32_t>(r.page->req_count);
            case Src::PageReference32: return static_cast<uint32_t>(r.page->reference);
            case Src::DebtReqCount32: return static_cast<uint32_t>(r.debt->req_count);
            case Src::DebtReference32: return static_cast<uint32_t>(r.debt->reference);
            case Src::DebtField16: return static_cast<uint32_t>(r.debt->field_16);
            // FundAccount, FundIndex, SessionNo, RequestId and NewId have no case here, so they
            // fall through to the shared CommonValue.
            default: return CommonValue(src);
        }
    }
};

// The row's length sets the body size, and its head and body lists are written in that order. The
// third list slot is left empty.
constexpr REQPACK::Body BodyOf(const Layout& l) {
    return REQPACK::Body{static_cast<uint16_t>(l.info.length), {l.head, l.body, kNoFields}};
}

// A refusal carries only its status, and every other member of the result keeps its default.
PackResult Refused(PackStatus status) noexcept {
    PackResult r;
    r.status = status;
    return r;
}

// Silent: the back-end logs a refusal itself, naming the operation (missing_log). The id
// fields are the id itself and the records that go out whole, whose id slot the back-end
// fills once it has the id.
constexpr REQPACK::PackerTraits<Layout, PackResult> kTraits{
    kPackMaxLength,
    REQPACK::SourceBits(Src::NewId, Src::TransferRecord, Src::RepayDebtRecord, Src::CreditRecord),
    BodyOf,
    Refused,
    nullptr,
    "PackMarginRequest"};
using Packer = REQPACK::Packer<kLayouts, kTraits, MarginSources>;

}  // namespace

const PackInfo* PackInfoOf(PackOp op) noexcept { return Packer::InfoOf(op); }

// The session values come from the session info, and the API's one-byte client id is widened to
// the two-byte member.
PackSession MakePackSession(const tagSessionInfo& info, uint8_t client_id) noexcept {
    PackSession s;
    s.ReadFrom(info);
    s.client_id = client_id;
    return s;
}

// An operation outside the table counts as having no required record.
bool HasRequiredRecord(const PackRequest& req) noexcept {
    const Layout* l = Packer::RowOf(req.op);
    return l != nullptr && l->HasNeeded(req);
}

// The checks run in order: an unknown op, then a missing record, then whatever Write reports, such
// as BufferTooSmall. None of these refusals touches buf.
PackResult PackMarginRequest(const PackRequest& req, const PackSession& session, void* buf,
                             std::size_t cap) noexcept {
    const Layout* l = Packer::RowOf(req.op);
    if (l == nullptr) return Refused(PackStatus::UnknownOperation);
    if (!l->HasNeeded(req)) return Refused(PackStatus::RecordMissing);
    return Packer::Write(*l, req, session, buf, cap);
}

// Stamping skips the row and record checks, so it is meant only for a body that PackMarginRequest
// has already packed successfully for the same request.
PackResult StampMarginRequest(const PackRequest& req, const PackSession& session, void* buf,
                              std::size_t cap) noexcept {
    return Packer::Stamp(req, session, buf, cap);
}

bool RepayAmountValid(double amount) noexcept {
    if (!std::isfinite(amount) || amount <= 0 || amount > kMaxRepayAmount) return false;
    // For example, 2.01 gives cents of about 200.99999999999997, which rounds to 201. The gap of
    // about 3e-14 is under the slack of 1e-9, so 2.01 is valid. 2.015 gives 201.5, which rounds to
    // 202, and the gap of 0.5 rejects it.
    const double cents = amount * 100.0;
    const double whole = std::nearbyint(cents);
    // Amounts below half a cent, such as 0.004, round to 0 cents and are rejected here, even
    // though they passed the positive check.
    if (whole < 1.0) return false;
    // what a decimal amount of whole cents can be off by in its double and in the product:
    // a few units in the last place, never a tenth of a cent
    const double slack = whole * 4e-16 > 1e-9 ? whole * 4e-16 : 1e-9;
    // The slack is 1e-9 up to 2.5e6 cents (25000.00) and then grows with the amount. At
    // kMaxRepayAmount, 1e15 cents gives a slack of 0.4, still below the 0.5 that a half-cent
    // amount would need.
    return std::fabs(cents - whole) <= slack;
}

}  // namespace MARGIN
}  // namespace API
}  // namespace OXA
