#include "core/spot_api/SpotConvert.h"

#include <spdlog/spdlog.h>

#include <cstdio>
#include <cstring>

#include "api_common/RequestPack/RequestPack.h"
#include "infra/utility/AnswerWait.h"
#include "infra/utility/WireCodec.h"

namespace OXA {
namespace API {
namespace SPOT {

namespace {

// A wire character as the log shows it: itself when printable, else its hex code, so a
// stray control byte never lands raw in the log file.
struct Shown {
    char text[5];
    explicit Shown(char c) noexcept {
        const auto u = static_cast<unsigned char>(c);
        if (u >= 0x20 && u < 0x7f) {
            text[0] = c;
            text[1] = 0;
        } else {
            static const char hex[] = "0123456789abcdef";
            text[0] = '\\';
            text[1] = 'x';
            text[2] = hex[u >> 4];
            text[3] = hex[u & 0xf];
            text[4] = 0;
        }
    }
};

// Wire scalars are little-endian (the gateway and this library run on x86-64 hosts).
template <typename T>
void ReadAt(WireReader& r, std::size_t offset, T& out) noexcept {
    if (r.seek(offset)) r.read_le(out);
}

template <std::size_t N>
void ReadAt(WireReader& r, std::size_t offset, char (&out)[N]) noexcept {
    if (r.seek(offset)) r.read_bytes(out, N);
}

// A whole wire record of at least Size bytes, its fields read by read_fields; a short or
// cut record gives false and the record zeroed. The reader is bounded by the record's own
// size, a constant: with the fields' offsets constant too, the compiler checks each bound once,
// at build time, instead of on every push.
template <std::size_t Size, typename Rec, typename ReadFields>
bool ReadRecord(const void* data, std::size_t len, Rec& out, ReadFields read_fields) noexcept {
    ZeroRecord(out);
    if (data == nullptr || len < Size) return false;
    WireReader r(data, Size);
    read_fields(r, out);
    if (!r.ok()) {
        std::memset(&out, 0, sizeof(out));
        return false;
    }
    return true;
}

// a - b without signed overflow on hostile quantities
int64_t Minus(int64_t a, int64_t b) noexcept {
    return static_cast<int64_t>(static_cast<uint64_t>(a) - static_cast<uint64_t>(b));
}

// The innermost open CodeTrace of this thread.
struct TraceState {
    const char* operation = nullptr;
    uint64_t order_id = 0;
};
thread_local TraceState t_trace;

void LogCode(const char* source, int line, const char* name, const char* value) noexcept {
    if (REQPACK::PackLineHeld()) return;  // a request packed before its id: written once it has it
    const TraceState& t = t_trace;
    spdlog::info("[{} {}]Unknown {}:{} operation[{}] order_oxa_id[{}]", source, line, name, value,
                 t.operation ? t.operation : "", t.order_id);
}

}  // namespace

CodeTrace::CodeTrace(const char* operation, uint64_t order_id) noexcept
    : m_prevOperation(t_trace.operation), m_prevOrderId(t_trace.order_id) {
    t_trace.operation = operation;
    t_trace.order_id = order_id;
}

CodeTrace::~CodeTrace() {
    t_trace.operation = m_prevOperation;
    t_trace.order_id = m_prevOrderId;
}

void LogUnknownCode(const char* source, int line, const char* name, const char* value) noexcept {
    LogCode(source, line, name, value ? value : "");
}

void LogUnknownCode(const char* source, int line, const char* name, int64_t value) noexcept {
    char text[24];
    std::snprintf(text, sizeof text, "%lld", static_cast<long long>(value));
    LogCode(source, line, name, text);
}

bool ReadOrderRecord(const void* data, std::size_t len, SpotOrderRecord& out) noexcept {
    // inlined, so that the offsets meet the constant bound
    return ReadRecord<kOrderRecordSize>(data, len, out,
                                        [](WireReader& r, SpotOrderRecord& out) __attribute__((always_inline)) {
        ReadAt(r, 16, out.ticker);
        ReadAt(r, 24, out.quantity);
        ReadAt(r, 32, out.price);
        ReadAt(r, 40, out.order_local_id);
        ReadAt(r, 51, out.market);
        ReadAt(r, 52, out.side);
        ReadAt(r, 53, out.price_type);
        ReadAt(r, 54, out.business_type);
        ReadAt(r, 55, out.order_status);
        ReadAt(r, 56, out.time);
        ReadAt(r, 60, out.error_code);
        ReadAt(r, 89, out.order_client_id);
        ReadAt(r, 93, out.client_id);
        ReadAt(r, 96, out.reserved2);
        ReadAt(r, 97, out.order_id);
        ReadAt(r, 109, out.reserved1);
        ReadAt(r, 118, out.traded_quantity);
        ReadAt(r, 128, out.leaves_quantity);
        ReadAt(r, 136, out.trade_amount);
        ReadAt(r, 144, out.cancel_client_id);
        ReadAt(r, 152, out.cancel_order_id);
    });
}

bool ReadTradeRecord(const void* data, std::size_t len, SpotTradeRecord& out) noexcept {
    // inlined, so that the offsets meet the constant bound
    return ReadRecord<kTradeRecordSize>(data, len, out,
                                        [](WireReader& r, SpotTradeRecord& out) __attribute__((always_inline)) {
        ReadAt(r, 0, out.market);
        ReadAt(r, 1, out.order_exch_id);
        ReadAt(r, 12, out.exec_id);
        ReadAt(r, 30, out.side);
        ReadAt(r, 31, out.business_type);
        ReadAt(r, 40, out.price);
        ReadAt(r, 48, out.quantity);
        ReadAt(r, 72, out.report_index);
        ReadAt(r, 76, out.time);
        ReadAt(r, 85, out.reserved1);
        ReadAt(r, 94, out.ticker);
        ReadAt(r, 104, out.order_client_id);
        ReadAt(r, 108, out.client_id);
        ReadAt(r, 109, out.price_type);
        ReadAt(r, 111, out.reserved2);
        ReadAt(r, 112, out.order_id);
        ReadAt(r, 120, out.trade_type);
    });
}

namespace {

[[gnu::cold, gnu::noinline]] void LogUnknownOrderStatus(int32_t order_status, const char* handler) noexcept {
    spdlog::error("Unknown order status {} {} {} {}", order_status, kDriverSource, __LINE__,
                  handler ? handler : "");
}

// Inline into the conversion: a call returns the progress through memory, and the conversion's
// wide read of it right after the callee's narrow stores waits for them.
[[gnu::always_inline]] inline OrderProgress ProgressOf(int32_t order_status, int64_t quantity,
                                                       int64_t traded_quantity, int64_t leaves_quantity,
                                                       RecordSource source, const char* handler) noexcept {
    switch (order_status) {
        case 0: return {1, 0, quantity};
        case 1: return {2, quantity, 0};
        case 2:
            // the push carries no traded quantity for a partly filled order
            if (source == RecordSource::Push) return {2, 0, 0};
            return {2, traded_quantity, Minus(quantity, traded_quantity)};
        case 3:
        case 5: return {6, Minus(quantity, leaves_quantity), leaves_quantity};
        case 4: return {2, 0, quantity};
        case 6: return {3, 0, quantity};
        default:
            LogUnknownOrderStatus(order_status, handler);
            return {0, 0, 0};
    }
}

}  // namespace

OrderProgress OrderProgressOf(int32_t order_status, int64_t quantity, int64_t traded_quantity,
                              int64_t leaves_quantity, RecordSource source, const char* handler) noexcept {
    return ProgressOf(order_status, quantity, traded_quantity, leaves_quantity, source, handler);
}

int64_t SpotTimestamp(int64_t trading_day, int32_t hhmmss) noexcept {
    // unsigned arithmetic: a hostile day or time wraps instead of overflowing
    const uint64_t day = static_cast<uint64_t>(trading_day) * 1000000000ull;
    const uint64_t time = static_cast<uint64_t>(static_cast<int64_t>(hhmmss)) * 1000ull;
    return static_cast<int64_t>(day + time);
}

double SpotTradeAmount(uint8_t business_type, int64_t quantity, double price) noexcept {
    const double qty = static_cast<double>(quantity);
    return business_type == 2 ? qty * 100.0 : qty * price;
}

namespace {

// What an order and a trade record convert alike: the side (by the business type), no position
// effect, the reserved bytes, the client id and the business type.
template <typename Rec, typename Out>
void ConvertSideAndOwner(const Rec& rec, Out& out) noexcept {
    out.side = DecodeSide(rec.business_type, rec.side);
    out.position_effect = 0;
    out.reserved1 = rec.reserved1;
    out.client_id = rec.client_id;
    out.business_type = static_cast<uint8_t>(DecodeBusinessType(rec.business_type));
    out.reserved2 = rec.reserved2;
}

}  // namespace

void ConvertOrder(const SpotOrderRecord& rec, RecordSource source, int64_t trading_day, const char* handler,
                  OXAOrderInfo& out) noexcept {
    const CodeTrace trace(handler, rec.order_id);
    ZeroRecord(out);
    out.order_oxa_id = rec.order_id;
    out.order_client_id = rec.order_client_id;
    if (source == RecordSource::Push) out.order_cancel_client_id = rec.cancel_client_id;
    out.order_cancel_oxa_id = rec.cancel_order_id;
    CopyText(out.ticker, rec.ticker);
    out.market = DecodeMarketTypeDigit(rec.market);
    out.price = rec.price;
    out.quantity = rec.quantity;
    out.price_type = DecodeOrdType(rec.price_type);
    ConvertSideAndOwner(rec, out);
    out.insert_time = SpotTimestamp(trading_day, rec.time);
    out.update_time = 0;
    out.cancel_time = 0;
    out.trade_amount = rec.trade_amount;
    // the public field is as wide as the wire one: the text keeps 10 characters and its NUL
    CopyText(out.order_local_id, rec.order_local_id);
    out.order_status = DecodeOrderStatus(rec.order_status);
    const OrderProgress progress =
        ProgressOf(out.order_status, rec.quantity, rec.traded_quantity, rec.leaves_quantity, source, handler);
    out.order_submit_status = progress.submit_status;
    out.qty_traded = progress.qty_traded;
    out.qty_left = progress.qty_left;
    out.order_type = '0';
}

void ConvertTrade(const SpotTradeRecord& rec, int64_t trading_day, const char* handler, OXATradeReport& out) noexcept {
    const CodeTrace trace(handler, rec.order_id);
    ZeroRecord(out);
    out.order_oxa_id = rec.order_id;
    out.order_client_id = rec.order_client_id;
    CopyText(out.ticker, rec.ticker);
    out.market = DecodeMarketTypeDigit(rec.market);
    out.price_type = DecodeOrdType(rec.price_type);
    // as wide as the wire field: 17 characters and the NUL
    CopyText(out.exec_id, rec.exec_id);
    out.price = rec.price;
    out.quantity = rec.quantity;
    out.trade_time = SpotTimestamp(trading_day, rec.time);
    out.report_index = static_cast<uint64_t>(static_cast<int64_t>(rec.report_index));
    CopyText(out.order_exch_id, rec.order_exch_id);
    out.trade_type = rec.trade_type;
    ConvertSideAndOwner(rec, out);
    out.trade_amount = SpotTradeAmount(out.business_type, rec.quantity, rec.price);
    out.branch_pbu[0] = 0;
}

bool ConvertOrderMessage(const void* data, std::size_t len, RecordSource source, int64_t trading_day,
                         const char* handler, OXAOrderInfo& out) noexcept {
    SpotOrderRecord rec;
    if (!ReadOrderRecord(data, len, rec)) {
        std::memset(&out, 0, sizeof(out));
        return false;
    }
    ConvertOrder(rec, source, trading_day, handler, out);
    return true;
}

bool ConvertTradeMessage(const void* data, std::size_t len, int64_t trading_day, const char* handler,
                         OXATradeReport& out) noexcept {
    SpotTradeRecord rec;
    if (!ReadTradeRecord(data, len, rec)) {
        std::memset(&out, 0, sizeof(out));
        return false;
    }
    ConvertTrade(rec, trading_day, handler, out);
    return true;
}

namespace {

// One row of a decoder: a wire character and the public value it stands for.
struct CodeRow {
    char code;
    int32_t value;
};

template <std::size_t N>
bool FindCode(const CodeRow (&rows)[N], char code, int32_t* out) noexcept {
    for (const CodeRow& r : rows)
        if (r.code == code) {
            *out = r.value;
            return true;
        }
    return false;
}

// The row's value; a character outside the table logs the unknown-code line (naming the
// decoder's own line) and gives the fallback.
template <std::size_t N>
int32_t DecodeCode(const CodeRow (&rows)[N], char code, int32_t fallback, const char* name, int line) noexcept {
    int32_t value;
    if (FindCode(rows, code, &value)) return value;
    LogUnknownCode(kDriverSource, line, name, Shown(code).text);
    return fallback;
}

}  // namespace

int32_t DecodeOrdType(char code) noexcept {
    static constexpr CodeRow kRows[] = {{'1', 4}, {'2', 1}, {'3', 6}, {'4', 3}, {'5', 7},
                                        {'6', 2}, {'7', 5}, {'8', 8}, {'9', 9}, {'A', 10}};
    return DecodeCode(kRows, code, 11, "Ord_Type", __LINE__);
}

int32_t DecodeBusinessType(char code) noexcept {
    static constexpr CodeRow kRows[] = {{'1', 0}, {'2', 2}, {'3', 1}, {'4', 3}, {'5', 16}, {'B', 14}, {'C', 6}};
    return DecodeCode(kRows, code, -1, "BusinessType", __LINE__);
}

int32_t DecodeOrderStatus(char code) noexcept {
    static constexpr CodeRow kRows[] = {{'0', 0}, {'1', 0}, {'2', 4}, {'3', 2},
                                        {'4', 3}, {'5', 1}, {'6', 5}, {'7', 6}};
    return DecodeCode(kRows, code, 7, "OrderStatusType", __LINE__);
}

int32_t DecodeFundTransferType(char code) noexcept {
    static constexpr CodeRow kRows[] = {{'1', 1}, {'2', 0}, {'5', 3}, {'6', 2}};
    return DecodeCode(kRows, code, 4, "FundTransferType", __LINE__);
}

int32_t DecodeMarketType(char code) noexcept {
    static constexpr CodeRow kRows[] = {{'1', 1}, {'2', 2}, {'3', 5}};
    return DecodeCode(kRows, code, 99, "MarketType", __LINE__);
}

int32_t DecodeMarketTypeDigit(char code) noexcept {
    if (code >= '1' && code <= '5') return code - '0';
    LogUnknownCode(kDriverSource, __LINE__, "MarketType", Shown(code).text);
    return 99;
}

int32_t DecodeExchangeType(char code) noexcept {
    static constexpr CodeRow kRows[] = {{'1', 2}, {'2', 1}, {'3', 3}};
    return DecodeCode(kRows, code, 100, "ExchangeType", __LINE__);
}

int32_t DecodeTickerType(char security_plate, char security_type) noexcept {
    if (security_plate == '1') return 5;
    static constexpr CodeRow kRows[] = {{'1', 0}, {'2', 3}, {'3', 2}, {'4', 4}};
    int32_t type;
    if (FindCode(kRows, security_type, &type)) return type;
    // the two codes read as one value: "<plate>, Security_Type:<type>"
    char both[32];
    std::snprintf(both, sizeof both, "%s, Security_Type:%s", Shown(security_plate).text, Shown(security_type).text);
    LogUnknownCode(kDriverSource, __LINE__, "Security_Plate", both);
    return 8;
}

uint8_t DecodeSide(char business_code, char side_code) noexcept {
    constexpr int32_t kUnknown = 50;
    static constexpr CodeRow kRows[] = {{'1', 1}, {'2', 2}};
    const int32_t side = DecodeCode(kRows, side_code, kUnknown, "SIDE_TYPE", __LINE__);
    if (side == kUnknown) return kUnknown;
    return static_cast<uint8_t>(business_code == '4' ? side + 6 : side);
}

}  // namespace SPOT
}  // namespace API
}  // namespace OXA
