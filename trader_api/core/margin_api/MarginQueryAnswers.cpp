#include "core/margin_api/MarginQueryAnswers.h"

#include <spdlog/spdlog.h>

#include <cstring>

#include "api/ErrorMsg.h"
#include "api/SessionTables.h"
#include "api_common/AnswerRecords.h"
#include "api_common/QueryAnswer.h"
#include "core/margin_api/MarginTraderImpl.h"
#include "core/margin_api/MarginWire.h"
#include "infra/utility/WireCodec.h"

namespace OXA {
namespace API {
namespace MARGIN {

namespace {

constexpr const char* kFamily = "OnQueryRspWithDynamicLen";

// These answers name their message id in their parse failure line.
bool LogsMsgId(uint32_t msg_id) {
    return msg_id == kMsgQueryFundRsp || msg_id == kMsgQueryCreditInfo2Rsp || msg_id == kMsgQueryCreditInfo6Rsp ||
           msg_id == kMsgQueryCreditInfo9Rsp;
}

AnswerSessions* Sessions() {
    MarginTraderImpl* api = GetMarginApi();
    return api ? &api->Sessions() : nullptr;
}

// An answer of no session here still reaches the application, with session 0.
bool DeliveredWithoutSession(const AnswerDef&, const AnswerHead&) { return false; }

void EntryLine(const AnswerDef& def) { spdlog::debug("{} {} {}", kDriverSource, __LINE__, def.name); }

void ShortRows(const Answer& a, uint64_t fit, uint64_t wanted) {
    // a short message, a count beyond it or records too small for their fields
    spdlog::warn("[{}] answer of {} bytes holds {} of its {} records of {} bytes (at least {} each)", a.def->name,
                 a.len, fit, wanted, a.head.stride, a.def->row_need);
}

constexpr AnswerBusiness kMargin{&Sessions, &GetTraderSpi, &DeliveredWithoutSession, &EntryLine, &ShortRows, nullptr};

// The session of a query answer, found by its number, the connection it came on (the routed
// node), the session an order id in it names and the query in flight under its frame's request
// id; 0 when no session has the number. False when sessions share the number and the answer fits
// none or several of them: it is dropped (logged). last: the answer ends its query, which then no
// longer counts as in flight.
bool SessionOf(const char* who, uint32_t node_id, int frame_id, uint64_t session_no, bool last,
               uint64_t* session_id, uint64_t named_session = 0) {
    const AnswerDef def{0, who, nullptr, 0, {}};
    AnswerHead head;
    head.session_no = session_no;
    const tagSessionInfo* info = nullptr;
    if (!FindAnswerSession(kMargin, def, {session_no, node_id, frame_id, 0, named_session, last}, head, &info,
                           session_id))
        return false;
    if (last) EndAnswerQuery(kMargin, *session_id, frame_id);
    return true;
}

// The order, trade and transfer records open with an order id of the session they belong to,
// whose bits above 40 name it; 0 for every other record.
uint64_t NamedSession(uint32_t msg_id, const char* record, bool byte_order) {
    switch (msg_id) {
        case kMsgQueryOrderRsp:
        case kMsgQueryUnfinishedOrdersRsp:
        case kMsgQueryOrderByPageRsp:
        case kMsgQueryTradeRsp:
        case kMsgQueryTradeByPageRsp:
        case kMsgQueryFundTransferRsp:
            if (record == nullptr) return 0;
            return CInnerApiInterface::GetSessionIdByOXAID(wire::load<uint64_t>(record, BodyOrder(byte_order)));
        default:
            return 0;
    }
}

// ---------------------------------------------------------------------------------------
// Single-record answers (CreditRspHead, at most one record, the error record after it) and
// classic paged answers (CreditPageRspHead, at most one record, no error argument), run by the
// answer engine. Their records are the public records as received, converted when the sender's
// byte order differs.

int RequestIdOf(uint64_t request_id) { return static_cast<int>(static_cast<uint32_t>(request_id)); }

bool ReadSingleHead(const AnswerDef& def, const char* data, std::size_t size, bool byte_order, AnswerHead* h) {
    if (GetMarginApi() == nullptr) return false;
    CreditRspHead head;
    AnswerParts parts;
    if (size <= kRspHeadSize - 1 || !ReadRspHead(data, size, byte_order, &head) ||
        !LocateAnswerParts(data, size, kRspHeadSize, def.row_need, head.has_data, head.has_error, &parts)) {
        LogParseFailed(__LINE__, kFamily, -101, LogsMsgId(def.msg_id) ? def.msg_id : 0);
        return false;
    }
    h->session_no = head.session_no;
    h->request_no = head.request_id;
    h->is_last = head.is_last != 0;
    if (parts.error) ReadErrorRecord(parts.error, byte_order, &h->error);
    if (parts.record) h->record_at = static_cast<uint64_t>(parts.record - data);
    h->named_session = NamedSession(def.msg_id, parts.record, byte_order);
    return true;
}

bool ReadPagedHead(const AnswerDef& def, const char* data, std::size_t size, bool byte_order, AnswerHead* h) {
    if (GetMarginApi() == nullptr) return false;
    CreditPageRspHead head;
    AnswerParts parts;
    if (size <= kPageRspHeadSize - 1 || !ReadPageRspHead(data, size, byte_order, &head) ||
        !LocateAnswerParts(data, size, kPageRspHeadSize, def.row_need, head.has_data, head.has_error, &parts)) {
        LogParseFailed(__LINE__, kFamily, -101, def.msg_id);
        return false;
    }
    if (parts.error) {
        // read (and its text completed) for the log, but the paged callback takes no error
        OXAErrorInfo error;
        ReadErrorRecord(parts.error, byte_order, &error);
        const int32_t code = error.error_id;  // a copy: the record is packed
        if (code != 0) spdlog::debug("[{}] MsgID[0x{:02x}] error {} {}", kFamily, def.msg_id, code, error.error_msg);
    }
    h->session_no = head.session_no;
    h->request_no = head.request_id;
    h->is_last = head.is_last != 0;
    if (parts.record) h->record_at = static_cast<uint64_t>(parts.record - data);
    h->index = head.index;
    h->page_size = static_cast<uint64_t>(int64_t{head.req_count});
    h->reference = static_cast<int64_t>(head.reference);
    h->named_session = NamedSession(def.msg_id, parts.record, byte_order);
    return true;
}

constexpr AnswerFamily kSingle{&ReadSingleHead, LastRow::kHeadFlag, Malformed::kNull, false, 0,
                               RowPosition::kNone, nullptr, false, true};
constexpr AnswerFamily kPaged{&ReadPagedHead, LastRow::kHeadFlag, Malformed::kNull, false, 0,
                              RowPosition::kNone, nullptr, false, true};

template <typename Rec, const SwapList* List>
void Copy(const char* rec, std::size_t, Rec& out, const Answer& a) {
    CopyRecord(rec, *List, a.byte_order, &out);
}

template <const SwapList* List, auto Call>
constexpr AnswerDef One(uint32_t id, const AnswerFamily* family = &kSingle) {
    using Rec = RecordOf<Call>;
    AnswerDef s{id, kFamily, family, sizeof(Rec), RecordFor<&Copy<Rec, List>, Call>()};
    s.logs_entry = false;
    return s;
}

// 0x289: the record is one double, handed over by value; 0.0 when the answer has none.
void OnCreditInfo6(CTradeDriver&, int frame_id, int32_t, const char* data, int len, int, bool byte_order, int16_t,
                   int16_t, uint32_t node_id) {
    static const AnswerDef kDef{kMsgQueryCreditInfo6Rsp, kFamily, nullptr, sizeof(double), {}};
    const std::size_t size = static_cast<std::size_t>(len);
    AnswerHead h;
    if (!ReadSingleHead(kDef, data, size, byte_order, &h)) return;
    uint64_t session_id = 0;
    if (!SessionOf(kFamily, node_id, frame_id, h.session_no, h.is_last, &session_id)) return;
    double value = 0.0;
    if (h.record_at != 0) {
        const uint64_t bits = wire::load<uint64_t>(data + h.record_at, BodyOrder(byte_order));
        std::memcpy(&value, &bits, sizeof value);
    }
    if (TraderSpi* spi = GetTraderSpi()) spi->OnQueryCreditInfo6(value, &h.error, h.request_id(), session_id);
}

// ---------------------------------------------------------------------------------------
// Extended paged answers: CreditPageRspHeadEx, then rsp_count records of record_size bytes, run
// by the answer engine.

// The pledge and target answers log their head.
bool LogsHead(uint32_t msg_id) {
    return msg_id == kMsgQueryCreditPledgeStkByPageRsp || msg_id == kMsgQueryCreditTargetStkByPageRsp;
}

// Never converted; one answer per page asked for.
bool ReadExtHead(const AnswerDef& def, const char* data, std::size_t size, bool, AnswerHead* h) {
    if (size < kExtPageHeadSize) {
        LogParseFailed(__LINE__, def.name, -101);
        return false;
    }
    ReadExtendedHead(data, size, h);
    if (LogsHead(def.msg_id))
        spdlog::debug("{} session_no[{}] request_id[{}] req_count[{}] record_size[{}] rsp_count[{}]", def.name,
                      h->session_no, h->request_no, h->page_size, h->stride, h->count);
    return true;
}

constexpr AnswerFamily kExtPaged{&ReadExtHead, LastRow::kEachAnswer, Malformed::kNull, true, 0,
                                 RowPosition::kNone, nullptr, false};

void FillPledge(const char* rec, std::size_t n, OXACreditPledgeStkInfo& out) {
    out.market = ScalarAt<int32_t>(rec, n, 8);
    TextAt(out.ticker, rec, n, 12, sizeof out.ticker - 1);
}
void FillTarget(const char* rec, std::size_t n, OXACreditTargetStkInfo& out) {
    out.market = ScalarAt<int32_t>(rec, n, 8);
    TextAt(out.ticker, rec, n, 12, sizeof out.ticker - 1);
    out.field_20 = ScalarAt<int32_t>(rec, n, 28);
    out.field_24 = ScalarAt<int32_t>(rec, n, 32);
}
void FillSecurity(const char* rec, std::size_t n, OXASecurityInfo& out) {
    TextAt(out.ticker, rec, n, 0, sizeof out.ticker - 1);
    TextAt(out.name, rec, n, 16, sizeof out.name - 1);
    out.market = ScalarAt<int32_t>(rec, n, 80);
    out.ticker_type = ScalarAt<int32_t>(rec, n, 84);
    out.field_96 = ScalarAt<uint8_t>(rec, n, 96);
    out.field_97 = ScalarAt<double>(rec, n, 97);
    out.field_105 = ScalarAt<double>(rec, n, 105);
    out.field_113 = ScalarAt<double>(rec, n, 113);
}
void FillDebt(const char* rec, std::size_t n, OXAStkDebtInfo& out) {
    out.market = ScalarAt<int32_t>(rec, n, 0);
    TextAt(out.ticker, rec, n, 4, sizeof out.ticker - 1);
    out.field_20 = ScalarAt<int64_t>(rec, n, 36);
    out.field_28 = ScalarAt<int64_t>(rec, n, 44);
    out.field_36 = ScalarAt<int64_t>(rec, n, 52);
    out.field_44 = ScalarAt<int64_t>(rec, n, 60);
    out.field_52 = ScalarAt<int64_t>(rec, n, 68);
}

int64_t NextReferenceAt0(const char* rec, std::size_t n) {
    return static_cast<int64_t>(ScalarAt<uint64_t>(rec, n, 0) + 1);
}
int64_t NextReferenceAt76(const char* rec, std::size_t n) {
    return static_cast<int64_t>(ScalarAt<uint64_t>(rec, n, 76) + 1);
}
// the security record's position is 32 bits wide, and so is its successor
int64_t NextReferenceAt121(const char* rec, std::size_t n) {
    return static_cast<int64_t>(static_cast<uint32_t>(ScalarAt<uint32_t>(rec, n, 121) + 1u));
}

template <typename Rec, void (*F)(const char*, std::size_t, Rec&)>
void Fill(const char* rec, std::size_t n, Rec& out, const Answer&) {
    F(rec, n, out);
}

constexpr AnswerDef Extended(uint32_t id, const char* name, std::size_t need, AnswerRecord record,
                              ReferenceFn reference, const char* last_log) {
    AnswerDef s{id, name, &kExtPaged, need, record};
    s.reference = reference;
    s.last_log = last_log;
    return s;
}


// ---------------------------------------------------------------------------------------
// Answers with handlers of their own; none is converted.

// The head of an answer with a handler of its own, and its session: false when the head is cut
// (the parse-failed line names the handler's line) or the answer has no session here. The query
// ends with this answer when always_last, else when the head says so.
bool OpenAnswer(const char* handler, int line, const char* data, std::size_t size, uint32_t node_id, int frame_id,
                bool always_last, CreditRspHead* head, uint64_t* session_id) {
    if (!ReadRspHead(data, size, false, head)) {
        LogParseFailed(line, handler, -101);
        return false;
    }
    return SessionOf(handler, node_id, frame_id, head->session_no, always_last || head->is_last != 0, session_id);
}

// 0x279: the head, the 104-byte wire record at 19, the error record after it when has_error.
void OnQueryIPOInfoList(CTradeDriver&, int frame_id, int32_t, const char* data, int len, int, bool, int16_t,
                        int16_t, uint32_t node_id) {
    const std::size_t size = static_cast<std::size_t>(len);
    CreditRspHead head;
    uint64_t session_id = 0;
    if (!OpenAnswer("OnQueryIPOInfoList", __LINE__, data, size, node_id, frame_id, false, &head, &session_id)) return;
    const int request_id = RequestIdOf(head.request_id);
    TraderSpi* spi = GetTraderSpi();
    const std::size_t error_at = kRspHeadSize + kIPOInfoWireSize;
    if (head.has_error) {
        if (size < error_at + kErrorInfoSize) {
            LogParseFailed(__LINE__, "OnQueryIPOInfoList", -101);
            return;
        }
        OXAErrorInfo error;
        ReadErrorRecord(data + error_at, false, &error);
        if (spi) spi->OnQueryIPOInfoList(nullptr, &error, request_id, head.is_last != 0, session_id);
        return;
    }
    OXAErrorInfo none{};
    if (size < error_at) {
        // no whole record: an answer without one
        if (spi) spi->OnQueryIPOInfoList(nullptr, &none, request_id, head.is_last != 0, session_id);
        return;
    }
    const char* rec = data + kRspHeadSize;
    const std::size_t n = kIPOInfoWireSize;
    OXAIPOInfo info;
    std::memset(&info, 0, sizeof info);
    info.market = ScalarAt<int32_t>(rec, n, 0);
    TextAt(info.ticker, rec, n, 4, sizeof info.ticker - 1);
    TextAt(info.name, rec, n, 20, sizeof info.name - 1);
    info.ticker_type = ScalarAt<int32_t>(rec, n, 84);
    info.field_88 = ScalarAt<double>(rec, n, 88);
    info.field_96 = ScalarAt<int32_t>(rec, n, 96);
    info.field_100 = ScalarAt<int32_t>(rec, n, 100);
    if (spi) spi->OnQueryIPOInfoList(&info, &none, request_id, head.is_last != 0, session_id);
}

// 0x333: the other server's amount is the double at 8 of the 412-byte record; the error record
// sits after the record and is read when the message holds it, whatever the flags say.
void OnQueryOtherServerFund(CTradeDriver&, int frame_id, int32_t, const char* data, int len, int, bool, int16_t,
                            int16_t, uint32_t node_id) {
    const std::size_t size = static_cast<std::size_t>(len);
    CreditRspHead head;
    uint64_t session_id = 0;
    if (!OpenAnswer("OnQueryOtherServerFund", __LINE__, data, size, node_id, frame_id, true, &head, &session_id))
        return;
    const std::size_t error_at = kRspHeadSize + kOtherServerFundWireSize;
    OXAErrorInfo error{};
    if (size >= error_at + kErrorInfoSize) ReadErrorRecord(data + error_at, false, &error);
    OXAOtherServerFundInfo info;
    std::memset(&info, 0, sizeof info);
    info.amount = ScalarAt<double>(data, size, kRspHeadSize + 8);
    info.query_type = 1;
    if (TraderSpi* spi = GetTraderSpi())
        spi->OnQueryOtherServerFund(&info, &error, RequestIdOf(head.request_id), session_id);
}

// 0x21025: session number, request id, the error code at 28, the 129-byte record at 32; a record
// that starts with a zero byte and has market 0 is no record.
void OnQuerySecurityInfo(CTradeDriver&, int frame_id, int32_t, const char* data, int len, int, bool, int16_t,
                         int16_t, uint32_t node_id) {
    const std::size_t size = static_cast<std::size_t>(len);
    if (size < kSecurityAnswerRecordAt) {
        LogParseFailed(__LINE__, "OnQuerySecurityInfo", -101);
        return;
    }
    uint64_t session_id = 0;
    if (!SessionOf("OnQuerySecurityInfo", node_id, frame_id, ScalarAt<uint64_t>(data, size, 0), true, &session_id))
        return;
    OXAErrorInfo error{};
    error.error_id = ScalarAt<int32_t>(data, size, 28);
    FillErrorMsg(&error);
    OXASecurityInfo info;
    const bool whole = size >= kSecurityAnswerRecordAt + sizeof info;
    if (whole) std::memcpy(&info, data + kSecurityAnswerRecordAt, sizeof info);
    const bool none = !whole || (info.ticker[0] == 0 && ScalarAt<int32_t>(data, size, kSecurityAnswerRecordAt + 80) == 0);
    if (TraderSpi* spi = GetTraderSpi())
        spi->OnQuerySecurityInfo(none ? nullptr : &info, &error, RequestIdOf(ScalarAt<uint64_t>(data, size, 8)), true,
                                 session_id);
}

// The answers of requests nothing sends.
void onEmptyReply(CTradeDriver&, int, int32_t, const char*, int, int, bool, int16_t, int16_t, uint32_t) {}

// The answers run by the engine.
constexpr AnswerDef kAnswers[] = {
    One<&kSwapFundInfo, &TraderSpi::OnQueryFund>(kMsgQueryFundRsp),
    One<&kSwapAssetInfo, &TraderSpi::OnQueryAsset>(kMsgQueryAssetRsp),
    One<&kSwapPositionInfo, &TraderSpi::OnQueryPosition>(kMsgQueryPositionRsp),
    One<&kSwapCreditInfo2, &TraderSpi::OnQueryCreditInfo2>(kMsgQueryCreditInfo2Rsp),
    One<&kSwapCreditInfo3, &TraderSpi::OnQueryCreditInfo3>(kMsgQueryCreditInfo3Rsp),
    One<&kSwapOrderInfo, &TraderSpi::OnQueryOrder>(kMsgQueryOrderRsp),
    One<&kSwapOrderInfo, &TraderSpi::OnQueryOrder>(kMsgQueryUnfinishedOrdersRsp),
    One<&kSwapTradeReport, &TraderSpi::OnQueryTrade>(kMsgQueryTradeRsp),
    One<&kSwapCreditInfo7, &TraderSpi::OnQueryCreditInfo7>(kMsgQueryCreditInfo7Rsp),
    One<&kSwapCreditInfo5, &TraderSpi::OnQueryCreditInfo5>(kMsgQueryCreditInfo5Rsp),
    One<&kSwapFundTransferNotice, &TraderSpi::OnQueryFundTransfer>(kMsgQueryFundTransferRsp),
    One<&kSwapCreditInfo1, &TraderSpi::OnQueryCreditInfo1>(kMsgQueryCreditInfo1Rsp),
    One<&kSwapIPOQuotaInfo, &TraderSpi::OnQueryIPOQuotaInfo>(kMsgQueryIPOQuotaRsp),
    One<&kSwapCreditInfo11, &TraderSpi::OnQueryCreditInfo11>(kMsgQueryCreditInfo11Rsp),
    One<&kSwapCreditInfo12, &TraderSpi::OnQueryCreditInfo12>(kMsgQueryCreditInfo12Rsp),
    One<&kSwapCreditInfo10, &TraderSpi::OnQueryCreditInfo10>(kMsgQueryCreditInfo10Rsp),
    One<&kSwapCreditInfo9, &TraderSpi::OnQueryCreditInfo9>(kMsgQueryCreditInfo9Rsp),
    One<&kSwapCreditInfo13, &TraderSpi::OnQueryCreditInfo13>(kMsgQueryCreditInfo13Rsp),
    One<&kSwapCreditInfo14, &TraderSpi::OnQueryCreditInfo14>(kMsgQueryCreditInfo14Rsp),
    One<&kSwapIssueInfo, &TraderSpi::OnQueryIssueInfoList>(kMsgQueryIssueInfoListRsp),
    One<&kSwapOrderInfo, &TraderSpi::OnQueryOrderByPage>(kMsgQueryOrderByPageRsp, &kPaged),
    One<&kSwapTradeReport, &TraderSpi::OnQueryTradeByPage>(kMsgQueryTradeByPageRsp, &kPaged),
    One<&kSwapCreditInfo3, &TraderSpi::OnQueryCreditInfo4>(kMsgQueryCreditInfo4Rsp, &kPaged),
    One<&kSwapPositionInfo, &TraderSpi::OnQueryPositionByPage>(kMsgQueryPositionByPageRsp, &kPaged),
    One<&kSwapCreditInfo7, &TraderSpi::OnQueryCreditInfo8>(kMsgQueryCreditInfo8Rsp, &kPaged),
    Extended(kMsgQueryCreditPledgeStkByPageRsp, "OnQueryCreditPledgeStkByPage", kPledgeStkRecordMin,
             RecordFor<&Fill<OXACreditPledgeStkInfo, &FillPledge>, &TraderSpi::OnQueryCreditPledgeStkByPage>(),
             &NextReferenceAt0, "OnQueryCreditPledgeStkByPage get Last "),
    Extended(kMsgQueryCreditTargetStkByPageRsp, "OnQueryCreditTargetStkByPage", kTargetStkRecordMin,
             RecordFor<&Fill<OXACreditTargetStkInfo, &FillTarget>, &TraderSpi::OnQueryCreditTargetStkByPage>(),
             &NextReferenceAt0, "OnQueryCreditTargetStkByPage get Last "),
    Extended(kMsgQuerySecurityByPageRsp, "OnQuerySecurityByPage", kSecurityRecordMin,
             RecordFor<&Fill<OXASecurityInfo, &FillSecurity>, &TraderSpi::OnQuerySecurityByPage>(),
             &NextReferenceAt121, "security query by page get Last "),
    Extended(kMsgQueryStkDebtByLocationRsp, "OnQueryStkDebtByLocation", kStkDebtRecordMin,
             RecordFor<&Fill<OXAStkDebtInfo, &FillDebt>, &TraderSpi::OnQueryStkDebtByLocation>(),
             &NextReferenceAt76, "stk debt query by location get Last "),
};

constexpr HandlerBinding kOwnHandlers[] = {
    {kMsgQueryCreditInfo6Rsp, &OnCreditInfo6, 0},
    {kMsgQueryIPOInfoListRsp, &OnQueryIPOInfoList, 0},
    {kMsgQueryOtherServerFundRsp, &OnQueryOtherServerFund, 0},
    {kMsgQuerySecurityInfoRsp, &OnQuerySecurityInfo, 0},

    {kMsgUnusedRsp295, &onEmptyReply, 0},
    {kMsgUnusedRsp297, &onEmptyReply, 0},
    {kMsgUnusedRsp299, &onEmptyReply, 0},
    {kMsgUnusedRsp301, &onEmptyReply, 0},
    {kMsgUnusedRsp303, &onEmptyReply, 0},
};

constexpr auto kQueryHandlers = AnswerBindings<CTradeDriver, kMargin, kAnswers>(kOwnHandlers);

}  // namespace

HandlerSet QueryAnswerHandlers() noexcept { return HandlerSet(kQueryHandlers.data(), kQueryHandlers.size()); }

}  // namespace MARGIN
}  // namespace API
}  // namespace OXA
