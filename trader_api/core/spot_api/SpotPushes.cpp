/*
 * Decodes the spot pushes into the public order, trade, cancel-rejection, fund-transfer and
 * holding-change records and hands each to the trader callback object, when one is set, together
 * with the session the push belongs to. Every handler except the holding-change one first derives
 * that session from an order or serial id inside the push and passes it, with the push's sequence
 * number, through the shared filter; a refused push returns before anything is reported.
 * PushHandlers exposes the table that binds each message id to its handler and to the least length
 * that handler reads, so the fixed offsets used here stay inside the message.
 */
#include "core/spot_api/SpotPushes.h"

#include <spdlog/spdlog.h>

#include <cstring>

#include "api/ErrorMsg.h"
#include "api/SessionTables.h"
#include "api_common/AnswerRecords.h"
#include "api_common/ListRows.h"
#include "api_common/PushSeqFilter.h"
#include "core/spot_api/SpotConvert.h"
#include "infra/utility/AnswerWait.h"
#include "infra/utility/LogGate.h"
#include "infra/utility/WireCodec.h"

namespace OXA {
namespace API {
namespace SPOT {

namespace {

template <typename T>
T At(const char* data, int len, std::size_t off) {
    // Offsets count from the start of the push, and len is its length as delivered, widened for
    // the bounded read.
    return ScalarAt<T>(data, static_cast<std::size_t>(len), off);
}

// The session is taken as the id's bits from 40 upward; the handlers pass it to the sequence
// filter and on to the callback.
uint64_t SessionOfId(uint64_t oxa_id) { return oxa_id >> 40; }

// The filter's line, out of the way of every push.
[[gnu::cold, gnu::noinline]] void LogPushSeq(int seq) { spdlog::info("Recv Push SeqNo {}", seq); }

// The shared sequence-number filter (api_common/PushSeqFilter.h), after spot's "Recv Push
// SeqNo" line. Inline in each handler: every push passes it.
[[gnu::always_inline]] inline bool AcceptPushSeq(uint64_t session_id, int seq) noexcept {
    // Testing the level first keeps the cold formatting call off the path of every push when info
    // lines are off.
    if (LogOn(spdlog::level::info)) LogPushSeq(seq);
    // A false answer makes the calling handler return without any callback.
    return API::AcceptPushSeq(session_id, seq);
}

void OnOrderEvent(CTradeDriver& driver, int seq, int32_t, const char* data, int len, int, bool, int16_t, int16_t,
                  uint32_t) {
    // Offset 97 is the order record's order_id field, so the session is known before the record is
    // converted.
    const uint64_t session_id = SessionOfId(At<uint64_t>(data, len, 97));
    if (!AcceptPushSeq(session_id, seq)) return;
    OXAErrorInfo error;
    // The error record is built from the push's own error code at 60, apart from the conversion
    // below.
    MakeErrorRecord(At<int32_t>(data, len, 60), &error);
    OXAOrderInfo info;
    // The binding table requires kOrderRecordSize bytes for this push, so a dispatched push does
    // not come up short here; the sequence number is already used by the time of this check.
    if (!ConvertOrderMessage(data, static_cast<std::size_t>(len), RecordSource::Push, driver.GetTradingDay(),
                             "OnOrderEvent", info))
        return;
    // Written after the conversion because ConvertOrderMessage zeroes info first; the cancel
    // client id at 144 comes from the push.
    info.order_cancel_client_id = At<uint32_t>(data, len, 144);
    if (TraderSpi* spi = GetTraderSpi()) spi->OnOrderEvent(&info, &error, session_id);
}

void OnTradeEvent(CTradeDriver& driver, int seq, int32_t, const char* data, int len, int, bool, int16_t, int16_t,
                  uint32_t) {
    // Offset 112 is the trade record's order_id field.
    const uint64_t session_id = SessionOfId(At<uint64_t>(data, len, 112));
    if (!AcceptPushSeq(session_id, seq)) return;
    OXATradeReport report;
    if (!ConvertTradeMessage(data, static_cast<std::size_t>(len), driver.GetTradingDay(), "OnTradeEvent", report))
        return;
    if (TraderSpi* spi = GetTraderSpi()) spi->OnTradeEvent(&report, session_id);
}

void OnCancelOrderEvent(CTradeDriver&, int seq, int32_t, const char* data, int len, int, bool, int16_t, int16_t,
                        uint32_t) {
    if (data == nullptr) {
        spdlog::debug("pszMsgBuf == nullptr");
        return;
    }
    OXAErrorInfo error{};
    // CopyText takes at most size − 1 characters into the zero-initialised record, so the text's
    // last byte stays zero.
    error.error_id = At<int32_t>(data, len, 24);
    CopyText(error.error_msg, GetErrorMsg(error.error_id), sizeof(error.error_msg) - 1);
    const int32_t order_seq = At<int32_t>(data, len, 16);
    uint64_t order_id = 0;
    // A sequence of -1 means the rejection names no order, and order_id stays 0 in the report.
    if (order_seq != -1) {
        // Node byte at 121, fund index at 8, client id at 114 and the sequence; ComposeOXAID masks
        // each to its width, so the 32-bit fund index keeps its low 16 bits and the 16-bit client
        // id its low 8.
        order_id = ComposeOXAID(At<uint8_t>(data, len, 121), At<uint32_t>(data, len, 8), At<uint16_t>(data, len, 114),
                                static_cast<uint32_t>(order_seq));
    }
    const uint64_t cancel_id = At<uint64_t>(data, len, 76);
    // The session comes from the cancel request's id at 76, not from the rejected order's id.
    const uint64_t session_id = SessionOfId(cancel_id);
    // the number is taken also when there is nothing to report
    if (!AcceptPushSeq(session_id, seq)) return;
    // Error 0 means nothing was rejected: no callback, though the sequence number has been used.
    if (error.error_id == 0) return;
    OXAOrderCancelInfo info{cancel_id, order_id};
    if (TraderSpi* spi = GetTraderSpi()) spi->OnCancelOrderEvent(&info, &error, session_id);
}

void OnFundTransfer(CTradeDriver& driver, int seq, int32_t, const char* data, int len, int, bool, int16_t, int16_t,
                    uint32_t) {
    // A serial id of 0 at 91 means the push carries none, and one is composed from the node at 78,
    // the fund index at 57, the client id at 82 and the sequence at 0.
    uint64_t serial_id = At<uint64_t>(data, len, 91);
    if (serial_id == 0) {
        serial_id = ComposeOXAID(static_cast<uint32_t>(At<int32_t>(data, len, 78)), At<uint32_t>(data, len, 57),
                                 At<uint8_t>(data, len, 82), At<uint64_t>(data, len, 0));
    }
    const uint64_t session_id = SessionOfId(serial_id);
    if (!AcceptPushSeq(session_id, seq)) return;
    const uint32_t result = At<uint32_t>(data, len, 66);
    // Opened before the decode so an unknown transfer type is logged with this operation and
    // serial id.
    const CodeTrace trace("OnFundTransfer", serial_id);
    OXAFundTransferNotice notice{};
    notice.order_oxa_id = serial_id;
    notice.transfer_type = DecodeFundTransferType(At<char>(data, len, 65));
    notice.amount = At<double>(data, len, 49);
    // Results 0 and 1 count as success; any other result becomes the error id, so result 3 gives
    // oper_status 2 and error_id 3.
    notice.oper_status = (result == 0 || result == 1) ? 1 : 2;
    notice.transfer_time = static_cast<uint64_t>(SpotTimestamp(driver.GetTradingDay(), At<int32_t>(data, len, 70)));
    OXAErrorInfo error{};
    error.error_id = (result == 0 || result == 1) ? 0 : static_cast<int32_t>(result);
    spdlog::debug("-------CTradeDriver::OnFundTransfer-----fund_transfer_inner->ret_code: {}, serial_id :{}", result,
                  serial_id);
    // Result 0 reports nothing, while result 1 still reaches the callback with error 0 and
    // oper_status 1.
    if (result == 0) return;
    FillErrorMsg(&error);
    if (TraderSpi* spi = GetTraderSpi()) spi->OnFundTransfer(&notice, &error, session_id);
}

// No sequence filter here: seq is ignored and every holding change reaches the callback.
void OnHoldingChangeEvent(CTradeDriver&, int, int32_t, const char* data, int len, int, bool, int16_t, int16_t,
                          uint32_t) {
    const CodeTrace trace("OnHoldingChangeEvent", 0);
    OXAHoldingChangeInfo info{};
    // A raw copy of 8 bytes from offset 12, kept inside the message by the binding length of 67.
    CopyText(info.ticker, data + 12, 8);
    info.market = DecodeMarketTypeDigit(At<char>(data, len, 20));
    info.field_20 = DigitValue(At<char>(data, len, 61));
    info.field_24 = At<int32_t>(data, len, 63);
    info.field_28 = At<int64_t>(data, len, 21);
    info.field_36 = At<int64_t>(data, len, 29);
    info.field_44 = At<int64_t>(data, len, 37);
    info.field_52 = At<int64_t>(data, len, 45);
    // The node byte at 62 goes above bit 16 and the fund field at 8 below, so node 2 with fund 7
    // gives session 0x20007.
    const int32_t session = static_cast<int32_t>(static_cast<uint32_t>(At<uint8_t>(data, len, 62)) << 16 |
                                                 At<uint32_t>(data, len, 8));
    const uint64_t session_id = static_cast<uint64_t>(static_cast<int64_t>(session));
    if (TraderSpi* spi = GetTraderSpi()) spi->OnHoldingChangeEvent(&info, session_id);
}

// Each push with its handler and the bytes the handler reads; a shorter push is dropped.
const HandlerBinding kPushHandlers[] = {
    {kMsgOrderPush, &OnOrderEvent, static_cast<uint32_t>(kOrderRecordSize)},
    {kMsgCancelErrorPush, &OnCancelOrderEvent, 122},
    {kMsgTradePush, &OnTradeEvent, static_cast<uint32_t>(kTradeRecordSize)},
    {kMsgFundTransferPush, &OnFundTransfer, 99},
    {kMsgHoldingChangePush, &OnHoldingChangeEvent, 67},
};

}  // namespace

// The table is a static array, so the returned pointer stays valid for the program's life.
const HandlerBinding* PushHandlers(std::size_t* count) noexcept { return ListRows(kPushHandlers, count); }

}  // namespace SPOT
}  // namespace API
}  // namespace OXA
