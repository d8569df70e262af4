/*
 * Packs each option request into its wire body from one table, kLayouts, that gives every PackOp
 * its message id, body length, path, required record and up to three field lists. Each field names
 * a Src tag, and OptSources turns that tag into a value or a bounded text taken from the request
 * record or the session. PackCheckOptRequest refuses unknown operations, missing records and bad
 * leg counts without a buffer. PackCheckedOptRequest writes a request that has already passed,
 * PackOptRequest does both steps, and StampOptRequest writes the new id again afterwards. The
 * Encode functions map public enumeration values to wire characters through the CodePair tables.
 */
#include "core/option_api/OptRequestPack.h"

#include <spdlog/spdlog.h>

#include <cstring>

#include "api/ApiGlobals.h"
#include "api/ErrorCodes.h"
#include "api/SessionTables.h"
#include "api_common/RequestPack/Packer.h"

namespace OXA {
namespace API {
namespace OPT {

namespace {

using namespace REQPACK;


// ---------------------------------------------------------------------------------------
// Conversions

constexpr CodePair kPriceTypeCodes[] = {{1, CodeOf('2', '0')}, {2, CodeOf('1', '3')}, {3, CodeOf('K', '0')},
                                        {4, CodeOf('5', '3')}, {5, CodeOf('1', '4')}, {6, CodeOf('4', '0')},
                                        {7, CodeOf('6', '0')}, {8, CodeOf('2', '4')}};
// Only side 11 has a covered code. Every other side takes the ' ' default that kCoveredTable is
// built with.
constexpr CodePair kCoveredCodes[] = {{11, '1'}};
// Side character by side, for an opening order (position effect 1) and for any other.
constexpr CodePair kSideOpenCodes[] = {{1, '1'}, {2, '2'}, {11, '2'}, {12, 'Z'}, {31, 'B'}, {32, 'C'}};
// For a non-opening order, side 11 gives '1' and side 12 gives 'Y'. So side 12 with position
// effect 1 encodes as 'Z', and with position effect 2 as 'Y'.
constexpr CodePair kSideOtherCodes[] = {{1, '1'}, {2, '2'}, {11, '1'}, {12, 'Y'}, {31, 'B'}, {32, 'C'}};
constexpr CodePair kPositionEffectCodes[] = {{1, 'O'}, {2, 'C'}};
// These are the same pairs as kSideOtherCodes, so a combination order's side encodes like a single
// order that is not opening.
constexpr CodePair kCombSideCodes[] = {{1, '1'}, {2, '2'}, {11, '1'}, {12, 'Y'}, {31, 'B'}, {32, 'C'}};
constexpr CodePair kLegSideCodes[] = {{1, 'L'}, {2, 'S'}, {3, 'C'}};
// The mapping crosses: transfer type 2 gives '2' and transfer type 3 gives '1'.
constexpr CodePair kTransferSideCodes[] = {{2, '2'}, {3, '1'}};

// Each price type maps to a two-character pair built by CodeOf. For example, price type 3 gives
// 'K' then '0', and EncodePriceTypePair returns both characters in a uint16_t.
constexpr CodeTable kPriceTypeTable = Codes("Ord_Type", true, kPriceTypeCodes);
constexpr CodeTable kCoveredTable = Codes("SIDE_TYPE", false, kCoveredCodes, ' ', false);
constexpr CodeTable kSideOpenTable = Codes("SIDE_TYPE", false, kSideOpenCodes);
constexpr CodeTable kSideOtherTable = Codes("SIDE_TYPE", false, kSideOtherCodes);
constexpr CodeTable kPositionEffectTable = Codes("PositionEffectType", false, kPositionEffectCodes);
constexpr CodeTable kCombSideTable = Codes("SIDE_TYPE", false, kCombSideCodes);
// The ' ' argument is the character an unknown leg side gets, as the header lists for
// EncodeLegSide.
constexpr CodeTable kLegSideTable = Codes("LegSideType", false, kLegSideCodes, ' ');
constexpr CodeTable kTransferSideTable = Codes("FundTransferType", false, kTransferSideCodes);

// Narrows Encode's result to one character. line is the caller's __LINE__, so a logged unknown
// value names the conversion that met it and not this helper.
char Char(const CodeTable& table, int32_t value, int line) noexcept {
    return static_cast<char>(REQPACK::Encode(table, value, kPackSource, line));
}

// ---------------------------------------------------------------------------------------
// Wire layouts

// Where a field's value comes from.
enum class Src : uint8_t {
    SessionNo,
    RequestId,      // sign-extended
    FundAccount,
    FundIndex,      // widened to the field
    ProtocolDigit,  // '0' + the session's protocol type
    // kTraits passes this source's bit to the packer, and StampOptRequest rewrites the fields that
    // carry it.
    NewId,
    TargetId,
    TerminalInfo,   // text
    // InsertOrder, LockOrder
    OrderClientId,
    OrderTicker,  // text
    OrderMarket,
    OrderPrice,
    OrderQuantity,
    PriceTypePair,
    CoveredFlag,
    OrderSide,
    PositionEffect,
    // the exercise orders
    ExecClientId,
    ExecQuantity,
    ExecTicker,        // text, bytes 0-15
    ExecSecondTicker,  // text, bytes 16-31
    ExecMarket,
    // CombOrder (arg: the leg)
    CombClientId,
    CombQuantity,
    CombMarket,
    CombSide,
    StrategyId,  // text
    CombNum,     // text
    LegCount,
    LegSide,
    LegCovered,
    LegQuantity,
    LegSecurity,  // text
    // FundTransfer
    Amount,
    TransferSide,
    // queries
    PagePosition,
    PageCount,
    OrderQueryTicker,  // text, split over two fields
    OrderBeginTime,
    OrderEndTime,
    TradeQueryTicker,  // text
    TradeBeginTime,
    TradeEndTime,
    PositionTicker,  // text
    PositionMarket,
    TransferSerial,
    AuctionMarket,
    AuctionTicker,  // text
    CombQueryNum,   // text
    CombQueryFirst,
    CombQuerySecond,
    CombPositionNum,  // text
    CombPositionMarket,
    CombExecMarket,
    CombExecFirst,   // text
    CombExecSecond,  // text
};

// An option text field of n + 1 bytes: the first n characters (from skip on) and a zero byte.
constexpr Field T(uint16_t offset, uint16_t width, Src src, uint8_t skip = 0, uint8_t arg = 0) {
    // width is the whole field, including its zero byte. T(32, 9) for the ticker ends at 41, where
    // the market starts, so at most 8 ticker characters go out and TextFit::Cut drops the rest.
    // skip starts the copy later in the source text, and arg is passed to TextOf, where it selects
    // the leg.
    return REQPACK::Text(offset, width, static_cast<uint8_t>(src), REQPACK::TextFit::Cut, skip, arg);
}

// Order head: session number, fund account, the new id.
constexpr Field kOrderHead[] = {V(0, 8, Src::SessionNo), V(8, 8, Src::FundAccount), V(16, 8, Src::NewId)};
// Query head: session number, the application's request id.
constexpr Field kQueryHead[] = {V(0, 8, Src::SessionNo), V(8, 8, Src::RequestId)};

// Offsets start at 24, right after the order head. The price type pair fills bytes 61 and 62
// through Chars, and T(68, 256) ends at 324, the InsertOrder length in kLayouts.
constexpr Field kInsertBody[] = {
    V(24, 8, Src::OrderClientId),  T(32, 9, Src::OrderTicker),    V(41, 4, Src::OrderMarket),
    V(45, 8, Src::OrderPrice),     V(53, 8, Src::OrderQuantity),  REQPACK::Chars(61, 2, static_cast<uint8_t>(Src::PriceTypePair)),
    V(63, 1, Src::CoveredFlag),    V(64, 1, Src::OrderSide),      V(65, 1, Src::PositionEffect),
    V(66, 1, Src::ProtocolDigit),  K(67, 1, 'P'),                 T(68, 256, Src::TerminalInfo)};

// Byte 52 is never written and keeps the body's zero fill. The terminal text ends at 55 + 256 =
// 311, the LockOrder length.
constexpr Field kLockBody[] = {
    V(24, 8, Src::OrderClientId), V(32, 8, Src::OrderQuantity), T(40, 7, Src::OrderTicker),
    V(47, 1, Src::OrderSide),     V(48, 4, Src::OrderMarket),   V(53, 1, Src::ProtocolDigit),
    K(54, 1, 'P'),                T(55, 256, Src::TerminalInfo)};

// Bytes 24 to 35 and 44 to 51 are left at zero. The cancel names only its target through
// r.target_id, which is why its row needs no record.
constexpr Field kCancelBody[] = {V(36, 8, Src::TargetId), K(52, 1, '0'), V(53, 1, Src::ProtocolDigit),
                                 K(54, 1, 'P'), T(55, 256, Src::TerminalInfo)};

// The ticker source is bounded to the first 16 bytes of r.execute->ticker, and the field then cuts
// it to 8 characters.
constexpr Field kExecuteBody[] = {V(24, 8, Src::ExecClientId), V(32, 8, Src::ExecQuantity), T(40, 9, Src::ExecTicker),
                                  V(49, 4, Src::ExecMarket),   V(53, 1, Src::ProtocolDigit), K(54, 1, 'P'),
                                  T(55, 256, Src::TerminalInfo)};

// Both tickers come from the one ticker array, bytes 0 to 15 and 16 to 31, and each is cut to 8
// characters. The body ends at 64 + 256 = 320.
constexpr Field kCombinedExecuteBody[] = {
    V(24, 8, Src::ExecClientId), V(32, 8, Src::ExecQuantity),  T(40, 9, Src::ExecTicker),
    T(49, 9, Src::ExecSecondTicker), V(58, 4, Src::ExecMarket), V(62, 1, Src::ProtocolDigit),
    K(63, 1, 'P'),               T(64, 256, Src::TerminalInfo)};

// Every leg attribute has four fixed slots, and each slot's arg is the leg index 0 to 3. Legs at
// or past num_legs get 0 or no text through LegPresent. Byte 149 stays zero, and the body ends at
// 152 + 256 = 408, which equals kPackMaxLength.
constexpr Field kCombBody[] = {
    V(24, 8, Src::CombClientId), V(32, 8, Src::CombQuantity), V(40, 4, Src::CombMarket), V(44, 1, Src::CombSide),
    T(45, 9, Src::StrategyId),   T(54, 17, Src::CombNum),     V(71, 2, Src::LegCount),
    V(73, 1, Src::LegSide, 0),   V(74, 1, Src::LegSide, 1),   V(75, 1, Src::LegSide, 2),  V(76, 1, Src::LegSide, 3),
    V(77, 1, Src::LegCovered, 0), V(78, 1, Src::LegCovered, 1), V(79, 1, Src::LegCovered, 2), V(80, 1, Src::LegCovered, 3),
    V(81, 8, Src::LegQuantity, 0), V(89, 8, Src::LegQuantity, 1), V(97, 8, Src::LegQuantity, 2),
    V(105, 8, Src::LegQuantity, 3),
    T(113, 9, Src::LegSecurity, 0, 0), T(122, 9, Src::LegSecurity, 0, 1), T(131, 9, Src::LegSecurity, 0, 2),
    T(140, 9, Src::LegSecurity, 0, 3),
    V(150, 1, Src::ProtocolDigit), K(151, 1, 'P'), T(152, 256, Src::TerminalInfo)};

// Names from the transfer's debug dump: session_no, dest_fund_id, serial_id, amt, side.
constexpr Field kTransferBody[] = {V(0, 8, Src::SessionNo), V(8, 8, Src::FundAccount), V(16, 8, Src::NewId),
                                   V(32, 8, Src::Amount), V(40, 1, Src::TransferSide)};

// The account part every fund query carries: fund_acc_id at 25, fund_acc_idx at 41.
// Paged queries: qry_pos, qry_num, qry_flag '0' and the account.
constexpr Field kPagedBody[] = {V(16, 4, Src::PagePosition), V(20, 4, Src::PageCount), K(24, 1, '0'),
                                V(25, 8, Src::FundAccount), V(41, 4, Src::FundIndex)};

// QueryOrderByOXAID, QueryOrders and QueryUnfinishedOrders share message id 0x41d and length 206.
// Only these body fields tell them apart: the target id at 165, the ticker and times, or the
// constant 1 at 198.
constexpr Field kOrderByIdBody[] = {V(25, 8, Src::FundAccount), V(41, 4, Src::FundIndex), V(165, 8, Src::TargetId)};
// The ticker is split in two: its first 8 characters go at 49, and from character 8 on (skip 8) it
// goes at 173.
constexpr Field kOrdersBody[] = {V(25, 8, Src::FundAccount),       V(41, 4, Src::FundIndex),
                                 T(49, 9, Src::OrderQueryTicker),  T(173, 9, Src::OrderQueryTicker, 8),
                                 V(182, 8, Src::OrderBeginTime),   V(190, 8, Src::OrderEndTime)};
constexpr Field kUnfinishedBody[] = {V(25, 8, Src::FundAccount), V(41, 4, Src::FundIndex), K(198, 4, 1)};

// The trade queries share 0x41e and length 202, and the by-id form puts its target at 174.
constexpr Field kTradeByIdBody[] = {V(25, 8, Src::FundAccount), V(41, 4, Src::FundIndex), V(174, 8, Src::TargetId)};
constexpr Field kTradesBody[] = {V(25, 8, Src::FundAccount), V(41, 4, Src::FundIndex), T(49, 9, Src::TradeQueryTicker),
                                 V(182, 8, Src::TradeBeginTime), V(190, 8, Src::TradeEndTime)};

// The market comes from the plain r.market field, not from a record, so this query needs no filter
// record.
constexpr Field kPositionBody[] = {V(25, 8, Src::FundAccount), V(41, 4, Src::FundIndex), T(45, 9, Src::PositionTicker),
                                   V(54, 4, Src::PositionMarket)};

// The account starts at 16, right after the query head. The layout serves both QueryAsset and
// QueryFund, whose length of 28 is 24 + 4.
constexpr Field kAccountBody[] = {V(16, 8, Src::FundAccount), V(24, 4, Src::FundIndex)};

// The serial is 0 when no transfer filter record is given.
constexpr Field kTransferQueryBody[] = {V(25, 8, Src::FundAccount), V(33, 8, Src::TransferSerial)};

constexpr Field kAuctionBody[] = {V(25, 8, Src::FundAccount), V(41, 4, Src::AuctionMarket),
                                  T(45, 9, Src::AuctionTicker)};

// Combination order (79 bytes) and trade (78) queries: account at 25 and 33.
constexpr Field kCombAccount[] = {V(25, 8, Src::FundAccount), V(33, 4, Src::FundIndex)};
// The combination order queries share 0x417 and length 79. The unfinished form sets byte 70 to 1,
// and the by-id form puts its target at 71 to 78.
constexpr Field kCombUnfinishedBody[] = {K(70, 1, 1)};
constexpr Field kCombOrderByIdBody[] = {V(71, 8, Src::TargetId)};
// The combination trade body is one byte shorter (78), so its target starts at 70.
constexpr Field kCombTradeByIdBody[] = {V(70, 8, Src::TargetId)};
// Shared by QueryCombOrders and QueryCombTrades. It ends at byte 70 and fits either length.
constexpr Field kCombFilterBody[] = {T(37, 17, Src::CombQueryNum), V(54, 8, Src::CombQueryFirst),
                                     V(62, 8, Src::CombQuerySecond)};

// The combination number starts at 155 and ends at 172, the body length for this query.
constexpr Field kCombPositionBody[] = {V(25, 8, Src::FundAccount), V(41, 4, Src::FundIndex),
                                       V(45, 4, Src::CombPositionMarket), T(155, 17, Src::CombPositionNum)};

// The second contract code ends at 55, the QueryCombExecPosition length.
constexpr Field kCombExecPositionBody[] = {V(25, 8, Src::FundAccount), V(33, 4, Src::CombExecMarket),
                                           T(37, 9, Src::CombExecFirst), T(46, 9, Src::CombExecSecond)};

// The records an operation cannot go without, beyond the shared ones.
struct Records : REQPACK::Records<PackRequest> {
    // Each Need names the record that must not be null and the text PackCheckOptRequest logs
    // before it refuses with RecordMissing.
    static constexpr Need<PackRequest> kExecute{Given<&PackRequest::execute>, "ExecuteOrderInsertInfo == nullptr !"};
    static constexpr Need<PackRequest> kComb{Given<&PackRequest::comb>, "OptionCombinedOrderInsertInfo == nullptr !"};
};

// parts holds up to three field lists: head, body and an optional tail. The combination queries
// use the third for the part that varies after the shared account.
struct Layout : REQPACK::RowHead<PackInfo, PackRequest> {
    FieldList parts[REQPACK::Body::kParts];
};

// The path picks the speed gate's type through OXA_OPT_PACK_INFO: 0 for orders and 1 for queries.
constexpr PackPath kOrd = PackPath::Order;
constexpr PackPath kQry = PackPath::Query;

// #op puts the operation's name in the row, and log lines such as the leg-count refusal print it.
#define OXA_OPT_PACK_INFO(op, id, len, path) \
    PackInfo { {PackOp::op, #op, id, len}, path, path == PackPath::Order ? 0 : 1 }

// One row per operation, in the order of PackOp.
constexpr Layout kLayouts[] = {
    {{OXA_OPT_PACK_INFO(InsertOrder, 0x402, 324, kOrd), Records::kOrder},
     {List(kOrderHead), List(kInsertBody), kNoFields}},
    {{OXA_OPT_PACK_INFO(LockOrder, 0x404, 311, kOrd), Records::kOrder},
     {List(kOrderHead), List(kLockBody), kNoFields}},
    {{OXA_OPT_PACK_INFO(CancelOrder, 0x403, 311, kOrd), Records::kNone},
     {List(kOrderHead), List(kCancelBody), kNoFields}},
    {{OXA_OPT_PACK_INFO(ExecuteOrder, 0x406, 311, kOrd), Records::kExecute},
     {List(kOrderHead), List(kExecuteBody), kNoFields}},
    {{OXA_OPT_PACK_INFO(CombinedExecuteOrder, 0x407, 320, kOrd), Records::kExecute},
     {List(kOrderHead), List(kCombinedExecuteBody), kNoFields}},
    {{OXA_OPT_PACK_INFO(CombOrder, 0x405, 408, kOrd), Records::kComb},
     {List(kOrderHead), List(kCombBody), kNoFields}},
    {{OXA_OPT_PACK_INFO(FundTransfer, 0x45b, 41, kOrd), Records::kTransfer},
     {List(kTransferBody), kNoFields, kNoFields}},
    {{OXA_OPT_PACK_INFO(QueryOrderByOXAID, 0x41d, 206, kQry), Records::kNone},
     {List(kQueryHead), List(kOrderByIdBody), kNoFields}},
    {{OXA_OPT_PACK_INFO(QueryOrders, 0x41d, 206, kQry), Records::kNone},
     {List(kQueryHead), List(kOrdersBody), kNoFields}},
    {{OXA_OPT_PACK_INFO(QueryUnfinishedOrders, 0x41d, 206, kQry), Records::kNone},
     {List(kQueryHead), List(kUnfinishedBody), kNoFields}},
    {{OXA_OPT_PACK_INFO(QueryOrdersByPage, 0x44d, 206, kQry), Records::kPage},
     {List(kQueryHead), List(kPagedBody), kNoFields}},
    {{OXA_OPT_PACK_INFO(QueryTradesByOXAID, 0x41e, 202, kQry), Records::kNone},
     {List(kQueryHead), List(kTradeByIdBody), kNoFields}},
    {{OXA_OPT_PACK_INFO(QueryTrades, 0x41e, 202, kQry), Records::kNone},
     {List(kQueryHead), List(kTradesBody), kNoFields}},
    {{OXA_OPT_PACK_INFO(QueryTradesByPage, 0x44e, 202, kQry), Records::kPage},
     {List(kQueryHead), List(kPagedBody), kNoFields}},
    {{OXA_OPT_PACK_INFO(QueryPosition, 0x41f, 60, kQry), Records::kNone},
     {List(kQueryHead), List(kPositionBody), kNoFields}},
    {{OXA_OPT_PACK_INFO(QueryPositionByPage, 0x450, 60, kQry), Records::kPage},
     {List(kQueryHead), List(kPagedBody), kNoFields}},
    {{OXA_OPT_PACK_INFO(QueryAsset, 0x40f, 28, kQry), Records::kNone},
     {List(kQueryHead), List(kAccountBody), kNoFields}},
    {{OXA_OPT_PACK_INFO(QueryFund, 0x462, 28, kQry), Records::kNone},
     {List(kQueryHead), List(kAccountBody), kNoFields}},
    {{OXA_OPT_PACK_INFO(QueryFundTransfer, 0x41b, 41, kQry), Records::kNone},
     {List(kQueryHead), List(kTransferQueryBody), kNoFields}},
    {{OXA_OPT_PACK_INFO(QueryOptionAuctionInfo, 0x426, 64, kQry), Records::kNone},
     {List(kQueryHead), List(kAuctionBody), kNoFields}},
    {{OXA_OPT_PACK_INFO(QueryCombUnfinishedOrders, 0x417, 79, kQry), Records::kNone},
     {List(kQueryHead), List(kCombAccount), List(kCombUnfinishedBody)}},
    {{OXA_OPT_PACK_INFO(QueryCombOrderByOXAID, 0x417, 79, kQry), Records::kNone},
     {List(kQueryHead), List(kCombAccount), List(kCombOrderByIdBody)}},
    {{OXA_OPT_PACK_INFO(QueryCombOrders, 0x417, 79, kQry), Records::kNone},
     {List(kQueryHead), List(kCombAccount), List(kCombFilterBody)}},
    {{OXA_OPT_PACK_INFO(QueryCombTradesByOXAID, 0x418, 78, kQry), Records::kNone},
     {List(kQueryHead), List(kCombAccount), List(kCombTradeByIdBody)}},
    {{OXA_OPT_PACK_INFO(QueryCombTrades, 0x418, 78, kQry), Records::kNone},
     {List(kQueryHead), List(kCombAccount), List(kCombFilterBody)}},
    {{OXA_OPT_PACK_INFO(QueryCombPosition, 0x424, 172, kQry), Records::kNone},
     {List(kQueryHead), List(kCombPositionBody), kNoFields}},
    {{OXA_OPT_PACK_INFO(QueryCombStrategyInfo, 0x419, 45, kQry), Records::kNone},
     {List(kQueryHead), kNoFields, kNoFields}},
    {{OXA_OPT_PACK_INFO(QueryCombExecPosition, 0x41a, 55, kQry), Records::kNone},
     {List(kQueryHead), List(kCombExecPositionBody), kNoFields}},
};

#undef OXA_OPT_PACK_INFO

// Casts through uint8_t so a character above 127 widens to 128..255 rather than sign-extending
// into the 64-bit value.
uint64_t Code(char c) noexcept { return static_cast<uint8_t>(c); }

template <std::size_t N>
REQPACK::TextSource TextIn(const char (&field)[N]) noexcept {
    // The bound is the array's own size, so a text with no zero byte is read no further than its
    // field in the record.
    return {field, N, nullptr};
}
// Null and zero length stand for an absent text: a missing filter record or a leg past the count.
constexpr REQPACK::TextSource kNoText{nullptr, 0, nullptr};

// The option request's sources: the request record and the session's values.
class OptSources final : public REQPACK::RequestSources<PackRequest, PackSession, Src> {
public:
    using RequestSources::RequestSources;

    // The order-path records (order, execute, comb) are read without a null test, because
    // PackCheckOptRequest refuses the request through HasNeeded when they are missing. Optional
    // query filters are tested and give kNoText when null. PositionTicker is unbounded and so
    // relies on r.ticker ending in a zero byte.
    REQPACK::TextSource TextOf(uint8_t src, uint8_t arg) const noexcept override {
        switch (static_cast<Src>(src)) {
            case Src::TerminalInfo: return {s.terminal_info, kTerminalInfoTextSize - 1, nullptr};
            case Src::OrderTicker: return TextIn(r.order->ticker);
            case Src::ExecTicker: return {r.execute->ticker, 16, nullptr};
            case Src::ExecSecondTicker: return {r.execute->ticker + 16, 16, nullptr};
            case Src::StrategyId: return TextIn(r.comb->strategy_id);
            case Src::CombNum: return TextIn(r.comb->comb_num);
            case Src::LegSecurity: return LegPresent(arg) ? TextIn(r.comb->legs[arg].leg_security_id) : kNoText;
            case Src::OrderQueryTicker: return r.order_query ? TextIn(r.order_query->ticker) : kNoText;
            case Src::TradeQueryTicker: return r.trade_query ? TextIn(r.trade_query->ticker) : kNoText;
            case Src::PositionTicker: return {r.ticker, REQPACK::kUnbounded, nullptr};
            case Src::AuctionTicker: return r.auction_query ? TextIn(r.auction_query->ticker) : kNoText;
            case Src::CombQueryNum: return r.comb_query ? TextIn(r.comb_query->comb_num) : kNoText;
            case Src::CombPositionNum: return r.comb_position ? TextIn(r.comb_position->comb_num) : kNoText;
            case Src::CombExecFirst: return r.comb_exec ? TextIn(r.comb_exec->cntrt_code_1) : kNoText;
            case Src::CombExecSecond: return r.comb_exec ? TextIn(r.comb_exec->cntrt_code_2) : kNoText;
            default: return kNoText;
        }
    }

    // Values come back as uint64_t for the packer to place in the field's width. Sources not
    // listed here, such as the session number, fall to CommonValue.
    uint64_t ValueOf(uint8_t src, uint8_t arg) const noexcept override {
        switch (static_cast<Src>(src)) {
            // A protocol type of 2, for example, is sent as the character '2'.
            case Src::ProtocolDigit: return static_cast<uint8_t>('0' + s.protocol_type);
            case Src::TargetId: return r.target_id;
            case Src::OrderClientId: return r.order->order_client_id;
            case Src::OrderMarket: return Widen(r.order->market);
            case Src::OrderPrice: return Bits(r.order->price);
            case Src::OrderQuantity: return Widen(r.order->quantity);
            case Src::PriceTypePair: return EncodePriceTypePair(r.order->price_type);
            case Src::CoveredFlag: return Code(EncodeCoveredFlag(r.order->side));
            // The position effect chooses the side table, so the same side can encode to two
            // different characters.
            case Src::OrderSide: return Code(EncodeSide(r.order->side, r.order->position_effect));
            case Src::PositionEffect: return Code(EncodePositionEffect(r.order->position_effect));
            case Src::ExecClientId: return r.execute->order_client_id;
            case Src::ExecQuantity: return Widen(r.execute->quantity);
            case Src::ExecMarket: return Widen(r.execute->market);
            case Src::CombClientId: return r.comb->order_client_id;
            case Src::CombQuantity: return Widen(r.comb->quantity);
            case Src::CombMarket: return Widen(r.comb->market);
            case Src::CombSide: return Code(EncodeCombSide(r.comb->side));
            case Src::LegCount: return Widen(r.comb->num_legs);
            // An absent leg gives 0, not the ' ' an unknown leg side gets, so its slot keeps the
            // zero fill.
            case Src::LegSide: return LegPresent(arg) ? Code(EncodeLegSide(r.comb->legs[arg].leg_side)) : 0;
            case Src::LegCovered: return LegPresent(arg) ? Code(EncodeLegCovered(r.comb->legs[arg].leg_covered)) : 0;
            case Src::LegQuantity: return LegPresent(arg) ? Widen(r.comb->legs[arg].leg_qty) : 0;
            case Src::Amount: return Bits(r.transfer->amount);
            case Src::TransferSide: return Code(EncodeTransferSide(r.transfer->transfer_type));
            // page is read without a test. The by-page rows require it through Records::kPage.
            case Src::PagePosition: return Widen(r.page->reference);
            case Src::PageCount: return Widen(r.page->req_count);
            case Src::OrderBeginTime: return r.order_query ? Widen(r.order_query->begin_time) : 0;
            case Src::OrderEndTime: return r.order_query ? Widen(r.order_query->end_time) : 0;
            case Src::TradeBeginTime: return r.trade_query ? Widen(r.trade_query->begin_time) : 0;
            case Src::TradeEndTime: return r.trade_query ? Widen(r.trade_query->end_time) : 0;
            case Src::PositionMarket: return Widen(r.market);
            case Src::TransferSerial: return r.transfer_query ? r.transfer_query->serial_id : 0;
            case Src::AuctionMarket: return r.auction_query ? Widen(r.auction_query->market) : 0;
            case Src::CombQueryFirst: return r.comb_query ? Widen(r.comb_query->field_18) : 0;
            case Src::CombQuerySecond: return r.comb_query ? Widen(r.comb_query->field_26) : 0;
            case Src::CombPositionMarket: return r.comb_position ? Widen(r.comb_position->market) : 0;
            case Src::CombExecMarket: return r.comb_exec ? Widen(r.comb_exec->market) : 0;
            default: return CommonValue(src);
        }
    }

private:
    // Legs past the order's count carry nothing (the count is checked before packing).
    bool LegPresent(uint8_t leg) const noexcept { return leg < kMaxLegs && leg < r.comb->num_legs; }
};

// Every refusal carries kErrBadParameter, and only status tells the causes apart.
PackResult Refused(PackStatus status) noexcept {
    PackResult r;
    r.status = status;
    r.error_code = kErrBadParameter;
    return r;
}

// The body length is the row's own length from kLayouts, and the three parts are handed over in
// order.
constexpr REQPACK::Body BodyOf(const Layout& l) {
    return REQPACK::Body{static_cast<uint16_t>(l.info.length), {l.parts[0], l.parts[1], l.parts[2]}};
}

// 408 is the largest body any row needs. "option" and "PackOptRequest" are the names the packer's
// messages use.
constexpr REQPACK::PackerTraits<Layout, PackResult> kTraits{
    kPackMaxLength, REQPACK::SourceBits(Src::NewId), BodyOf, Refused, "option", "PackOptRequest"};
using Packer = REQPACK::Packer<kLayouts, kTraits, OptSources>;

}  // namespace

const PackInfo* PackInfoOf(PackOp op) noexcept { return Packer::InfoOf(op); }

// Starts from the session record's values and adds the process-wide terminal information text.
PackSession MakePackSession(const tagSessionInfo& info) noexcept {
    PackSession s;
    s.ReadFrom(info);
    s.terminal_info = _gTerminalInfo;
    return s;
}

// The checks run in this order: known operation, then required records, then leg count. The leg
// count reads req.comb only after HasNeeded has confirmed CombOrder's record is there.
PackResult PackCheckOptRequest(const PackRequest& req) noexcept {
    const Layout* l = Packer::Known(req);
    if (l == nullptr) return Refused(PackStatus::UnknownOperation);
    if (!l->HasNeeded(req)) {
        spdlog::error("{}", l->need.missing_log);
        return Refused(PackStatus::RecordMissing);
    }
    const int32_t legs = req.op == PackOp::CombOrder ? req.comb->num_legs : 0;  // a copy: the record is packed
    // num_legs of 5, or of -1, is refused as TooManyLegs. Operations other than CombOrder use 0
    // and always pass this test.
    if (legs < 0 || legs > kMaxLegs) {
        // the body has room for four legs; a count it cannot carry would name legs not sent
        spdlog::error("[{}] num_legs {} outside 0 to {}, request refused", l->info.name, legs, kMaxLegs);
        return Refused(PackStatus::TooManyLegs);
    }
    return Packer::Packed(*l);
}

PackResult PackOptRequest(const PackRequest& req, const PackSession& session, void* buf, std::size_t cap) noexcept {
    const PackResult result = PackCheckOptRequest(req);
    // A refusal returns before the buffer is touched, so nothing is written.
    if (!result.ok()) return result;
    return PackCheckedOptRequest(req, session, buf, cap);
}

PackResult PackCheckedOptRequest(const PackRequest& req, const PackSession& session, void* buf,
                                 std::size_t cap) noexcept {
    const Layout* l = Packer::RowOf(req.op);
    // An op with no row falls back to PackCheckOptRequest, which refuses it as UnknownOperation
    // instead of writing.
    return l ? Packer::Write(*l, req, session, buf, cap) : PackCheckOptRequest(req);
}

PackResult StampOptRequest(const PackRequest& req, const PackSession& session, void* buf, std::size_t cap) noexcept {
    // Only the fields that carry the NewId source are written again. Every other byte of the
    // packed body stays as it was.
    return Packer::Stamp(req, session, buf, cap);
}

uint16_t EncodePriceTypePair(int32_t price_type) noexcept {
    return REQPACK::Encode(kPriceTypeTable, price_type, kPackSource, __LINE__);
}
char EncodeCoveredFlag(int32_t side) noexcept { return Char(kCoveredTable, side, __LINE__); }
char EncodeSide(int32_t side, int32_t position_effect) noexcept {
    // Position effect 1 selects the opening table, and any other value selects the other table.
    return position_effect == 1 ? Char(kSideOpenTable, side, __LINE__) : Char(kSideOtherTable, side, __LINE__);
}
char EncodePositionEffect(int32_t position_effect) noexcept {
    return Char(kPositionEffectTable, position_effect, __LINE__);
}
char EncodeCombSide(int32_t side) noexcept { return Char(kCombSideTable, side, __LINE__); }
char EncodeLegSide(int32_t leg_side) noexcept { return Char(kLegSideTable, leg_side, __LINE__); }
// No table and no log: any value other than 0 counts as covered.
char EncodeLegCovered(int32_t leg_covered) noexcept { return leg_covered != 0 ? '1' : ' '; }
char EncodeTransferSide(int32_t transfer_type) noexcept { return Char(kTransferSideTable, transfer_type, __LINE__); }

}  // namespace OPT
}  // namespace API
}  // namespace OXA
