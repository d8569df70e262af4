/*
 * Reads the margin wire: the three answer heads, the bounds of an answer's record and error
 * record, the error record itself and the request head a sent message starts with. Each head is
 * read field by field into a local copy, so a short message yields a zeroed head rather than a
 * partial one. LocateAnswerParts then checks that the record and the error record the head
 * promises both fit before a handler reads them. The swap lists are generated from the header's
 * OXA_MARGIN_SWAP_LISTS, so the declarations, the definitions and AllSwapLists stay in step, and
 * SwapFields applies one to a caller-owned copy.
 */
#include "core/margin_api/MarginWire.h"

#include <spdlog/spdlog.h>

#include "api/ErrorMsg.h"
#include "api/SessionTables.h"

namespace OXA {
namespace API {
namespace MARGIN {

namespace {

// A head is its fields in wire order, read into a copy; a message too short for them gives
// the zeroed head and false.
template <typename Head, typename... Field>
bool ReadFields(const char* data, std::size_t len, bool byte_order, Head* out, Field Head::*... fields) noexcept {
    // With the flag set the order is the reverse of the host's, so a little-endian host reads the
    // body as big-endian.
    const ByteOrder order = BodyOrder(byte_order);
    WireReader r(data, len);
    // The fold reads the member pointers in argument order, which is wire order; h starts
    // value-initialised, so nothing uninitialised can reach out.
    Head h;
    (r.read(h.*fields, order), ...);
    *out = r.ok() ? h : Head{};
    return r.ok();
}

}  // namespace

bool ReadRspHead(const char* data, std::size_t len, bool byte_order, CreditRspHead* out) noexcept {
    using H = CreditRspHead;
    // 8 + 8 + 1 + 1 + 1 bytes, which is kRspHeadSize (19).
    return ReadFields(data, len, byte_order, out, &H::session_no, &H::request_id, &H::is_last, &H::has_data,
                      &H::has_error);
}

bool ReadPageRspHead(const char* data, std::size_t len, bool byte_order, CreditPageRspHead* out) noexcept {
    using H = CreditPageRspHead;
    // 8 + 4 + 4 + 4 + 8 + 1 + 1 + 1 bytes, which is kPageRspHeadSize (31).
    return ReadFields(data, len, byte_order, out, &H::session_no, &H::request_id, &H::index, &H::req_count,
                      &H::reference, &H::is_last, &H::has_data, &H::has_error);
}

bool ReadFlowHead(const char* data, std::size_t len, bool byte_order, CreditFlowHead* out) noexcept {
    using H = CreditFlowHead;
    // 8 + 8 + 4 + 1 bytes, which is kFlowHeadSize (21); first and second are read only to move
    // past them.
    return ReadFields(data, len, byte_order, out, &H::first, &H::second, &H::count, &H::end_flag);
}

bool LocateAnswerParts(const char* data, std::size_t len, std::size_t head_size, std::size_t record_size,
                       uint8_t has_data, uint8_t has_error, AnswerParts* out) noexcept {
    *out = AnswerParts{};
    WireReader r(data, len);
    AnswerParts parts;
    if (!r.skip(head_size)) return false;
    // The error record follows the record: with a 19-byte head, a 100-byte record and both flags
    // set, the error starts at 119 and the message needs 247 bytes.
    if (has_data) parts.record = reinterpret_cast<const char*>(r.view(record_size));
    if (has_error) parts.error = reinterpret_cast<const char*>(r.view(kErrorInfoSize));
    // One check after both views covers a failure in either.
    if (!r.ok()) return false;
    *out = parts;
    return true;
}

void ReadErrorRecord(const char* wire, bool byte_order, OXAErrorInfo* out) noexcept {
    // The whole record is copied as received, and only error_id is converted afterwards; the text
    // needs no conversion.
    std::memcpy(out, wire, sizeof *out);
    out->error_id = wire::load<int32_t>(wire, BodyOrder(byte_order));
    // a text that fills its field is cut to end inside it, so callers can read it as a string
    out->error_msg[sizeof out->error_msg - 1] = '\0';
    FillErrorMsg(out);
}

// Written in host order: 8 + 4 + 8 + 2 bytes, which is kReqHeadSize (22).
void WriteReqHead(WireWriter& w, const tagSessionInfo& info, uint16_t client_id) noexcept {
    w.write_host<uint64_t>(info.nFundAcc);
    w.write_host<uint32_t>(info.nFundAccIndex);
    w.write_host<uint64_t>(info.nSessionID);
    w.write_host<uint16_t>(client_id);
}

void LogParseFailed(int line, const char* handler, int code, uint32_t msg_id) noexcept {
    // A msg_id of 0 means none was given, so that form leaves MsgID out of the line.
    if (msg_id != 0)
        spdlog::warn("[{}:{}:{}] Parse Msg Failed[{}] MsgID[{}]", kDriverSource, line, handler, code, msg_id);
    else
        spdlog::warn("[{}:{}:{}] Parse Msg Failed[{}]", kDriverSource, line, handler, code);
}

// ---------------------------------------------------------------------------------------
// Swap lists, from the public layouts: every int32 and 8-byte field, texts and single bytes
// left alone.

namespace {

// Each entry is a byte offset into the public record and a width; SwapFields checks every entry
// against sizeof the record.
constexpr SwapField kOrderInfoFields[] = {
    {0, 8},   {8, 4},   {12, 4},  {16, 8},  {40, 4},  {44, 8},   {52, 8},   {60, 4},
    {72, 8},  {80, 8},  {88, 8},  {96, 8},  {104, 8}, {112, 8},  {131, 4},  {135, 4},
};

constexpr SwapField kTradeReportFields[] = {
    {0, 8}, {8, 4}, {28, 4}, {32, 4}, {58, 8}, {66, 8}, {74, 8}, {82, 8}, {90, 8},
};

constexpr SwapField kPositionInfoFields[] = {
    {80, 4},  {84, 8},  {92, 8},  {100, 8}, {108, 8}, {116, 8}, {124, 8}, {132, 4},
    {136, 4}, {140, 8}, {148, 8}, {156, 8}, {164, 8}, {172, 8},
};

constexpr SwapField kAssetInfoFields[] = {
    {0, 8},   {8, 8},   {16, 8},  {24, 8},  {32, 8},  {40, 8},  {48, 8},  {56, 8},  {64, 4},
    {68, 8},  {76, 8},  {84, 8},  {92, 8},  {100, 8}, {108, 8}, {116, 8}, {124, 8}, {132, 8},
    {140, 8}, {148, 8}, {156, 8}, {164, 8}, {172, 8}, {180, 8}, {188, 8}, {196, 8},
};

constexpr SwapField kFundInfoFields[] = {
    {0, 4},  {4, 8},  {12, 8}, {20, 8}, {28, 8}, {36, 8},  {44, 8},  {52, 8},
    {60, 8}, {68, 8}, {76, 8}, {84, 8}, {92, 8}, {100, 8}, {108, 8},
};

constexpr SwapField kCreditInfo3Fields[] = {
    {0, 4},  {37, 8},  {45, 8},  {53, 4},  {77, 8},  {85, 8},  {93, 8},
    {102, 8}, {110, 8}, {118, 8}, {126, 8}, {134, 8}, {142, 8},
};

constexpr SwapField kCreditInfo7Fields[] = {{20, 8}, {28, 8}, {36, 8}, {44, 8}, {52, 4}};
constexpr SwapField kFundTransferNoticeFields[] = {{0, 8}, {8, 4}, {12, 8}, {20, 4}, {24, 8}};
constexpr SwapField kIPOQuotaInfoFields[] = {{0, 4}, {4, 4}, {8, 4}, {12, 4}};
constexpr SwapField kIssueInfoFields[] = {{0, 4}, {84, 4}, {104, 8}, {112, 4}, {116, 4}};
constexpr SwapField kCreditInfo1Fields[] = {{0, 8}, {12, 8}, {20, 8}, {29, 4}};
constexpr SwapField kCreditInfo2Fields[] = {{0, 8}, {8, 8}, {16, 8}, {24, 8}, {32, 8}, {40, 8}};
constexpr SwapField kCreditInfo5Fields[] = {{20, 8}, {28, 8}};
constexpr SwapField kAt0Fields[] = {{0, 8}};    // OXACreditInfo9
constexpr SwapField kAt20Fields[] = {{20, 8}};  // OXACreditInfo10, 11, 13
constexpr SwapField kCreditInfo12Fields[] = {{24, 8}, {36, 8}};
constexpr SwapField kCreditInfo14Fields[] = {{0, 8}, {12, 8}, {24, 8}};

// N is taken from the array itself, so a list's count cannot differ from its entries.
template <std::size_t N>
constexpr SwapList List(const char* name, uint32_t size, const SwapField (&fields)[N]) {
    return SwapList{name, size, fields, static_cast<uint32_t>(N)};
}

}  // namespace

// Each list takes its record's name as text and sizeof the record as its size, which is the bound
// SwapFields checks each field against.
#define OXA_DEFINE_SWAP_LIST(name, record, fields) const SwapList name = List(#record, sizeof(record), fields);
OXA_MARGIN_SWAP_LISTS(OXA_DEFINE_SWAP_LIST)
#undef OXA_DEFINE_SWAP_LIST

const SwapList* const* AllSwapLists(std::size_t* count) noexcept {
#define OXA_SWAP_LIST_ADDRESS(name, record, fields) &name,
    // Built from the same X-macro, so this holds every list in the header's order.
    static const SwapList* const lists[] = {OXA_MARGIN_SWAP_LISTS(OXA_SWAP_LIST_ADDRESS)};
#undef OXA_SWAP_LIST_ADDRESS
    // count may be null when only the array is wanted.
    if (count) *count = sizeof lists / sizeof lists[0];
    return lists;
}

void SwapFields(const SwapList& list, void* record) noexcept {
    auto* bytes = static_cast<uint8_t*>(record);
    for (uint32_t i = 0; i < list.count; ++i) {
        const SwapField& f = list.fields[i];
        if (f.offset + f.width > list.size) continue;  // a list fault never writes past the record
        uint8_t* p = bytes + f.offset;
        // A big-endian load followed by a little-endian store reverses the bytes on any host: 01
        // 02 03 04 loads as 0x01020304 and is stored as 04 03 02 01; callers call this only when
        // the byte-order flag is set.
        switch (f.width) {
            case 2: wire::store<uint16_t>(p, wire::load<uint16_t>(p, ByteOrder::Big), ByteOrder::Little); break;
            case 4: wire::store<uint32_t>(p, wire::load<uint32_t>(p, ByteOrder::Big), ByteOrder::Little); break;
            case 8: wire::store<uint64_t>(p, wire::load<uint64_t>(p, ByteOrder::Big), ByteOrder::Little); break;
            // A width other than 2, 4 or 8 leaves the field untouched.
            default: break;
        }
    }
}

}  // namespace MARGIN
}  // namespace API
}  // namespace OXA
