// The option pushes into the public records: order status (0x502), trades (0x510), cancel
// answers (0x506), lock and unlock answers (0x508), exercise answers (0x50c, 0x50e), combination
// orders and trades (0x50a, 0x511) and fund transfers (0x565). Live and replayed pushes take the
// same road. The session of a push is that of the order id it carries; time fields are copied
// as they come. Combination legs are read for at most four legs, and the record's leg count is
// the number of legs filled (0 to 4), so a caller that loops over it stays inside the record.
#include <spdlog/spdlog.h>

#include "api/IdGenerator.h"
#include "core/option_api/OptConvert.h"
#include "api_common/ListRows.h"
#include "core/option_api/OptRecords.h"
#include "core/option_api/OptRequestPack.h"
#include "core/option_api/OptTradeDriver.h"

namespace OXA {
namespace API {
namespace OPT {

namespace {

// Length of the error text as it sits in a push.
constexpr std::size_t kWireErrorText = 64;
// Written into business_type of the records built here; the option type is used for plain orders
// and trades.
constexpr uint8_t kBusinessOption = 10;
constexpr uint8_t kBusinessExecute = 11;
constexpr uint8_t kBusinessLock = 12;
constexpr uint8_t kBusinessCombination = 13;
constexpr uint8_t kBusinessCombinedExecute = 15;
// Values of OrderStatusTable that these handlers test; a part-ended or cancelled order gets
// kSubmitEnded as its submit status.
constexpr int32_t kStatusPartEnded = 3;
constexpr int32_t kStatusWorking = 4;
constexpr int32_t kStatusCancelled = 5;
constexpr int32_t kSubmitEnded = 6;

OXAErrorInfo ErrorOf(const RecordView& v, std::size_t code_at, std::size_t text_at) {
    // Zero-initialised, so any part of error_msg that Text does not fill stays zero.
    OXAErrorInfo e{};
    e.error_id = v.At<int32_t>(code_at);
    v.Text(e.error_msg, text_at, kWireErrorText);
    return e;
}

// Every order push opens with the order id at 16 and the order's client id at 24.
template <typename Rec>
uint64_t ReadOrderIds(const RecordView& v, Rec& out) {
    const uint64_t id = v.At<uint64_t>(16);
    out.order_oxa_id = id;
    // Only the low 32 bits of the 8-byte field at 24 are kept.
    out.order_client_id = v.Low32(24);
    return id;
}

// The trailing newlines set each handler's entry apart in the debug log.
void Entry(const char* name) { spdlog::debug("{}\n\n\n", name); }

// The legs of a combination push: leg i's characters at side_at + i, covered_at + i and
// call_at + i, its quantity at qty_at + 8i and its 9-byte security at security_at + 9i.
struct LegLayout {
    std::size_t count_at, side_at, covered_at, qty_at, security_at, call_at;
};

int32_t FillLegs(const RecordView& v, const LegLayout& l, OXAOptCombLeg (&legs)[kMaxLegs]) {
    const int16_t wire = v.At<int16_t>(l.count_at);
    // The wire count is clamped to 0..kMaxLegs: -1 gives no legs, a count above kMaxLegs is cut to
    // kMaxLegs, and either case logs a warning.
    const int32_t n = wire < 0 ? 0 : wire > kMaxLegs ? kMaxLegs : wire;
    if (n != wire) spdlog::warn("[{}] {} legs on the wire, {} taken", "FillLegs", wire, n);
    for (int32_t i = 0; i < n; ++i) {
        // Leg offsets grow with k: for leg 2 of LegLayout{98, 100, 104, 108, 140, 176}, side is at
        // 102, covered at 106, quantity at 124, security at 158 and call at 178.
        const std::size_t k = static_cast<std::size_t>(i);
        OXAOptCombLeg& leg = legs[k];
        v.Text(leg.leg_security_id, l.security_at + 9 * k, 9);
        // The leg keeps only the low 32 bits of its 8-byte quantity, while the debug line below
        // logs all 64 bits.
        leg.leg_qty = static_cast<int32_t>(v.Low32(l.qty_at + 8 * k));
        // Side and covered are mapped together, since CombinationLeg takes both characters.
        const LegCodes codes = CombinationLeg(v.Char(l.side_at + k), v.Char(l.covered_at + k));
        leg.leg_side = codes.side;
        leg.leg_covered = codes.covered;
        leg.leg_cntr_type = ContractType(v.Char(l.call_at + k));
        spdlog::debug("{}                              leg_side                  : {}", i, v.Char(l.side_at + k));
        spdlog::debug("{}                              leg_order_qty             : {}", i,
                      v.At<int64_t>(l.qty_at + 8 * k));
    }
    // Becomes the record's num_legs, so it never exceeds the legs written.
    return n;
}

// A push handler: its entry line under its own name, then its body (name##Push) reading the push
// through a view bounded by the push's length.
#define OPT_PUSH(name)                                                                                    \
    void name##Push(const RecordView& v, int32_t msg_id);                                                 \
    void name(CTradeDriver&, int, int32_t msg_id, const char* data, int len, int, bool, int16_t, int16_t, \
              uint32_t) {                                                                                 \
        Entry(#name);                                                                                     \
        name##Push(RecordView(data, static_cast<std::size_t>(len)), msg_id);                              \
    }                                                                                                     \
    void name##Push(const RecordView& v, [[maybe_unused]] int32_t msg_id)

OPT_PUSH(OnOrderEvent) {
    // Any other id bound to this handler is dropped without a callback.
    if (static_cast<uint32_t>(msg_id) != kMsgOrderPush) return;
    OXAOrderInfo o{};
    const uint64_t id = ReadOrderIds(v, o);
    // The cancel client id at 431 ends at 439, which is the length the binding table requires for
    // this push.
    o.order_cancel_client_id = v.Low32(431);
    o.order_cancel_oxa_id = v.At<uint64_t>(423);
    v.Text(o.ticker, 59, 9);
    o.market = v.At<int32_t>(68);
    o.price = v.At<double>(72);
    o.quantity = v.At<int64_t>(80);
    o.price_type = ConvertPriceType(v.Char(88), v.Char(89));
    // The two characters are passed as 91, then 90.
    o.side = SingleLegSide(v.Char(91), v.Char(90));
    o.position_effect = PositionEffect(v.Char(92));
    o.reserved1 = v.At<uint8_t>(421);
    o.client_id = GetClientIdByOXAID(id);
    o.business_type = kBusinessOption;
    const int64_t traded = v.At<int64_t>(101);
    o.qty_traded = traded;
    // The quantity minus the traded quantity, taken through WrappingSub: 100 ordered with 30
    // traded leaves 70.
    o.qty_left = WrappingSub(v.At<int64_t>(80), traded);
    ReadOrderTimes(v, 368, o);
    o.trade_amount = v.At<double>(109);
    DecimalText(o.order_local_id, v.At<int64_t>(40), 10);
    const int32_t status = OrderStatusTable(v.Char(117));
    o.order_status = status;
    // Part-ended and cancelled orders report kSubmitEnded whatever the wire holds; other states
    // take the submit status at 392.
    o.order_submit_status = status == kStatusPartEnded || status == kStatusCancelled ? kSubmitEnded
                                                                                      : v.At<int32_t>(392);
    o.order_type = '0';
    // The error code is at 118 and its 64-byte text at 304.
    OXAErrorInfo e = ErrorOf(v, 118, 304);
    spdlog::debug("Receive CounterRsp. OxaId={}, CancelOxaId={}, Status={}, SubmitStatus={}, OrderClientId={}", id,
                  v.At<uint64_t>(423), v.Char(117), v.At<int32_t>(392), v.At<uint64_t>(24));
    // No callback when no TraderSpi is set; the session is looked up from the order's OXA id.
    if (TraderSpi* spi = GetTraderSpi()) spi->OnOrderEvent(&o, &e, GetSessionIdByOXAID(id));
}

// Unlike the order handler, this one does not check msg_id. The last bytes it reads are the
// price-type characters at 183 and 184, hence the binding length of 185.
OPT_PUSH(OnTradeEvent) {
    OXATradeReport t{};
    const uint64_t id = ReadOrderIds(v, t);
    v.Text(t.ticker, 59, 9);
    ReadTrade(v, TradeLayout{68, 72, 97, 105, 113, 121, 132}, t);
    t.price_type = ConvertPriceType(v.Char(183), v.Char(184));
    t.price = v.At<double>(89);
    DecimalTextUnsigned(t.order_exch_id, v.At<uint64_t>(32), sizeof t.order_exch_id);
    // Side is derived from characters at 129 and 156.
    t.side = SingleLegSide(v.Char(129), v.Char(156));
    t.position_effect = PositionEffect(v.Char(130));
    t.reserved1 = v.At<uint8_t>(181);
    t.client_id = GetClientIdByOXAID(id);
    t.business_type = kBusinessOption;
    spdlog::debug("Match-Report:  seq_no                    : {}", v.At<uint64_t>(51));
    spdlog::debug("               oxa_id                    : {}", id);
    spdlog::debug("               exec_id                   : {}", t.exec_id);
    spdlog::debug("               last_qty                  : {}", v.At<int64_t>(97));
    if (TraderSpi* spi = GetTraderSpi()) spi->OnTradeEvent(&t, GetSessionIdByOXAID(id));
}

OPT_PUSH(OnCancelOrderEvent) {
    OXAOrderCancelInfo c{};
    // The session of this push is found from the cancel request's id, not from the original
    // order's id at 59.
    const uint64_t cancel_id = v.At<uint64_t>(16);
    c.order_cancel_oxa_id = cancel_id;
    c.order_oxa_id = v.At<uint64_t>(59);
    OXAErrorInfo e = ErrorOf(v, 144, 330);
    spdlog::debug("OXA_Option_Cancel_Order_Feed                  :");
    spdlog::debug("               error_code                     : {}", e.error_id);
    spdlog::debug("               order_cancel_oxa_id            : {}", cancel_id);
    spdlog::debug("               orig.oxa_id                    : {}", v.At<uint64_t>(59));
    if (TraderSpi* spi = GetTraderSpi()) spi->OnCancelOrderEvent(&c, &e, GetSessionIdByOXAID(cancel_id));
}

OPT_PUSH(OnLockUnlockSecurity) {
    OXAOrderInfo o{};
    const uint64_t id = ReadOrderIds(v, o);
    v.Text(o.ticker, 67, 7);
    o.market = v.At<int32_t>(75);
    o.quantity = v.At<int64_t>(59);
    // Lock and unlock records carry fixed price type and side values rather than wire values.
    o.price_type = 11;
    o.side = 12;
    o.position_effect = LockPositionEffect(v.Char(74));
    o.business_type = kBusinessLock;
    o.qty_traded = v.At<int64_t>(87);
    // qty_left is read from the wire here rather than derived from quantity and traded.
    o.qty_left = v.At<int64_t>(79);
    o.trade_amount = v.At<double>(95);
    ReadOrderTimes(v, 237, o);
    DecimalText(o.order_local_id, v.At<int64_t>(40), 10);
    o.order_status = OrderStatusTable(v.Char(103));
    o.order_submit_status = v.At<int32_t>(261);
    o.order_type = '0';
    o.reserved1 = v.At<uint8_t>(291);
    o.client_id = GetClientIdByOXAID(id);
    OXAErrorInfo e = ErrorOf(v, 104, 173);
    spdlog::debug("OnLockUnlockSecurity");
    spdlog::debug("error_id:{}", e.error_id);
    spdlog::debug("order_oxa_id:{}", id);
    spdlog::debug("order_status:{}", OrderStatusTable(v.Char(103)));
    if (TraderSpi* spi = GetTraderSpi()) spi->OnOrderEvent(&o, &e, GetSessionIdByOXAID(id));
}

OPT_PUSH(OnOrderExecute) {
    OXAOrderExecuteInfo x{};
    const uint64_t id = ReadOrderIds(v, x);
    x.order_cancel_oxa_id = v.At<uint64_t>(409);
    x.order_cancel_client_id = v.Low32(417);
    v.Text(x.ticker, 16, 67, 8);
    x.market = v.At<int32_t>(76);
    const int64_t quantity = v.At<int64_t>(59);
    x.quantity = quantity;
    x.reserved1 = v.At<uint8_t>(407);
    x.client_id = GetClientIdByOXAID(id);
    x.business_type = kBusinessExecute;
    x.qty_left = v.At<int64_t>(80);
    ReadOrderTimes(v, 354, x);
    DecimalText(x.order_local_id, v.At<int64_t>(40), 10);
    const int32_t status = OrderStatusTable(v.Char(104));
    x.order_status = status;
    x.order_submit_status = v.At<int32_t>(378);
    // A cancelled exercise reports kSubmitEnded and its whole quantity as left.
    if (status == kStatusCancelled) {
        x.order_submit_status = kSubmitEnded;
        x.qty_left = quantity;
    }
    x.order_type = '0';
    OXAErrorInfo e = ErrorOf(v, 286, 290);
    spdlog::debug("--------------------(Begin)Option::OnOrderExecute---------------");
    spdlog::debug("order_oxa_id:{}", id);
    spdlog::debug("order_status:{}", status);
    spdlog::debug("error_info.error_id:{}", e.error_id);
    spdlog::debug("--------------------(END)Option::OnOrderExecute-----------------");
    if (TraderSpi* spi = GetTraderSpi()) spi->OnOrderExecute(&x, &e, GetSessionIdByOXAID(id));
}

OPT_PUSH(OnOrderCombinedExecute) {
    spdlog::debug("OnOrderCombinedExecute:  session_no                : {}", v.At<uint64_t>(0));
    spdlog::debug("                         trade_qty                 : {}", v.At<int64_t>(97));
    OXAOrderExecuteInfo x{};
    const uint64_t id = ReadOrderIds(v, x);
    x.order_cancel_oxa_id = v.At<uint64_t>(599);
    x.order_cancel_client_id = v.Low32(607);
    v.Text(x.ticker, 16, 67, 8);
    // The second ticker is written 16 bytes into the same field.
    v.Text(x.ticker + 16, 16, 76, 8);
    x.market = v.At<int32_t>(85);
    const int64_t quantity = v.At<int64_t>(59);
    x.quantity = quantity;
    x.qty_left = v.At<int64_t>(89);
    ReadOrderTimes(v, 544, x);
    x.reserved1 = v.At<uint8_t>(597);
    x.client_id = GetClientIdByOXAID(id);
    x.business_type = kBusinessCombinedExecute;
    DecimalText(x.order_local_id, v.At<int64_t>(40), 10);
    const int32_t status = OrderStatusTable(v.Char(113));
    x.order_status = status;
    x.order_submit_status = v.At<int32_t>(568);
    // A working combined exercise reports nothing left; a cancelled one reports its whole
    // quantity, as above.
    if (status == kStatusWorking) x.qty_left = 0;
    if (status == kStatusCancelled) {
        x.order_submit_status = kSubmitEnded;
        x.qty_left = quantity;
    }
    x.order_type = '0';
    OXAErrorInfo e = ErrorOf(v, 114, 480);
    if (TraderSpi* spi = GetTraderSpi()) spi->OnOrderExecute(&x, &e, GetSessionIdByOXAID(id));
}

OPT_PUSH(OnOptionCombinedOrderEvent) {
    spdlog::debug("OnOptionCombinedOrderEvent:    session_no                : {}", v.At<uint64_t>(0));
    OXAOptCombOrderInfo o{};
    // ReadCombOrder fills the shared order fields from the layout and returns the order's OXA id,
    // which is used for the session lookup.
    const uint64_t id = ReadCombOrder(v, CombOrderLayout{16, 24, 67, 59, 188, 273, 196, 40, 204, 297, 72, 81}, o);
    o.side = CombinationSide(v.Char(71), v.Char(326));
    o.qty_left = v.At<int64_t>(180);
    o.num_legs = FillLegs(v, LegLayout{98, 100, 104, 108, 140, 176}, o.legs);
    OXAErrorInfo e = ErrorOf(v, 205, 209);
    if (TraderSpi* spi = GetTraderSpi()) spi->OnOptionCombinedOrderEvent(&o, &e, GetSessionIdByOXAID(id));
}

OPT_PUSH(OnOptionCombinedTradeEvent) {
    spdlog::debug("Combination_Trade:  seq_no                    : {}", v.At<uint64_t>(51));
    OXAOptCombTradeReport t{};
    const uint64_t id = ReadOrderIds(v, t);
    // The system id is stored as a number and also written into order_exch_id as decimal text.
    const uint64_t system_id = v.At<uint64_t>(32);
    t.system_id = system_id;
    ReadTrade(v, TradeLayout{59, 63, 80, 88, 96, 104, 221}, t);
    DecimalTextUnsigned(t.order_exch_id, system_id, sizeof t.order_exch_id);
    t.side = CombinationSide(v.Char(112), v.Char(229));
    t.business_type = kBusinessCombination;
    v.Text(t.strategy_id, 113, 9);
    v.Text(t.comb_num, 122, 17);
    t.num_legs = FillLegs(v, LegLayout{139, 141, 145, 149, 181, 217}, t.legs);
    spdlog::debug("order_oxa_id: {}", id);
    if (TraderSpi* spi = GetTraderSpi()) spi->OnOptionCombinedTradeEvent(&t, GetSessionIdByOXAID(id));
}

OPT_PUSH(OnFundTransfer) {
    OXAFundTransferNotice f{};
    const uint64_t serial = v.At<uint64_t>(16);
    f.order_oxa_id = serial;
    f.transfer_type = TransferType(v.Char(40));
    f.amount = v.At<double>(32);
    // The status is a digit character turned into its value: '2' becomes 2.
    f.oper_status = static_cast<int32_t>(v.Char(117)) - '0';
    f.transfer_time = v.At<uint64_t>(109);
    OXAErrorInfo e = ErrorOf(v, 41, 45);
    spdlog::debug("OnFundTransfer:  session_no       : {}", v.At<uint64_t>(0));
    spdlog::debug("                 serial_no        : {}", serial);
    spdlog::debug("                 transfer_time    : {}\n", v.At<uint64_t>(109));
    // The session comes from the serial number, which also serves as the notice's order_oxa_id.
    if (TraderSpi* spi = GetTraderSpi()) spi->OnFundTransfer(&f, &e, GetSessionIdByOXAID(serial));
}

#undef OPT_PUSH

// Each push with its handler and the bytes the handler reads (its last field's end); a shorter
// push is dropped.
const HandlerBinding kPushHandlers[] = {
    {kMsgOrderPush, &OnOrderEvent, 439},
    {kMsgTradePush, &OnTradeEvent, 185},
    {kMsgCancelPush, &OnCancelOrderEvent, 394},
    {kMsgFundTransferPush, &OnFundTransfer, 118},
    {kMsgCombOrderPush, &OnOptionCombinedOrderEvent, 327},
    {kMsgCombTradePush, &OnOptionCombinedTradeEvent, 230},
    {kMsgExecutePush, &OnOrderExecute, 425},
    {kMsgCombinedExecutePush, &OnOrderCombinedExecute, 615},
    {kMsgLockPush, &OnLockUnlockSecurity, 292},
};

}  // namespace

// Hands out the push table and its row count through ListRows; the length in each row is the
// minimum a push must have to reach its handler.
const HandlerBinding* PushHandlers(std::size_t* count) noexcept { return ListRows(kPushHandlers, count); }

}  // namespace OPT
}  // namespace API
}  // namespace OXA
