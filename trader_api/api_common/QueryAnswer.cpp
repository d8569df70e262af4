/*
 * Carries each query answer through the engine. RunAnswer reads the head with the family's reader,
 * builds the session clues (an order id in the first row among them) and finds the session. A
 * one-record family then makes a single call in RunOne. Otherwise Run walks the rows that fit,
 * converts each into stack storage, picks the last row by the family's rule and asks for the next
 * page through the paging table, ending the query at most once.
 */
#include "api_common/QueryAnswer.h"

#include <spdlog/spdlog.h>

#include <cstring>

#include "api/SessionTables.h"
#include "api_common/AnswerRecords.h"
#include "api_common/CInnerApiInterface/CInnerApiInterface.h"

namespace OXA {
namespace API {

bool FindAnswerSession(const AnswerBusiness& business, const AnswerDef& def, const AnswerSessions::Clues& clues,
                       const AnswerHead& head, const tagSessionInfo** info, uint64_t* session_id) {
    *info = nullptr;
    *session_id = 0;
    AnswerSessions* sessions = business.sessions ? business.sessions() : nullptr;
    AnswerSessions::Found found;
    if (sessions != nullptr) found = sessions->Find(clues, def.name);
    // An undecided match (sessions sharing the number, fitting none or several) drops the answer.
    if (found.undecided) return false;
    // No session: business.missing returning true drops the answer (false here), while false
    // delivers it with session 0 and info left null.
    if (found.record == nullptr) return !business.missing(def, head);
    *info = found.record;
    *session_id = found.record->nApiSessionID;
    return true;
}

void EndAnswerQuery(const AnswerBusiness& business, uint64_t session_id, int frame_id) {
    if (session_id == 0) return;
    if (AnswerSessions* sessions = business.sessions ? business.sessions() : nullptr)
        sessions->EndQuery(session_id, frame_id);
}

void ReadExtendedHead(const char* data, std::size_t len, AnswerHead* h) {
    h->session_no = ScalarAt<uint64_t>(data, len, 0);
    h->request_no = ScalarAt<uint64_t>(data, len, 8);
    h->page_size = ScalarAt<uint32_t>(data, len, 32);
    h->count = ScalarAt<uint32_t>(data, len, 36);
    h->stride = ScalarAt<uint32_t>(data, len, 40);
    // Rows always start right after the 56-byte head; the head's flag, error and total are left as
    // they were.
    h->rows_at = kExtendedHeadSize;
}

void Deliver(const AnswerBusiness& business, DeliverFn deliver, const Delivery& d) {
    deliver(business.spi ? business.spi() : nullptr, d);
}

namespace {

// The rows of the answer that lie inside its message; logs what does not.
uint64_t RowsOf(const AnswerBusiness& business, const Answer& a) {
    const AnswerDef& def = *a.def;
    const AnswerHead& h = a.head;
    if (h.count < 0) spdlog::error("[{}] negative record count {}", def.name, h.count);
    // A negative count is logged above and, like zero or an error that stops rows, yields no rows.
    if (h.count <= 0 || (h.error_stops_rows && h.error.error_id != 0)) return 0;
    const uint64_t wanted = static_cast<uint64_t>(h.count);
    uint64_t n = RecordsThatFit(wanted, a.len, h.rows_at, h.stride, def.row_need);
    if (def.single && n > 1) n = 1;
    if (n < wanted && !(def.single && n == 1) && business.short_rows) business.short_rows(a, n, wanted);
    return n;
}

int64_t PositionOf(RowPosition kind, const char* row, std::size_t len) {
    switch (kind) {
        case RowPosition::kInt32: return ScalarAt<int32_t>(row, len, 0);
        // The stored index is one behind: a stored 41 gives position 42.
        case RowPosition::kUint32Next: return static_cast<int64_t>(ScalarAt<uint32_t>(row, len, 0)) + 1;
        case RowPosition::kNone: break;
    }
    return 0;
}

// A position as a paging table takes it: a negative one asks for nothing.
uint64_t PagePosition(int64_t position) { return position > 0 ? static_cast<uint64_t>(position) : 0; }

bool LastOf(LastRow rule, const AnswerHead& h, uint64_t i, uint64_t n, bool cut, int64_t position) {
    const bool last_row = i + 1 == n;
    switch (rule) {
        case LastRow::kHeadFlag: return last_row && h.is_last;
        case LastRow::kEachAnswer: return last_row;
        // Compares as uint32, so with total 20 the row at position 20 ends the query; a negative
        // position turns into a large value and ends it too.
        case LastRow::kPosition: return static_cast<uint32_t>(position) >= h.total;
        // With total 5000, the row at position 1000 ends the query all the same.
        case LastRow::kPosition999: return static_cast<uint32_t>(position) >= h.total || position > 999;
        case LastRow::kFullPage:
            // With page_size 50, an answer of 30 rows ends on its last row, while one of 50 leaves
            // the query open for the next page; a cut answer never ends here.
            return last_row && !cut && static_cast<uint64_t>(h.count) != h.page_size;
    }
    return false;
}

// One multi-row answer, walked once by Go; m_closed keeps Close from ending the query twice.
class Run {
public:
    Run(const AnswerBusiness& business, Answer& a) : m_business(business), m_a(a), m_family(*a.def->family) {}

    void Go() {
        const AnswerHead& h = m_a.head;
        const AnswerPaging* paging = m_family.paging;
        const uint64_t n = RowsOf(m_business, m_a);
        if (n == 0) {
            if (paging) EndPages(0);
            const bool plain = h.count == 0 || (h.error_stops_rows && h.error.error_id != 0);
            // In a kNullIfEnds family, an announced count with no row inside the message makes no
            // call and leaves the query open unless the answer ends it.
            if (!plain && m_family.malformed == Malformed::kNullIfEnds && !h.is_last &&
                m_family.last != LastRow::kEachAnswer)
                return;
            // Plain empties and families other than kEndedEarly get one call without a record,
            // marked last, with the head's error.
            if (plain || m_family.malformed != Malformed::kEndedEarly) {
                OXAErrorInfo e = h.error;
                Call(nullptr, &e, true, 0, 0);
            } else {
                EndedEarly(EndedEarlyError());
            }
            Close();
            return;
        }
        const bool cut = n < static_cast<uint64_t>(h.count);
        alignas(8) unsigned char storage[kMaxAnswerRecord];
        int64_t first = 0;
        int64_t position = 0;
        for (uint64_t i = 0; i < n; ++i) {
            const uint64_t at = h.rows_at + i * h.stride;
            const uint64_t left = m_a.len - at;
            const char* row = m_a.data + at;
            // The last row may run short of a full stride; it gets only the bytes left in the
            // message.
            const std::size_t row_len = static_cast<std::size_t>(h.stride < left ? h.stride : left);
            position = PositionOf(m_family.position, row, row_len);
            if (i == 0) first = position;
            m_a.def->record.convert(row + m_family.body_at, row_len - m_family.body_at, storage, m_a);
            if (m_family.logs_rows && m_business.row_log) m_business.row_log(m_a, position);
            const bool last = LastOf(m_family.last, h, i, n, cut, position);
            const int64_t reference = m_a.def->reference ? m_a.def->reference(row, row_len) : position;
            // Only the last row of a full, uncut page asks, and it asks before its own call, which
            // then goes out unmarked as last.
            if (paging && paging->ask_before_call && i + 1 == n && !cut &&
                static_cast<uint64_t>(h.count) == h.page_size) {
                // the full page's last row asks for the next one before its call
                const PageContinuation::Step step = paging->table().Continue(
                    Key(), PagePosition(position), [&] { return m_a.def->follow_up(m_a, row, row_len, position); });
                OXAErrorInfo e = h.error;
                Call(storage, &e, false, i + 1, reference);
                // Asked: the query stays in flight for the next page's answer.
                if (step.asked()) return;
                // Not asked: the pages end, the application gets an ended-early call with
                // ContinueErrorOf's error, and the query closes.
                paging->stalled(m_a, step, first, position);
                EndPages(first);
                EndedEarly(ContinueErrorOf(step));
                Close();
                return;
            }
            if (i + 1 == n && m_a.def->last_log != nullptr && last) spdlog::debug(m_a.def->last_log);
            OXAErrorInfo e = h.error;
            Call(storage, &e, last, i + 1, reference);
            if (last) {
                if (paging) EndPages(first);
                Close();
                return;
            }
        }
        // No paging: a query whose last row did not come stays in flight unless each answer ends
        // it.
        if (paging == nullptr) {
            if (m_family.ends_each_answer) Close();
            return;
        }
        // A page cut short cannot be continued from its last row, so the query ends with an
        // ended-early call.
        if (cut) {
            EndPages(first);
            Close();
            if (paging->cut) paging->cut(m_a, position);
            EndedEarly(EndedEarlyError());
            return;
        }
        // The follow-up is built from the answer's last row, and the positions of its first and
        // last rows go to the table.
        const PageContinuation::Step step =
            paging->table().ContinuePage(Key(), PagePosition(first), PagePosition(position), [&] {
                const uint64_t at = h.rows_at + (n - 1) * h.stride;
                return m_a.def->follow_up(m_a, m_a.data + at, static_cast<std::size_t>(m_a.len - at), position);
            });
        if (step.asked()) return;
        Close();
        paging->stalled(m_a, step, first, position);
        EndedEarly(ContinueErrorOf(step));
    }

private:
    PageContinuation::Key Key() const { return {m_a.session_id, m_a.def->msg_id, m_a.head.request_no}; }

    void EndPages(int64_t first) {
        const AnswerPaging& p = *m_family.paging;
        if (p.side_by_side)
            p.table().Finish(Key(), PagePosition(first));
        else
            p.table().End(Key());
    }

    void Call(void* record, OXAErrorInfo* error, bool last, uint64_t index, int64_t reference) {
        Delivery d;
        d.record = record;
        d.error = error;
        d.request_id = m_a.head.request_id();
        d.last = last;
        d.session_id = m_a.session_id;
        d.req_count = static_cast<int64_t>(m_a.head.page_size);
        d.index = record ? static_cast<int64_t>(index) : 0;
        d.reference = record ? reference : 0;
        Deliver(m_business, m_a.def->record.deliver, d);
    }

    void EndedEarly(OXAErrorInfo e) { Call(nullptr, &e, true, 0, 0); }

    void Close() {
        if (!m_closed) EndAnswerQuery(m_business, m_a.session_id, m_a.frame_id);
        m_closed = true;
    }

    const AnswerBusiness& m_business;
    Answer& m_a;
    const AnswerFamily& m_family;
    bool m_closed = false;
};

// An answer of at most one record: one call, with the head's counters.
void RunOne(const AnswerBusiness& business, const Answer& a) {
    const AnswerDef& def = *a.def;
    const AnswerHead& h = a.head;
    alignas(8) unsigned char storage[kMaxAnswerRecord];
    Delivery d;
    if (h.record_at != 0) {
        // Converted only when row_need bytes lie in the message past record_at: with len 100 and
        // record_at 80, a row_need of 32 fails and short_rows hears 0 of 1.
        if (h.record_at <= a.len && def.row_need <= a.len - h.record_at) {
            def.record.convert(a.data + h.record_at, static_cast<std::size_t>(a.len - h.record_at), storage, a);
            d.record = storage;
        } else if (business.short_rows) {
            business.short_rows(a, 0, 1);
        }
    }
    OXAErrorInfo e = h.error;
    d.error = &e;
    d.request_id = h.request_id();
    d.last = h.is_last || def.family->last == LastRow::kEachAnswer;
    d.session_id = a.session_id;
    d.req_count = static_cast<int64_t>(h.page_size);
    d.index = h.index;
    d.reference = h.reference;
    Deliver(business, def.record.deliver, d);
    // The query ends on a last call, or with every answer in families where the application asks
    // for each page.
    if (d.last || def.family->ends_each_answer) EndAnswerQuery(business, a.session_id, a.frame_id);
}

// The session of the order id in the answer's first row, where the answer carries one.
uint64_t NamedSession(const AnswerDef& def, const AnswerHead& h, const char* data, std::size_t len) {
    // The head reader's session wins; otherwise the first row's order id is looked up, only for an
    // error-free answer with rows whose first row fits.
    if (h.named_session != 0) return h.named_session;
    if (def.order_id_at == 0 || h.error.error_id != 0 || h.count <= 0) return 0;
    if (RecordsThatFit(1, len, h.rows_at, h.stride, def.row_need) == 0) return 0;
    return CInnerApiInterface::GetSessionIdByOXAID(ScalarAt<uint64_t>(data, len, h.rows_at + def.order_id_at));
}

}  // namespace

void RunAnswer(const AnswerBusiness& business, const AnswerDef& def, const Received& msg) {
    const AnswerFamily& family = *def.family;
    if (def.logs_entry && business.entry) business.entry(def);
    Answer a;
    a.def = &def;
    a.data = msg.data;
    a.len = msg.len;
    a.frame_id = msg.frame_id;
    a.byte_order = msg.byte_order;
    if (!family.read_head(def, msg.data, msg.len, msg.byte_order, &a.head)) return;
    // whether this answer may end its query, should it reach no session
    const bool may_end = family.ends_each_answer || family.paging != nullptr || family.last == LastRow::kEachAnswer ||
                         a.head.is_last;
    const AnswerSessions::Clues clues{a.head.session_no, msg.node_id, msg.frame_id, a.head.fund_account,
                                      NamedSession(def, a.head, msg.data, msg.len), may_end};
    // With no session to deliver to, there is no call and no end of query.
    if (!FindAnswerSession(business, def, clues, a.head, &a.info, &a.session_id)) return;
    if (family.one_record)
        RunOne(business, a);
    else
        Run(business, a).Go();
}

}  // namespace API
}  // namespace OXA
