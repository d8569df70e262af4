/*
 * Turns a spot request record plus the session's values into one wire message, driven by one row
 * per operation in kLayouts. Each row gives the message id, total length, path, a head and a body
 * field list, and the records and extra check it needs. Every field names a Src, which SpotSources
 * resolves to a number or a text from the request or the session. PackCheckSpotRequest validates a
 * request against its row, and PackSpotRequest validates and then writes it. The Encode functions
 * map public enum values to one wire character through code tables, logging values they do not
 * know.
 */
#include "core/spot_api/SpotRequestPack.h"

#include <spdlog/spdlog.h>

#include <cstdlib>
#include <cstring>

#include "api/ErrorMsg.h"
#include "api/SessionTables.h"
#include "api_common/RequestPack/Packer.h"
#include "core/spot_api/SpotConvert.h"
#include "infra/utility/AnswerWait.h"  // CopyText

namespace OXA {
namespace API {
namespace SPOT {

namespace {

using namespace REQPACK;

// ---------------------------------------------------------------------------------------
// Enumeration encoders


constexpr CodePair kMarketCodes[] = {{1, '1'}, {2, '2'}, {3, '3'}, {4, '4'}, {5, '5'}};
// Each pair maps a public value to its wire character, and the order is not monotone: 1 goes to
// '2' and 4 goes to '1'.
constexpr CodePair kOrdTypeCodes[] = {{1, '2'}, {2, '6'}, {3, '4'}, {4, '1'}, {5, '7'},
                                      {6, '3'}, {7, '5'}, {8, '8'}, {9, '9'}, {10, 'A'}};
// Two public values share each wire character here, 1 and 7 both giving '1' and 2 and 8 both
// giving '2', so the encoding cannot be reversed.
constexpr CodePair kSideCodes[] = {{1, '1'}, {7, '1'}, {2, '2'}, {8, '2'}};
constexpr CodePair kBusinessCodes[] = {{0, '1'}, {1, '3'}, {2, '2'}, {3, '4'}, {6, 'C'}, {14, 'B'}, {16, '5'}};
// Again many to one: 0 and 5 both give '1', and 3 and 6 both give '2'.
constexpr CodePair kTickerTypeCodes[] = {{0, '1'}, {5, '1'}, {2, '3'}, {3, '2'}, {6, '2'}, {4, '4'}};
constexpr CodePair kTransferCodes[] = {{0, '2'}, {1, '1'}, {2, '6'}, {3, '5'}};
constexpr CodePair kOrderStatusCodes[] = {{0, '0'}, {1, '5'}, {2, '3'}, {3, '4'}, {4, '2'}, {5, '6'}, {6, '7'}};
constexpr CodePair kExchangeCodes[] = {{1, '2'}, {2, '1'}, {3, '3'}};

constexpr CodeTable kMarketTable = Codes("MARKET_TYPE", false, kMarketCodes);
constexpr CodeTable kOrdTypeTable = Codes("Ord_Type", false, kOrdTypeCodes);
constexpr CodeTable kSideTable = Codes("SIDE_TYPE", true, kSideCodes);
constexpr CodeTable kBusinessTable = Codes("BusinessType", true, kBusinessCodes);
constexpr CodeTable kTickerTypeTable = Codes("TICKER_TYPE", true, kTickerTypeCodes);
constexpr CodeTable kTransferTable = Codes("FundTransferType", false, kTransferCodes);
constexpr CodeTable kOrderStatusTable = Codes("OrderStatusType", false, kOrderStatusCodes);
constexpr CodeTable kExchangeTable = Codes("ExchangeType", false, kExchangeCodes);

// The caller's __LINE__ travels into the log, so an unknown-value message points at the Encode
// function that was called. The code Find returns is cast to char even when the value was not
// found.
char EncodeWith(const CodeTable& table, int32_t value, int line) noexcept {
    const REQPACK::Lookup found = REQPACK::Find(table, value);
    if (!found.known) LogUnknownCode(kPackSource, line, table.name, found.read);  // names the operation and the order id
    return static_cast<char>(found.code);
}

// ---------------------------------------------------------------------------------------
// Wire layouts

// Where a field's value comes from.
enum class Src : uint8_t {
    SessionNo,        // server session number (cut to the field's width)
    RequestId,        // the application's request id, sign-extended
    FundAccount,
    FundIndex,
    ClientId,         // the id generator's client id
    SessionClientId,  // the session record's client id
    ProtocolDigit,    // '0' + the session's protocol type
    NewId,            // the new order, cancel or serial id
    NewIdSeq,         // its low 32 bits
    TargetSeq,        // low 32 bits of the order named by a cancel or a by-id query
    TargetClientId,   // its bits 39-32
    Quantity,
    Price,
    OrderSource,
    OrderClientId,
    // Read from the order's field_65 and written at body offset 52 of the insert message.
    InsertByte65,
    InsertMarket,
    InsertSide,
    InsertPriceType,
    InsertBusinessType,
    Amount,
    TransferType,
    TimeOfDay,
    NodeId,
    PositionMarket,
    EtfMarket,
    SecurityMarket,
    PageReqCount,
    PageReference,
    PageReserved,
    // Both transfer-query sources read 0 as the serial when the transfer query record is absent.
    TransferQuerySeq,
    // A zero serial gives the widened -1; otherwise bits 39-32 of the serial.
    TransferQueryClientId,
    SpreadTickerType,
    // texts
    InsertTicker,
    // The text sources from here on are resolved by TextOf, never by ValueOf.
    OrderQueryTicker,
    TradeQueryTicker,
    PositionTicker,
    EtfTicker,
    SecurityTicker,
};


// Spot refuses a text longer than its field: a cut ticker can name another security.
constexpr Field T(uint16_t offset, uint16_t width, Src src) {
    // The Src is stored as its uint8_t value, and TextOf and ValueOf switch back on that value.
    return REQPACK::Text(offset, width, static_cast<uint8_t>(src), REQPACK::TextFit::Refuse);
}

// The account log also serves as the missing-record log of kOtherFund, so a null other_fund_query
// logs the account check message.
constexpr const char* kOtherFundAccountLog = "[Query Other Server Fund] Query Param Fund Account Check Error.";
constexpr const char* kOtherFundTypeLog = "[Query Other Server Fund] Query Param Query Type Check Error.";

// The records an operation cannot go without, beyond the shared ones.
struct Records : REQPACK::Records<PackRequest> {
    // Each Need pairs a test that the named pointer member is set with the log Validate prints
    // when it is not.
    static constexpr Need<PackRequest> kEtf{Given<&PackRequest::etf_query>, "etf query param == nullptr !"};
    static constexpr Need<PackRequest> kTicker{Given<&PackRequest::ticker_query>, "ticker query param == nullptr !"};
    static constexpr Need<PackRequest> kOtherFund{Given<&PackRequest::other_fund_query>, kOtherFundAccountLog};
    static constexpr Need<PackRequest> kSpread{Given<&PackRequest::spread_query>, "spread query param == nullptr !"};
};

// A check of the record's content beyond its texts.
enum class Check : uint8_t { None, TickerNotEmpty, OtherServerFund };

// check selects the extra step in Validate, and BodyOf lays head and then body into one message of
// info.length bytes.
struct Layout : REQPACK::RowHead<PackInfo, PackRequest> {
    Check check;
    FieldList head;
    FieldList body;
};

// The classic head, whole (24 bytes) or its first 12 or 20 bytes.
constexpr Field kHead[] = {
    V(0, 4, Src::SessionNo), V(4, 8, Src::RequestId), V(12, 8, Src::FundAccount), V(20, 4, Src::FundIndex)};
// Prefixes of kHead: four fields span bytes 0-24, three span 0-20 (4+8+8), and two span 0-12.
constexpr FieldList kHead24{kHead, 4};
constexpr FieldList kHead20{kHead, 3};
constexpr FieldList kHead12{kHead, 2};

// The extended head (32 bytes), with the generator's or the session record's client id.
constexpr Field kExtHead[] = {
    V(0, 8, Src::SessionNo), V(8, 8, Src::RequestId), V(16, 8, Src::FundAccount), V(24, 1, Src::ClientId)};
// Differs from kExtHead only at offset 24, which takes the session record's client id instead of
// the generator's.
constexpr Field kExtHeadOfSession[] = {V(0, 8, Src::SessionNo),
                                       V(8, 8, Src::RequestId),
                                       V(16, 8, Src::FundAccount),
                                       V(24, 1, Src::SessionClientId)};

// Ends at 64+1 = 65 bytes, the InsertOrder row's length. The ticker at 37 is a refused-if-too-long
// text of 8 bytes.
constexpr Field kInsertBody[] = {
    V(0, 4, Src::SessionNo),      V(4, 8, Src::FundAccount),   V(12, 8, Src::Quantity),
    V(20, 8, Src::Price),         V(28, 4, Src::FundIndex),    V(32, 1, Src::OrderSource),
    V(33, 4, Src::NewIdSeq),      T(37, 8, Src::InsertTicker), V(45, 4, Src::OrderClientId),
    V(49, 1, Src::ClientId),      V(52, 1, Src::InsertByte65), V(53, 8, Src::NewId),
    V(61, 1, Src::InsertMarket),  V(62, 1, Src::InsertSide),   V(63, 1, Src::InsertPriceType),
    V(64, 1, Src::InsertBusinessType)};

// The protocol digit is written twice, at 16 and 21. The target id is split into client id bits at
// 22 and its low 32 bits at 26. NewId at 59 ends the 67-byte message.
constexpr Field kCancelBody[] = {
    V(0, 4, Src::SessionNo),      V(4, 8, Src::FundAccount),    V(12, 4, Src::FundIndex),
    V(16, 1, Src::ProtocolDigit), V(17, 4, Src::NewIdSeq),      V(21, 1, Src::ProtocolDigit),
    V(22, 4, Src::TargetClientId), V(26, 4, Src::TargetSeq),    K(50, 1, '1'),
    V(55, 1, Src::ClientId),      V(59, 8, Src::NewId)};

// The push of a transfer's result comes back in this layout.
constexpr Field kTransferBody[] = {
    V(0, 8, Src::NewIdSeq),     K(8, 1, '0'),       V(41, 8, Src::FundAccount),
    V(49, 8, Src::Amount),      V(57, 4, Src::FundIndex),    K(61, 1, '0'),
    V(65, 1, Src::TransferType), V(70, 4, Src::TimeOfDay),   V(74, 4, Src::SessionNo),
    V(78, 4, Src::NodeId),      V(82, 1, Src::ClientId),     V(87, 1, Src::ClientId),
    V(91, 8, Src::NewId)};

// Order query: 24 sequence (0 all), 36 ticker (empty all), 46 scope, 47 client id (-1 all).
constexpr Field kOrderByIdBody[] = {
    V(24, 4, Src::TargetSeq), K(46, 1, '2'), V(47, 4, Src::TargetClientId)};
// All orders: the constant -1 at 47 selects every client id, and an empty ticker selects every
// ticker. The unfinished query differs only in scope '0' and carries no ticker.
constexpr Field kOrdersBody[] = {T(36, 8, Src::OrderQueryTicker), K(46, 1, '2'), K(47, 4, -1)};
constexpr Field kUnfinishedBody[] = {K(46, 1, '0'), K(47, 4, -1)};

// Trade query: 24 sequence, 36 ticker, 46 client id.
constexpr Field kTradeByIdBody[] = {V(24, 4, Src::TargetSeq), V(46, 4, Src::TargetClientId)};
// Both trade bodies end at 46+4 = 50, the length of the 0x11c rows.
constexpr Field kTradesBody[] = {T(36, 8, Src::TradeQueryTicker), K(46, 4, -1)};

// The classic paged request, head included.
constexpr Field kPagedBody[] = {V(0, 4, Src::SessionNo),     V(4, 8, Src::RequestId),
                                V(12, 8, Src::PageReqCount), V(20, 8, Src::PageReference),
                                V(28, 8, Src::PageReserved), V(36, 8, Src::FundAccount)};

// The scope byte at 33 ends the 34-byte position request, and the market is encoded through
// kMarketTable.
constexpr Field kPositionBody[] = {V(0, 4, Src::SessionNo),       V(4, 8, Src::RequestId),
                                   V(12, 8, Src::FundAccount),    V(20, 1, Src::PositionMarket),
                                   T(21, 8, Src::PositionTicker), V(29, 4, Src::FundIndex),
                                   K(33, 1, '2')};

// Asset and yesterday asset share id 0x1a5 and length 29; only byte 28 ('2' against '1') tells
// them apart.
constexpr Field kAssetBody[] = {K(28, 1, '2')};
constexpr Field kYesterdayAssetBody[] = {K(28, 1, '1')};
// Used by QueryFund and QueryOtherServerFund, whose 24-byte head plus this byte give 25.
constexpr Field kScopeAllAt24[] = {K(24, 1, '2')};
// The serial's client id bits sit at 33 and end the 37-byte request.
constexpr Field kTransferQueryBody[] = {V(24, 4, Src::TransferQuerySeq), V(33, 4, Src::TransferQueryClientId)};
constexpr Field kEtfBaseBody[] = {T(12, 8, Src::EtfTicker), V(20, 1, Src::EtfMarket)};
// The record count 200 and the ETF market ending at 57 match kNextPageRecords and
// kETFBasketReqSize in SpotQueryAnswers.h.
constexpr Field kEtfBasketBody[] = {
    K(32, 4, 200), K(40, 1, '0'), T(48, 8, Src::EtfTicker), V(56, 1, Src::EtfMarket)};
// Used for the IPO list's first page; its 48-byte length matches kIPOInfoListReqSize.
constexpr Field kFirstPageBody[] = {K(32, 4, 200), K(40, 1, '0')};
constexpr Field kSecurityBody[] = {T(12, 8, Src::SecurityTicker), V(20, 1, Src::SecurityMarket)};
// The page record's count and reference are cut here to 4 bytes each, where kPagedBody gives them
// 8.
constexpr Field kExtPagedBody[] = {
    V(32, 4, Src::PageReqCount), V(36, 4, Src::PageReference), K(40, 1, '0')};
constexpr Field kSpreadBody[] = {V(32, 1, Src::SpreadTickerType)};

// A row's path also sets the 0 (Order) or 1 (Query) that OXA_PACK_INFO stores in PackInfo.
constexpr PackPath kOrd = PackPath::Order;
constexpr PackPath kQry = PackPath::Query;

// Builds a row's PackInfo, taking its name from the operation token itself. Several rows share one
// wire id: 0x11b serves three order queries, 0x11c two trade queries and 0x1a5 both asset queries,
// and their bodies alone tell them apart.
#define OXA_PACK_INFO(op, id, len, path, stem) \
    PackInfo { {PackOp::op, #op, id, len}, path, path == PackPath::Order ? 0 : 1, stem }

// One row per operation, in the order of PackOp.
constexpr Layout kLayouts[] = {
    {{OXA_PACK_INFO(InsertOrder, 0x111, 65, kOrd, nullptr), Records::kOrder}, Check::None,
     kNoFields, List(kInsertBody)},
    {{OXA_PACK_INFO(CancelOrder, 0x112, 67, kOrd, nullptr), Records::kNone}, Check::None, kNoFields,
     List(kCancelBody)},
    {{OXA_PACK_INFO(FundTransfer, 0x113, 99, kOrd, nullptr), Records::kTransfer}, Check::None,
     kNoFields, List(kTransferBody)},
    {{OXA_PACK_INFO(QueryOrderByOXAID, 0x11b, 51, kQry, "QueryOrderByOXAID"), Records::kNone}, Check::None, kHead24,
     List(kOrderByIdBody)},
    {{OXA_PACK_INFO(QueryOrders, 0x11b, 51, kQry, "query_order"), Records::kNone}, Check::None, kHead24,
     List(kOrdersBody)},
    {{OXA_PACK_INFO(QueryUnfinishedOrders, 0x11b, 51, kQry, "QueryUnfinishedOrders"), Records::kNone}, Check::None,
     kHead24, List(kUnfinishedBody)},
    {{OXA_PACK_INFO(QueryOrdersByPage, 0x1a9, 44, kQry, "query_order_by_page"), Records::kPage}, Check::None,
     kNoFields, List(kPagedBody)},
    {{OXA_PACK_INFO(QueryTradesByOXAID, 0x11c, 50, kQry, "query_match_info"), Records::kNone}, Check::None, kHead24,
     List(kTradeByIdBody)},
    {{OXA_PACK_INFO(QueryTrades, 0x11c, 50, kQry, "query_match_info"), Records::kNone}, Check::None, kHead24,
     List(kTradesBody)},
    {{OXA_PACK_INFO(QueryTradesByPage, 0x1aa, 44, kQry, "query_match_by_page"), Records::kPage}, Check::None,
     kNoFields, List(kPagedBody)},
    {{OXA_PACK_INFO(QueryPosition, 0x114, 34, kQry, "query_position"), Records::kNone}, Check::None, kNoFields,
     List(kPositionBody)},
    {{OXA_PACK_INFO(QueryPositionByPage, 0x1a8, 44, kQry, "query_position_by_page"), Records::kPage},
     Check::None, kNoFields, List(kPagedBody)},
    {{OXA_PACK_INFO(QueryAsset, 0x1a5, 29, kQry, "query_asset"), Records::kNone}, Check::None, kHead24,
     List(kAssetBody)},
    {{OXA_PACK_INFO(QueryFund, 0x115, 25, kQry, "query_fund"), Records::kNone}, Check::None, kHead24,
     List(kScopeAllAt24)},
    {{OXA_PACK_INFO(QueryFundTransfer, 0x11d, 37, kQry, "QueryFundTransfer"), Records::kNone}, Check::None, kHead24,
     List(kTransferQueryBody)},
    {{OXA_PACK_INFO(QueryETFBaseInfo, 0x1b1, 21, kQry, "query_etf_base_info"), Records::kEtf}, Check::None,
     kHead12, List(kEtfBaseBody)},
    {{OXA_PACK_INFO(QueryETFTickerBasket, 0x20026, 57, kQry, "QueryETFTickerBasket"), Records::kEtf},
     Check::None, List(kExtHead), List(kEtfBasketBody)},
    {{OXA_PACK_INFO(QueryIPOInfoList, 0x20030, 48, kQry, "query_issue_security"), Records::kNone}, Check::None,
     List(kExtHeadOfSession), List(kFirstPageBody)},
    {{OXA_PACK_INFO(QueryIPOQuotaInfo, 0x116, 24, kQry, "QueryIPOQuotaInfo"), Records::kNone}, Check::None, kHead24,
     kNoFields},
    {{OXA_PACK_INFO(QueryOtherServerFund, 0x1b2, 25, kQry, nullptr), Records::kOtherFund},
     Check::OtherServerFund, kHead24, List(kScopeAllAt24)},
    {{OXA_PACK_INFO(QueryIssueInfoList, 0x1a7, 20, kQry, "query_issue"), Records::kNone}, Check::None, kHead20,
     kNoFields},
    {{OXA_PACK_INFO(QuerySecurityInfo, 0x118, 21, kQry, "QuerySecurityInfo"), Records::kTicker},
     Check::TickerNotEmpty, kHead12, List(kSecurityBody)},
    {{OXA_PACK_INFO(QueryYesterdayAsset, 0x1a5, 29, kQry, "query_yesterday_asset"), Records::kNone}, Check::None,
     kHead24, List(kYesterdayAssetBody)},
    {{OXA_PACK_INFO(QueryETFByPage, 0x20012, 57, kQry, nullptr), Records::kPage}, Check::None, List(kExtHead),
     List(kExtPagedBody)},
    {{OXA_PACK_INFO(QuerySecurityByPage, 0x20014, 57, kQry, nullptr), Records::kPage}, Check::None,
     List(kExtHead), List(kExtPagedBody)},
    {{OXA_PACK_INFO(QueryHKConnectIndicativeExchangeRateInfo, 0x20024, 32, kQry,
                    "query_hk_connect_indicative_exchange_rate_info"),
      Records::kNone},
     Check::None, List(kExtHeadOfSession), kNoFields},
    {{OXA_PACK_INFO(QueryHKConnectSpreadTable, 0x20028, 33, kQry, "query_hk_connect_spread_table"), Records::kSpread},
     Check::None, List(kExtHeadOfSession), List(kSpreadBody)},
};

#undef OXA_PACK_INFO


// The spot request's sources: the request record and the session's values.
class SpotSources final : public REQPACK::RequestSources<PackRequest, PackSession, Src> {
public:
    using RequestSources::RequestSources;

    // Each answer gives the text pointer, the largest length its source array can hold, and the
    // log used for a null pointer. The second argument is ignored.
    REQPACK::TextSource TextOf(uint8_t src, uint8_t) const noexcept override {
        switch (static_cast<Src>(src)) {
            case Src::InsertTicker:
                return {r.order ? r.order->ticker : nullptr, sizeof(OrderInsertInfo::ticker), nullptr};
            case Src::OrderQueryTicker:
                return {r.order_query ? r.order_query->ticker : nullptr, sizeof(OrderQueryParam::ticker),
                        "query_param->ticker == nullptr"};
            case Src::TradeQueryTicker:
                return {r.trade_query ? r.trade_query->ticker : nullptr, sizeof(TradeQueryParam::ticker),
                        "query_param->ticker == nullptr"};
            case Src::PositionTicker:
                // r.ticker is a plain pointer with no array size, so the length is unbounded here;
                // the field's own width of 8 still limits it in CheckTexts.
                return {r.ticker, REQPACK::kUnbounded, "ticker == nullptr"};
            case Src::EtfTicker:
                return {r.etf_query ? r.etf_query->ticker : nullptr, sizeof(ETFQueryParam::ticker), nullptr};
            case Src::SecurityTicker:
                return {r.ticker_query ? r.ticker_query->ticker : nullptr, sizeof(TickerQueryParam::ticker), nullptr};
            default:
                return {nullptr, 0, nullptr};
        }
    }

    // The order, transfer, ETF, ticker, page and spread sources dereference their record without a
    // test. They rely on the row's Need having found that record present.
    uint64_t ValueOf(uint8_t src, uint8_t) const noexcept override {
        switch (static_cast<Src>(src)) {
            case Src::ClientId: return s.client_id;
            case Src::SessionClientId: return s.session_client_id;
            case Src::ProtocolDigit: return static_cast<uint8_t>('0' + s.protocol_type);
            // A target id of 0x0000001200000034 gives sequence 0x34 and client id 0x12. Bits above
            // 39 are dropped.
            case Src::NewIdSeq: return r.new_id & 0xffffffffu;
            case Src::TargetSeq: return r.target_id & 0xffffffffu;
            case Src::TargetClientId: return (r.target_id >> 32) & 0xff;
            case Src::Quantity: return Widen(r.order->quantity);
            case Src::Price: return Bits(r.order->price);
            case Src::OrderSource: {
                // 'J' and 'L' pass through unchanged; any other source becomes the protocol digit,
                // so protocol_type 2 gives '2'.
                const char source = r.order->order_source;
                if (source == 'J' || source == 'L') return static_cast<uint8_t>(source);
                return static_cast<uint8_t>('0' + s.protocol_type);
            }
            case Src::OrderClientId: return r.order->order_client_id;
            case Src::InsertByte65: return r.order->field_65;
            case Src::InsertMarket: return static_cast<uint8_t>(EncodeMarketType(r.order->market));
            case Src::InsertSide: return static_cast<uint8_t>(EncodeSideType(r.order->side));
            case Src::InsertPriceType: return static_cast<uint8_t>(EncodeOrdType(r.order->price_type));
            case Src::InsertBusinessType: return static_cast<uint8_t>(EncodeBusinessType(r.order->business_type));
            case Src::Amount: return Bits(r.transfer->amount);
            case Src::TransferType: return static_cast<uint8_t>(EncodeFundTransferType(r.transfer->transfer_type));
            case Src::TimeOfDay: return Widen(r.time_hhmmss);
            // Bits 23-16 of the session id: 0x00AB1234 gives 0xAB.
            case Src::NodeId: return (s.session_id >> 16) & 0xff;
            case Src::PositionMarket: return static_cast<uint8_t>(EncodeMarketType(r.market));
            case Src::EtfMarket: return static_cast<uint8_t>(EncodeMarketType(r.etf_query->market));
            case Src::SecurityMarket: return static_cast<uint8_t>(EncodeMarketType(r.ticker_query->market));
            case Src::PageReqCount: return Widen(r.page->req_count);
            case Src::PageReference: return Widen(r.page->reference);
            case Src::PageReserved: return Widen(r.page->reserved);
            case Src::TransferQuerySeq: return r.transfer_query ? (r.transfer_query->serial_id & 0xffffffffu) : 0;
            case Src::TransferQueryClientId: {
                const uint64_t serial = r.transfer_query ? r.transfer_query->serial_id : 0;
                // A serial of 0x0000000500000007 gives client id 5 and, through TransferQuerySeq,
                // sequence 7.
                return serial == 0 ? Widen(-1) : (serial >> 32) & 0xff;
            }
            case Src::SpreadTickerType: return static_cast<uint8_t>(EncodeTickerType(r.spread_query->ticker_type));
            // Sources not listed here, such as SessionNo, RequestId, FundAccount and FundIndex, go
            // to the shared CommonValue.
            default: return CommonValue(src);
        }
    }
};

// A zero code leaves error_text null; only the empty-ticker refusal uses it.
PackResult Refused(PackStatus status, int32_t code) noexcept {
    PackResult r;
    r.status = status;
    r.error_code = code;
    r.error_text = code != 0 ? GetErrorMsg(code) : nullptr;
    return r;
}

PackResult RefusedBadParameter(PackStatus status) noexcept { return Refused(status, kErrBadParameter); }

// The list's third slot is always empty for spot rows.
constexpr REQPACK::Body BodyOf(const Layout& l) {
    return REQPACK::Body{static_cast<uint16_t>(l.info.length), {l.head, l.body, kNoFields}};
}

// The traits give the packer the largest message, the new-id sources as a bit set, the body
// builder, the bad-parameter refusal and the names used in its logs.
constexpr REQPACK::PackerTraits<Layout, PackResult> kTraits{kPackMaxLength,
                                                        REQPACK::SourceBits(Src::NewId, Src::NewIdSeq),
                                                        BodyOf,
                                                        RefusedBadParameter,
                                                        "spot",
                                                        "PackSpotRequest"};
using Packer = REQPACK::Packer<kLayouts, kTraits, SpotSources>;

// The fund account text of QueryOtherServerFund, read as a base-10 number.
uint64_t ParseAccount(const char (&field)[sizeof(OtherServerFundQueryParam::fund_account)]) noexcept {
    // One byte longer than the field, so the copy can end in a terminator even when all of the
    // field's characters are used.
    char text[sizeof(field) + 1];
    CopyText(text, field, sizeof(field));
    // strtoull stops at the first non-digit and returns 0 when none leads: "12ab" reads 12 and
    // "ab" reads 0.
    return std::strtoull(text, nullptr, 10);
}

// Checks run in a fixed order: needed records first, since later steps read through those
// pointers, then the other-server-fund values, then text lengths, then the empty ticker. Only a
// request that passes all of them reaches Packer::Packed.
PackResult Validate(const Layout& l, const PackRequest& r, const PackSession& s) noexcept {
    const char* name = l.info.name;
    if (!l.HasNeeded(r)) {
        spdlog::error("{}", l.need.missing_log);
        // A missing record of QueryOtherServerFund is reported as an account mismatch; every other
        // row reports a missing record with a bad-parameter code.
        const bool other_fund = l.check == Check::OtherServerFund;
        return Refused(other_fund ? PackStatus::AccountMismatch : PackStatus::RecordMissing,
                       other_fund ? kErrQueryAccountMismatch : kErrBadParameter);
    }
    if (l.check == Check::OtherServerFund) {
        if (ParseAccount(r.other_fund_query->fund_account) != s.fund_account) {
            spdlog::error("{}", kOtherFundAccountLog);
            return Refused(PackStatus::AccountMismatch, 6066);
        }
        // Only query_type 1 is served; any other value is refused as not offered.
        if (r.other_fund_query->query_type != 1) {
            spdlog::error("{}", kOtherFundTypeLog);
            return Refused(PackStatus::QueryTypeNotServed, kErrNotOffered);
        }
    }
    // CheckTexts gives the first text longer than its field and the count of characters.
    // QuerySecurityInfo has a single text, so chars is its ticker's length.
    const REQPACK::TextCheck texts = REQPACK::CheckTexts(BodyOf(l), SpotSources(r, s));
    if (texts.too_long != nullptr) {
        spdlog::error("[{}] ticker longer than {} characters, request refused", name, texts.too_long->width);
        return Refused(PackStatus::TickerTooLong, kErrBadParameter);
    }
    if (l.check == Check::TickerNotEmpty && texts.chars == 0) {
        spdlog::error("ticker can not be empty !");
        // Code 0 makes Refused leave error_text null.
        return Refused(PackStatus::TickerEmpty, 0);
    }
    return Packer::Packed(l);
}

}  // namespace

const PackInfo* PackInfoOf(PackOp op) noexcept { return Packer::InfoOf(op); }

// The session record's client id is cut to 8 bits. The generator's id is kept apart, because
// kExtHead and kExtHeadOfSession pick different ones.
PackSession MakePackSession(const tagSessionInfo& info, uint64_t session_id, uint8_t generator_client_id) noexcept {
    PackSession s;
    s.ReadFrom(info);
    s.session_client_id = static_cast<uint8_t>(info.nClientID);
    s.client_id = generator_client_id;
    s.session_id = session_id;
    return s;
}

PackResult PackCheckSpotRequest(const PackRequest& req, const PackSession& session) noexcept {
    // Known returns null for an operation without a row, which is refused as unknown.
    const Layout* l = Packer::Known(req);
    return l ? Validate(*l, req, session) : Refused(PackStatus::UnknownOperation, kErrBadParameter);
}

// Writes only after every check in Validate has passed; a refusal is returned unchanged.
PackResult PackSpotRequest(const PackRequest& req, const PackSession& session, void* buf, std::size_t cap) noexcept {
    const PackResult result = PackCheckSpotRequest(req, session);
    if (!result.ok()) return result;
    return PackCheckedSpotRequest(req, session, buf, cap);
}

// Skips the checks and writes straight from the row. When no row matches op, the result is
// whatever the check gives for the request.
PackResult PackCheckedSpotRequest(const PackRequest& req, const PackSession& session, void* buf,
                                  std::size_t cap) noexcept {
    const Layout* l = Packer::RowOf(req.op);
    return l ? Packer::Write(*l, req, session, buf, cap) : PackCheckSpotRequest(req, session);
}

// The request goes to Packer::Stamp as it is; nothing here checks it first.
PackResult StampSpotRequest(const PackRequest& req, const PackSession& session, void* buf, std::size_t cap) noexcept {
    return Packer::Stamp(req, session, buf, cap);
}

// Each encoder passes its own __LINE__, so a log of an unknown value names which table was asked.
char EncodeMarketType(int32_t value) noexcept { return EncodeWith(kMarketTable, value, __LINE__); }
char EncodeOrdType(int32_t value) noexcept { return EncodeWith(kOrdTypeTable, value, __LINE__); }
char EncodeSideType(int32_t value) noexcept { return EncodeWith(kSideTable, value, __LINE__); }
char EncodeBusinessType(int32_t value) noexcept { return EncodeWith(kBusinessTable, value, __LINE__); }
char EncodeTickerType(int32_t value) noexcept { return EncodeWith(kTickerTypeTable, value, __LINE__); }
char EncodeFundTransferType(int32_t value) noexcept { return EncodeWith(kTransferTable, value, __LINE__); }
char EncodeOrderStatusType(int32_t value) noexcept { return EncodeWith(kOrderStatusTable, value, __LINE__); }
char EncodeExchangeType(int32_t value) noexcept { return EncodeWith(kExchangeTable, value, __LINE__); }

}  // namespace SPOT
}  // namespace API
}  // namespace OXA
