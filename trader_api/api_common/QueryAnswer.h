// The one engine for query answers, every business's answers written as table rows.
//
// An answer is read in four steps, the same for spot, margin and option: the business's head
// reader gives the head in common terms; the session it belongs to is found by one rule
// (AnswerSessions: the session number, the connection, the account echoed, an order id in its
// first row, the query in flight under its frame's request id); its rows that lie wholly inside
// the message are converted one at a time into a zeroed record and handed to the application
// (AnswerCallbacks.h), the family's last-row rule marking the row that ends the query; and a
// self-continuing query asks for its next page through the business's paging table. The query
// stops counting as in flight once the application was told its last row, or with each answer
// where every page is asked for by the application.
//
// What differs between businesses is data: the head reader (and with it the byte order), the
// row conversion, the last-row rule, the paging and its follow-up request, and the few log lines
// that are each business's own (AnswerBusiness). Answers whose layout fits no family (one
// record behind flags, the asset switch, the rate) keep a handler of their own that still
// finds its session with FindAnswerSession and reaches the application with a DeliverFn.
#pragma once

#include <oxa_api/OXAApiStruct.h>

#include <array>
#include <cstddef>
#include <cstdint>
#include <iterator>
#include <new>
#include <utility>

#include "api_common/AnswerCallbacks.h"
#include "api_common/AnswerSessions.h"
#include "api_common/HandlerTable.h"
#include "api_common/QueryPaging.h"

namespace OXA {
namespace API {

struct tagSessionInfo;
struct AnswerDef;

// The head of an answer in common terms.
struct AnswerHead {
    uint64_t session_no = 0;
    uint64_t request_no = 0;  // the head's request id, whole (the key of a query's pages)
    bool is_last = false;     // the head's flag
    OXAErrorInfo error{};     // what every call with an error argument gets
    bool error_stops_rows = false;  // a nonzero code: the answer carries no rows
    int64_t count = 0;        // rows announced; a negative count is a fault
    uint64_t rows_at = 0;     // the first row
    uint64_t stride = 0;      // from one row to the next
    uint64_t page_size = 0;   // rows one page holds (req_count of the paged callbacks)
    uint32_t total = 0;       // rows the whole query yields (position rules)
    uint64_t fund_account = 0;  // the account the answer echoes; 0: none
    uint64_t named_session = 0;  // the session of an order id the head reader found; 0: none
    // Answers of at most one record: where it starts (0: none), and the page counters.
    uint64_t record_at = 0;
    int64_t index = 0;
    int64_t reference = 0;
    int request_id() const { return static_cast<int>(static_cast<uint32_t>(request_no)); }
};

// A received answer, as the driver hands it over.
struct Received {
    int frame_id;  // the request id of its frame
    const char* data;
    std::size_t len;
    bool byte_order;
    uint32_t node_id;
};

// An answer whose session is known (or, for a business that delivers without one, is not).
struct Answer {
    const AnswerDef* def = nullptr;
    const char* data = nullptr;  // the whole message
    std::size_t len = 0;
    bool byte_order = false;  // the sender's flag
    AnswerHead head;
    const tagSessionInfo* info = nullptr;  // null: delivered with session 0
    uint64_t session_id = 0;
    int frame_id = 0;
};

// ---- per-business hooks --------------------------------------------------------------------

struct AnswerBusiness {
    AnswerSessions* (*sessions)();  // the back-end's index; null when there is none
    TraderSpi* (*spi)();
    // An answer of no session here: logs it and returns true when it is dropped, false when it
    // goes to the application with session 0.
    bool (*missing)(const AnswerDef& def, const AnswerHead& head);
    // Before the head is read (entry lines); null: none.
    void (*entry)(const AnswerDef& def);
    // Rows announced that do not all lie inside the message (fit of wanted).
    void (*short_rows)(const Answer& a, uint64_t fit, uint64_t wanted);
    // A converted row, before its call; null: nothing.
    void (*row_log)(const Answer& a, int64_t position);
};

// ---- families ------------------------------------------------------------------------------

// False: the answer is not read (the reader logged why).
using HeadReader = bool (*)(const AnswerDef& def, const char* data, std::size_t len, bool byte_order,
                            AnswerHead* out);

enum class LastRow {
    kHeadFlag,     // the head's flag, on the answer's last row
    kEachAnswer,   // the answer's last row: one answer is the whole query (or page)
    kPosition,     // the row whose position reaches the total
    kPosition999,  // that, or the first row beyond position 999
    kFullPage,     // the last row of a page that is not full; a full page asks for the next
};

// An answer that announces rows of which none lies inside it (or a negative count).
enum class Malformed {
    kNullIfEnds,  // one call without a record when the answer ends its query
    kNull,        // one call without a record, marked last
    kEndedEarly,  // the same, with kErrQueryEndedEarly
};

// Where a row's position index stands: none; an int32 at 0 (the position itself); a uint32 at
// 0 whose successor is the reference and the next page's start.
enum class RowPosition { kNone, kInt32, kUint32Next };

struct AnswerPaging {
    PageContinuation& (*table)();
    // Queries asked again under one request id are followed side by side (started at the send).
    bool side_by_side;
    // The next page is asked for before the call of the row that asks (its call then follows).
    bool ask_before_call;
    // The query ends because a page was cut short; null: no line.
    void (*cut)(const Answer& a, int64_t position);
    // The next page was not asked for (no progress, the page cap, a failed send).
    void (*stalled)(const Answer& a, const PageContinuation::Step& step, int64_t first, int64_t next);
};

struct AnswerFamily {
    HeadReader read_head;
    LastRow last;
    Malformed malformed;
    bool ends_each_answer;  // the application asks for every page: each answer ends its query
    std::size_t body_at;    // the record after the row's position index
    RowPosition position;
    const AnswerPaging* paging;  // self-continuing; null: none
    bool logs_rows;              // business row_log for each row
    // At most one record, where the head says (its counters from the head): one call.
    bool one_record = false;
    uint32_t min_len = 0;  // the shortest message the family reads: the driver drops a shorter one
};

// ---- one answer as a table row ---------------------------------------------------------------

// Fills a record (zero-initialised by the thunk) from a row of len bytes.
using ConvertFn = void (*)(const char* row, std::size_t len, void* out, const Answer& a);
// The successor of a row's reference for the paged callbacks.
using ReferenceFn = int64_t (*)(const char* row, std::size_t len);
// Builds and sends the follow-up request from next; the send's result (0 when sent).
using FollowUpFn = int (*)(const Answer& a, const char* row, std::size_t len, int64_t next);

struct AnswerRecord {
    std::size_t size;
    ConvertFn convert;
    DeliverFn deliver;
};

constexpr std::size_t kMaxAnswerRecord = 1024;

namespace answer_detail {
template <typename Rec, void (*Fill)(const char*, std::size_t, Rec&, const Answer&)>
void ConvertAs(const char* row, std::size_t len, void* out, const Answer& a) {
    Fill(row, len, *new (out) Rec{}, a);
}
}  // namespace answer_detail

// The record of an answer: Fill builds it, Call (a TraderSpi operation) receives it.
template <auto Fill, auto Call>
constexpr AnswerRecord RecordFor() {
    using Rec = RecordOf<Call>;
    static_assert(sizeof(Rec) <= kMaxAnswerRecord, "answer record larger than the engine's storage");
    return AnswerRecord{sizeof(Rec), &answer_detail::ConvertAs<Rec, Fill>, kDeliver<Call>};
}

struct AnswerDef {
    uint32_t msg_id;
    const char* name;
    const AnswerFamily* family;
    std::size_t row_need;  // bytes of a row that its conversion reads, its position index included
    AnswerRecord record;
    FollowUpFn follow_up = nullptr;
    std::size_t rows_at = 0;       // where the head reader finds the rows, when the family varies it
    std::size_t fund_echo_at = 0;  // the account the answer echoes (u64); 0: none
    std::size_t order_id_at = 0;   // in a row: an order id of the answer's session; 0: none
    ReferenceFn reference = nullptr;  // paged: the reference of a row; null: by the family's position
    const char* last_log = nullptr;   // debug line on the answer's last row
    bool single = false;              // at most one record is delivered
    bool logs_entry = true;
    uint32_t query_id = 0;            // the request a follow-up asks again with; 0: none
};

// Runs an answer of a family through the engine.
void RunAnswer(const AnswerBusiness& business, const AnswerDef& def, const Received& msg);

namespace answer_detail {

template <typename Driver, const AnswerBusiness& Business, const auto& Table, std::size_t I>
void RowHandler(Driver&, int frame_id, int32_t, const char* data, int len, int, bool byte_order, int16_t, int16_t,
                uint32_t node_id) {
    RunAnswer(Business, Table[I], Received{frame_id, data, static_cast<std::size_t>(len), byte_order, node_id});
}

template <typename Driver, const AnswerBusiness& Business, const auto& Table, std::size_t M, std::size_t... I>
constexpr std::array<typename HandlerTable<Driver>::Binding, sizeof...(I) + M> Bindings(
    const typename HandlerTable<Driver>::Binding (&own)[M], std::index_sequence<I...>) {
    std::array<typename HandlerTable<Driver>::Binding, sizeof...(I) + M> out{
        {{Table[I].msg_id, &RowHandler<Driver, Business, Table, I>, Table[I].family->min_len}...}};
    for (std::size_t i = 0; i < M; ++i) out[sizeof...(I) + i] = own[i];
    return out;
}

}  // namespace answer_detail

// The driver's bindings of a table of answers, one handler per row that runs its row, followed
// by the bindings of the answers with handlers of their own.
template <typename Driver, const AnswerBusiness& Business, const auto& Table, std::size_t M>
constexpr auto AnswerBindings(const typename HandlerTable<Driver>::Binding (&own)[M]) {
    return answer_detail::Bindings<Driver, Business, Table>(own, std::make_index_sequence<std::size(Table)>{});
}

// The 56-byte extended head that spot and margin answers share: session number (u64 at 0),
// request id (u64 at 8), page size (u32 at 32), record count (u32 at 36), stride (u32 at 40);
// the records from 56.
void ReadExtendedHead(const char* data, std::size_t len, AnswerHead* out);
constexpr std::size_t kExtendedHeadSize = 56;

// ---- the parts, for the answers with handlers of their own ---------------------------------

// The session of an answer by the one rule: false when it goes to no one (sessions share its
// number and it fits none or several, or it has no session and the business drops such answers).
bool FindAnswerSession(const AnswerBusiness& business, const AnswerDef& def, const AnswerSessions::Clues& clues,
                       const AnswerHead& head, const tagSessionInfo** info, uint64_t* session_id);
// The query the answer belongs to has had its last answer.
void EndAnswerQuery(const AnswerBusiness& business, uint64_t session_id, int frame_id);
// Hands one call to the application's callback object.
void Deliver(const AnswerBusiness& business, DeliverFn deliver, const Delivery& d);

}  // namespace API
}  // namespace OXA
