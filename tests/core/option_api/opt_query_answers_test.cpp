// The option query answers through the back-end's receive slot: one table of the self-continuing
// families drives the paging cases (where a query ends, the 999 rule, the follow-up rebuilt from
// the echo, error and empty answers, negative counts, repeated pages, failed follow-ups, the page
// cap), then the paged members, the strategy and asset answers and the row conversions.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "api/ErrorCodes.h"
#include "api/ErrorMsg.h"
#include "core/option_api/OptTradeDriver.h"
#include "core/option_api/OptionTestSupport.h"

namespace {

using namespace opt_test;
namespace OPT = OXA::API::OPT;

constexpr uint64_t kAccount = 7101;
constexpr uint32_t kNode = 5;
constexpr uint64_t kFundIndex = 11;
constexpr uint64_t kSessionNo = 0x601;
// Session key that LogIn returns: the node in bits 16 and up, the fund index in the low 16 bits.
// For node 5 and fund index 11 that is 5 << 16 | 11 = 0x5000B. SetUp asserts this value, and order
// ids in the row tests carry it in bits 40 and up.
constexpr uint64_t kSession = uint64_t{kNode} << 16 | kFundIndex;


// An echo field the follow-up carries: n bytes from the answer's offset to the request's, or a
// text of which the request keeps the first chars characters.
struct Copy {
    // from and n describe the field in the answer; to is where it lands in the follow-up. For {56,
    // 49, 9, 8}, the answer's 9-byte text at 56 becomes 8 characters at 49 in the request, with a
    // zero byte at 57.
    std::size_t from, to, n;
    std::size_t chars;  // not 0: a text, cut to this many characters
};

// One self-continuing answer kind. op is the callback name the recorder logs. rows_at and row_size
// are where rows start and their default width. rule_999 says whether a row at position 1000 ends
// the query below its total, as the "position 1000 of 5000" case expects. follow_msg and
// follow_len give the id and byte length of the next-page request, and copies lists the echo
// fields it must carry.
struct Family {
    const char* op;
    uint32_t msg_id;
    std::size_t rows_at;
    std::size_t row_size;
    bool rule_999;
    uint32_t follow_msg;
    std::size_t follow_len;
    std::vector<Copy> copies;
};

// Built once as a function-local static. Tests pick entries by index: 0 orders, 2 positions, 3
// transfers, 5 combination orders, 6 combination trades. Reordering the table changes what those
// tests exercise.
const std::vector<Family>& Families() {
    static const std::vector<Family> f = {
        {"OnQueryOrder", 0x527, 149, 1089, true, 0x41d, 206,
         {{44, 25, 8, 0}, {52, 41, 4, 0}, {56, 49, 9, 8}, {65, 182, 8, 0}, {73, 190, 8, 0}, {81, 198, 4, 0}}},
        {"OnQueryTrade", 0x528, 145, 979, true, 0x41e, 202,
         {{44, 25, 8, 0}, {52, 41, 4, 0}, {56, 49, 9, 8}, {65, 182, 8, 0}, {73, 190, 8, 0}}},
        {"OnQueryPosition", 0x529, 133, 596, false, 0x41f, 60,
         {{44, 25, 8, 0}, {52, 41, 4, 0}, {56, 45, 9, 8}, {65, 54, 4, 0}}},
        {"OnQueryFundTransfer", 0x526, 52, 33, true, 0x41b, 41, {{36, 25, 8, 0}, {44, 33, 8, 0}}},
        {"OnQueryOptionAuctionInfo", 0x52f, 129, 557, false, 0x426, 64,
         {{44, 25, 8, 0}, {52, 41, 4, 0}, {56, 45, 9, 8}}},
        {"OnQueryOptionCombinedOrders", 0x522, 146, 245, false, 0x417, 79,
         {{36, 25, 8, 0}, {44, 33, 4, 0}, {48, 37, 17, 16}, {65, 54, 8, 0}, {73, 62, 8, 0}, {81, 70, 1, 0}}},
        {"OnQueryOptionCombinedTrades", 0x523, 145, 229, false, 0x418, 78,
         {{36, 25, 8, 0}, {44, 33, 4, 0}, {48, 37, 17, 16}, {65, 54, 8, 0}, {73, 62, 8, 0}}},
        {"OnQueryOptionCombinedPosition", 0x52c, 141, 322, false, 0x424, 172,
         {{44, 25, 8, 0}, {52, 41, 8, 0}, {60, 155, 17, 16}}},
        {"OnQueryOptionCombinedExecPosition", 0x525, 66, 238, true, 0x41a, 55,
         {{36, 25, 8, 0}, {44, 33, 4, 0}, {48, 37, 9, 8}, {57, 46, 9, 8}}},
    };
    return f;
}

// Head of one answer. total goes to offset 23. Each position becomes the first four bytes of its
// own row. is_last goes to byte 16 and error to 17. record, the row count, goes to 21. row_size
// goes to 27 and request_id to 8.
struct AnswerDef {
    uint32_t total = 0;
    std::vector<int32_t> positions;  // one row each
    bool is_last = false;
    int32_t error = 0;
    std::optional<int16_t> record;  // unset: positions.size()
    std::optional<uint32_t> row_size;
    uint64_t request_id = 0x21;
};
// Positional builder so the case tables stay one line each. record and row_size stay unset unless
// a case overrides them, and MakeAnswer then falls back to the real row count and the family's
// width.
AnswerDef A(uint32_t total, std::vector<int32_t> positions, bool is_last = false, int32_t error = 0,
             std::optional<int16_t> record = {}, std::optional<uint32_t> row_size = {}) {
    AnswerDef a;
    a.total = total;
    a.positions = std::move(positions);
    a.is_last = is_last;
    a.error = error;
    a.record = record;
    a.row_size = row_size;
    return a;
}

// The answer of a family: head, an echo of recognisable bytes and full-width texts, rows.
Bytes MakeAnswer(const Family& f, const AnswerDef& a, std::size_t rows_at, std::size_t default_row) {
    // A case can declare a row width other than the family's, as the "row size below what a row
    // needs" case does with 8. The buffer is then laid out with that width too.
    const std::size_t row = a.row_size ? *a.row_size : default_row;
    // Zero-filled buffer of rows_at + rows * width bytes. Three order rows give 149 + 3 * 1089 =
    // 3416.
    Body b(rows_at + a.positions.size() * row, 0);
    // Fills the echo area from 31 up to the rows with letters cycling A..Z, so copied bytes differ
    // from the zeros a follow-up must keep elsewhere. Byte 44 gets 0x41 + 44 % 26 = 'S'. Bytes
    // 0..30 are left for the head written below.
    for (std::size_t i = 31; i < rows_at; ++i) b.b[i] = static_cast<uint8_t>(0x41 + i % 26);
    // Text echo fields get the first n letters of the alphabet across their whole width. The
    // follow-up check can then see that only chars of them survive, followed by a zero.
    for (const Copy& c : f.copies)
        if (c.chars) b.text(c.from, std::string("ABCDEFGHIJKLMNOPQRSTUVWXYZ").substr(0, c.n));
    // Head: session number 0..7, request id 8..15, last flag 16, error 17..20, row count 21..22,
    // total 23..26, row width 27..30. Together they end exactly where the echo fill begins.
    b.put<uint64_t>(0, kSessionNo).put<uint64_t>(8, a.request_id).put<uint8_t>(16, a.is_last ? 1 : 0);
    b.put<int32_t>(17, a.error).put<int16_t>(21, a.record ? *a.record : static_cast<int16_t>(a.positions.size()));
    b.put<uint32_t>(23, a.total).put<uint32_t>(27, static_cast<uint32_t>(row));
    // Only each row's position is set. The rest of every row stays zero, which is enough for the
    // paging logic these tests drive.
    for (std::size_t i = 0; i < a.positions.size(); ++i) b.put<int32_t>(rows_at + i * row, a.positions[i]);
    return b.b;
}

class OptionQueryAnswerTest : public OptionDriverFixture {
public:
    // Clears sent_ after login so the login's own traffic is never counted by SentOf or SentCount
    // in a test.
    void SetUp() override {
        OptionDriverFixture::SetUp();
        ASSERT_EQ(LogIn(kAccount, kNode, kFundIndex, kSessionNo), kSession);
        sent_.clear();
    }
    void TearDown() override {
        // The page limit is a namespace-wide setting. Restoring it here keeps a lowered limit from
        // leaking into later tests, even when a test fails before its own reset.
        OPT::SetContinuePageLimit(OXA::API::PageContinuation::kDefaultPageLimit);
        OptionDriverFixture::TearDown();
    }
    // Always delivers on kNode with the family's own layout. Which query or session an answer
    // reaches is decided only by its bytes.
    void Feed(const Family& f, const AnswerDef& a) { Deliver(f.msg_id, MakeAnswer(f, a, f.rows_at, f.row_size), kNode); }
    // Plays steps of two order queries under one request id, from a clean start: "A" and "B" send
    // a query, "A2" delivers the second page of six rows (two a page), "E" an error answer.
    void Play(const std::vector<std::string>& steps) {
        // Every step acts on the order family, so every answer and every query share the key of
        // session, 0x527 and request id 0x21.
        const Family& f = Families()[0];
        // Clearing continuations, recorded calls and sends gives each step list a clean start.
        // This holds even after an earlier list left a query tracked.
        OPT::Continuations().Clear();
        spi_.Clear();
        sent_.clear();
        for (const std::string& st : steps) {
            if (st == "E") {
                // Error answer with no rows, total 6 and the last flag set, carrying error 230010.
                // The error test counts that value.
                Feed(f, A(6, {}, true, 230010));
            } else if (st.size() == 1) {
                OrderQueryParam q{};
                // One-letter steps ask a new query under request id 0x21, the same id AnswerDef
                // uses by default. The letter itself only labels the step.
                ASSERT_EQ(api_->QueryOrders(&q, kSession, 0x21), 0);
            } else {
                // Only the digit is read, so "A2" and "B2" deliver identical bytes. Page 2 holds
                // positions 3 and 4, and page 3 holds 5 and 6, which reaches the total of 6 and
                // ends the query. The router, not the step name, decides which query a page
                // belongs to.
                const int32_t page = st[1] - '0';
                Feed(f, A(6, {2 * page - 1, 2 * page}));
            }
        }
    }
    // Copies only the recorded calls of one callback. Those of other answer kinds in the same test
    // do not disturb the counts.
    std::vector<Call> CallsOf(const std::string& op) {
        std::vector<Call> out;
        for (const Call& c : spi_.calls)
            if (c.op == op) out.push_back(c);
        return out;
    }
};

TEST_F(OptionQueryAnswerTest, WhereAQueryEnds) {
    for (const Family& f : Families()) {
        SCOPED_TRACE(f.op);
        struct Case {
            const char* name;
            AnswerDef a;
            std::size_t want_calls;
            // Of the calls passed, only this index may have its last flag set. With -1, no call
            // may be marked last because the query goes on.
            int want_last_at;  // index of the call marked last; -1 none
            bool want_follow_up;
        };
        // With total 2 and three rows, only two rows are passed and the second is last. The "cut
        // short" case declares a count of 4 but carries 2 rows; it still ends cleanly because
        // position 2 reaches the total of 2.
        const Case cases[] = {
            {"total reached mid-page: later rows are not passed", A(2, {1, 2, 3}), 2, 1, false},
            {"total reached on the last row", A(3, {1, 2, 3}), 3, 2, false},
            {"short of the total: the next page", A(50, {1, 2, 3}), 3, -1, true},
            {"position 1000 of 5000", A(5000, {999, 1000}), 2, f.rule_999 ? 1 : -1, !f.rule_999},
            {"a page cut short that still reaches the total", A(2, {1, 2}, false, 0, 4), 2, 1, false},
        };
        for (const Case& c : cases) {
            SCOPED_TRACE(c.name);
            spi_.Clear();
            sent_.clear();
            // A case that expects a follow-up leaves its query tracked under this key. Ending it
            // first keeps the previous case from making this answer look like a repeated page.
            OPT::Continuations().End({kSession, f.msg_id, c.a.request_id});
            Feed(f, c.a);
            const auto calls = CallsOf(f.op);
            ASSERT_EQ(calls.size(), c.want_calls);
            for (std::size_t i = 0; i < calls.size(); ++i) {
                EXPECT_EQ(calls[i].last, static_cast<int>(i) == c.want_last_at) << i;
                EXPECT_FALSE(calls[i].null_record);
                EXPECT_EQ(calls[i].request_id, 0x21);
                EXPECT_EQ(calls[i].session, kSession);
                EXPECT_EQ(calls[i].error_id, 0);
            }
            // A follow-up is sent only when more rows remain. Ending on the total or on the 999
            // rule sends none.
            EXPECT_EQ(SentOf(f.follow_msg).size(), c.want_follow_up ? 1u : 0u);
        }
    }
}

TEST_F(OptionQueryAnswerTest, FollowUpIsRebuiltFromTheEcho) {
    for (const Family& f : Families()) {
        SCOPED_TRACE(f.op);
        sent_.clear();
        // Total 50 with positions 1, 2 and 17 forces a follow-up. The last row's position, 17, is
        // chosen to differ from the row count so the check can tell them apart.
        const AnswerDef a = A(50, {1, 2, 17});
        const Bytes answer = MakeAnswer(f, a, f.rows_at, f.row_size);
        Deliver(f.msg_id, answer, kNode);
        const auto sent = SentOf(f.follow_msg);
        ASSERT_EQ(sent.size(), 1u);
        const Bytes& q = sent[0].body;
        ASSERT_EQ(q.size(), f.follow_len);
        EXPECT_TRUE(sent[0].gateway);
        EXPECT_EQ(sent[0].session_id, kSession);
        EXPECT_EQ(sent[0].request_id, 0x21);
        // Marks each request byte that some rule accounts for. Every byte left unmarked must be
        // zero, so a stray copy or a wrong offset fails the test.
        std::vector<bool> named(q.size(), false);
        auto name = [&](std::size_t off, std::size_t n) {
            for (std::size_t i = off; i < off + n; ++i) named[i] = true;
        };
        EXPECT_EQ(Le(q, 0, 8), kSessionNo);
        EXPECT_EQ(Le(q, 8, 8), a.request_id);
        // The next page starts after the last row delivered, not after the number of rows, so the
        // request carries 17.
        EXPECT_EQ(Le(q, 16, 4), 17u) << "the last row's position";
        name(0, 20);
        for (const Copy& c : f.copies) {
            // Text echoes keep only chars characters and a terminating zero. That is chars + 1
            // bytes, of which the answer's last letter is dropped.
            if (c.chars) {
                EXPECT_EQ(std::string(q.begin() + c.to, q.begin() + c.to + c.chars),
                          std::string(answer.begin() + c.from, answer.begin() + c.from + c.chars))
                    << c.from;
                EXPECT_EQ(q[c.to + c.chars], 0) << "cut to " << c.chars;
                name(c.to, c.chars + 1);
            } else {
                EXPECT_EQ(Bytes(q.begin() + c.to, q.begin() + c.to + c.n),
                          Bytes(answer.begin() + c.from, answer.begin() + c.from + c.n))
                    << c.from << " -> " << c.to;
                name(c.to, c.n);
            }
        }
        for (std::size_t i = 0; i < q.size(); ++i) {
            if (!named[i]) {
                EXPECT_EQ(q[i], 0) << "byte " << i;
            }
        }
        // Nothing answers the follow-up, so the query is ended here. The family's key then leaves
        // nothing tracked.
        OPT::Continuations().End({kSession, f.msg_id, a.request_id});
    }
}

TEST_F(OptionQueryAnswerTest, EveryEndWithoutALastRowIsOneNullCall) {
    for (const Family& f : Families()) {
        SCOPED_TRACE(f.op);
        // an error from the wire comes without a text; the library's own codes with theirs
        struct Case {
            const char* name;
            AnswerDef a;
            int send_result;
            std::size_t want_rows;
            int32_t want_error;
            bool want_text;
        };
        // Error id for queries the library ends itself: a bad count, a too-small row width, a page
        // short of the total, or (in the next test) a repeated page or the page cap.
        const int32_t early = OXA::API::kErrQueryEndedEarly;
        const Case cases[] = {
            {"error answer", A(9, {1, 2}, false, 5), 0, 0, 5, false},
            {"no rows", A(0, {}), 0, 0, 0, false},
            {"negative count", A(9, {1, 2}, false, 0, -3), 0, 0, early, true},
            {"row size below what a row needs", A(9, {1, 2}, false, 0, {}, 8), 0, 0, early, true},
            {"a page cut short before the total", A(50, {1, 2}, false, 0, 4), 0, 2, early, true},
            {"follow-up not sent", A(9, {1, 2}), 1003, 2, 1003, true},
        };
        for (const Case& c : cases) {
            SCOPED_TRACE(c.name);
            spi_.Clear();
            sent_.clear();
            OPT::Continuations().End({kSession, f.msg_id, c.a.request_id});
            // The hook returns each send's result. It is removed right after the feed so later
            // follow-ups in other tests succeed.
            OnSend([&c](const Sent&) { return c.send_result; });
            Feed(f, c.a);
            OnSend(nullptr);
            const auto calls = CallsOf(f.op);
            ASSERT_EQ(calls.size(), c.want_rows + 1);
            for (std::size_t i = 0; i < c.want_rows; ++i) EXPECT_FALSE(calls[i].last);
            const Call& end = calls.back();
            EXPECT_TRUE(end.null_record);
            EXPECT_TRUE(end.last);
            EXPECT_EQ(end.error_id, c.want_error);
            EXPECT_EQ(end.error_msg, c.want_text ? OXA::API::GetErrorMsg(c.want_error) : "");
        }
        // Every way of ending removes the query's tracking. Nothing stays behind once all six
        // cases are done.
        EXPECT_EQ(OPT::Continuations().Tracked(), 0u);
    }
}

TEST_F(OptionQueryAnswerTest, RepeatedPageAndPageCapEndTheQuery) {
    for (const Family& f : Families()) {
        SCOPED_TRACE(f.op);
        spi_.Clear();
        sent_.clear();
        const AnswerDef a = A(50, {1, 2});
        Feed(f, a);
        // The same page twice: its positions do not advance. The rows of both pages are still
        // passed, and then one null call ends the query early. That makes 2 + 2 + 1 = 5 calls,
        // with the null call the only one marked last.
        Feed(f, a);  // the server ignored the position
        auto calls = CallsOf(f.op);
        ASSERT_EQ(calls.size(), 5u);
        EXPECT_EQ(spi_.LastCount(), 1u);
        EXPECT_TRUE(calls.back().null_record);
        EXPECT_EQ(calls.back().error_id, OXA::API::kErrQueryEndedEarly) << "ended early, and says so";
        // Only the first page asked for more. The repeat triggers no second follow-up.
        EXPECT_EQ(SentOf(f.follow_msg).size(), 1u);

        // advancing pages, two at the most
        OPT::SetContinuePageLimit(2);
        spi_.Clear();
        sent_.clear();
        Feed(f, A(50, {1, 2}));
        Feed(f, A(50, {3, 4}));
        Feed(f, A(50, {5, 6}));
        calls = CallsOf(f.op);
        ASSERT_EQ(calls.size(), 7u);
        EXPECT_TRUE(calls.back().null_record && calls.back().last);
        EXPECT_EQ(calls.back().error_id, OXA::API::kErrQueryEndedEarly);
        EXPECT_EQ(SentOf(f.follow_msg).size(), 2u);
        // Reset inside the loop so the next family's repeated-page half runs under the default
        // limit.
        OPT::SetContinuePageLimit(OXA::API::PageContinuation::kDefaultPageLimit);
    }
}

TEST_F(OptionQueryAnswerTest, AQueryAskedAgainStartsItsPagingAfresh) {
    const Family& f = Families()[0];
    // The first page, below its total of 50, sends one follow-up and leaves the query tracked.
    Feed(f, A(50, {1, 2}));
    ASSERT_EQ(SentOf(0x41d).size(), 1u);
    // the application asks again under the same request id: its first page is not a repeat
    OrderQueryParam q{};
    ASSERT_EQ(api_->QueryOrders(&q, kSession, 0x21), 0);
    spi_.Clear();
    // Positions 1 and 2 again would be a repeat of the old query. The fresh ask resets its
    // tracking, so this page just asks for the next one: one query and two follow-ups make 3
    // sends, with no final call.
    Feed(f, A(50, {1, 2}));
    EXPECT_EQ(SentOf(0x41d).size(), 3u) << "the query and its follow-up";
    EXPECT_EQ(spi_.LastCount(), 0u);
}

// A retry under the request id of a query still paging: each page goes to the query it follows,
// whatever the order the pages come in, and both run to their last row (steps as Play takes them).
TEST_F(OptionQueryAnswerTest, TwoOverlappingQueriesUnderOneRequestIdBothRunToTheirEnd) {
    const Family& f = Families()[0];
    // Each list is one interleaving of the same eight steps: two queries and three pages each, six
    // rows per query. The pages of the two queries are byte for byte alike.
    const std::vector<std::vector<std::string>> orders = {
        {"A", "A1", "A2", "B", "B1", "A3", "B2", "B3"},  // the first's next page before the retry's first
        {"A", "A1", "B", "A2", "B1", "A3", "B2", "B3"},
        {"A", "A1", "B", "B1", "A2", "B2", "A3", "B3"},
        {"A", "A1", "B", "B1", "B2", "B3", "A2", "A3"},
        {"A", "A1", "B", "A2", "A3", "B1", "B2", "B3"},
        {"A", "B", "A1", "B1", "A2", "B2", "A3", "B3"},  // the retry before any page
    };
    for (const auto& steps : orders) {
        std::string trace;
        for (const std::string& st : steps) trace += st + " ";
        SCOPED_TRACE(trace);
        Play(steps);
        const auto calls = CallsOf(f.op);
        // Six rows per query make 12 calls, none of them a null end. A page routed to the wrong
        // query would look like a repeat or end one early.
        ASSERT_EQ(calls.size(), 12u) << "every row of both, no early end";
        std::size_t lasts = 0;
        for (const Call& c : calls) {
            EXPECT_FALSE(c.null_record);
            EXPECT_EQ(c.error_id, 0);
            lasts += c.last;
        }
        EXPECT_EQ(lasts, 2u) << "each query ends once";
        std::vector<uint64_t> asked;
        // Offset 16 holds the position a request starts after. Each query's follow-ups carry 2 and
        // then 4, so each value appears twice among the six order-query sends.
        for (const Sent& q : SentOf(0x41d)) asked.push_back(Le(q.body, 16, 4));
        EXPECT_EQ(asked.size(), 6u) << "two queries and two follow-ups each";
        EXPECT_EQ(std::count(asked.begin(), asked.end(), 2u), 2);
        EXPECT_EQ(std::count(asked.begin(), asked.end(), 4u), 2);
        EXPECT_EQ(OPT::Continuations().Tracked(), 0u);
    }
}

// An error answer without rows between two queries under one request id ends the query whose
// last ask is the oldest (the answers come in the order of the asks), and the other runs to its
// last row. "E" is the error answer to A's next page.
TEST_F(OptionQueryAnswerTest, AnErrorPageEndsTheQueryWhoseAskItFollows) {
    const Family& f = Families()[0];
    for (const std::vector<std::string>& steps : {
             // The error arrives as the fourth step, either before or after the retry's first
             // page. SCOPED_TRACE on steps[3] tells the two runs apart ("E" or "B1").
             std::vector<std::string>{"A", "A1", "B", "E", "B1", "B2", "B3"},  // before the retry's first page
             std::vector<std::string>{"A", "A1", "B", "B1", "E", "B2", "B3"},  // after it: the retry asked later
         }) {
        SCOPED_TRACE(steps[3]);
        Play(steps);
        const auto calls = CallsOf(f.op);
        // A keeps its two rows from page 1 and ends with the error call. B receives all six rows
        // and ends on position 6. That makes 9 calls, 8 of them with a record.
        ASSERT_EQ(calls.size(), 9u) << "A's two rows, the error, B's six rows";
        std::size_t errors = 0, rows = 0, lasts = 0;
        for (const Call& c : calls) {
            errors += c.error_id == 230010 && c.null_record && c.last;
            rows += !c.null_record;
            lasts += c.last;
        }
        EXPECT_EQ(errors, 1u);
        EXPECT_EQ(rows, 8u);
        EXPECT_EQ(lasts, 2u) << "each query ends once";
        EXPECT_TRUE(calls.back().last) << "B's last row";
        EXPECT_EQ(OPT::Continuations().Tracked(), 0u);
    }
}

TEST_F(OptionQueryAnswerTest, AQueryWhoseSendFailsLeavesNoPagingBehind) {
    // Every send fails with 1003. QueryOrders passes that result back, and the query it could not
    // send is not tracked for paging.
    OnSend([](const Sent&) { return 1003; });
    OrderQueryParam q{};
    EXPECT_EQ(api_->QueryOrders(&q, kSession, 0x24), 1003);
    OnSend(nullptr);
    EXPECT_EQ(OPT::Continuations().Tracked(), 0u);
}

TEST_F(OptionQueryAnswerTest, UnknownSessionMakesNoCall) {
    for (const Family& f : Families()) {
        spi_.Clear();
        Bytes b = MakeAnswer(f, A(1, {1}), f.rows_at, f.row_size);
        // Changes the low byte of the session number, so no logged-in session matches and the
        // answer is dropped without a callback.
        b[0] ^= 0x40;  // another session number
        Deliver(f.msg_id, b, kNode);
        EXPECT_EQ(spi_.Size(), 0u) << f.op;
        // the router names another node (the connection's last login): the number still finds it
        Deliver(f.msg_id, MakeAnswer(f, A(1, {1}), f.rows_at, f.row_size), kNode + 1);
        EXPECT_EQ(spi_.Size(), 1u) << f.op;
    }
}

// The same account on nodes 5 and 6 under one session number, both asking under one request id:
// the account the answers echo cannot tell the sessions apart, but a row that carries an order id
// of its session (orders, trades, transfers, combination orders and trades) sends the answer to
// the session that id names; positions carry none and reach neither session.
TEST_F(OptionQueryAnswerTest, AnOrderIdInTheRowNamesTheSessionOfTheAnswer) {
    // Second login with the same account, fund index and session number on node 6. Only the node
    // part of the session key differs.
    const uint64_t other = LogIn(kAccount, kNode + 1, kFundIndex, kSessionNo);
    ASSERT_EQ(other, uint64_t{kNode + 1} << 16 | kFundIndex);
    const struct {
        std::size_t family;       // in Families()
        std::size_t order_id_at;  // in the row; 0: none
        std::size_t account_at;   // the account echo
    } cases[] = {{0, 1065, 44}, {1, 971, 44}, {3, 4, 36}, {5, 4, 36}, {6, 220, 36}, {2, 0, 44}};
    auto put64 = [](Bytes& b, std::size_t at, uint64_t v) { std::memcpy(b.data() + at, &v, sizeof v); };
    uint64_t request_id = 0x40;
    for (const auto& c : cases) {
        const Family& f = Families()[c.family];
        SCOPED_TRACE(f.op);
        spi_.Clear();
        ++request_id;
        // Both sessions note a query under the same request id. The id alone therefore cannot pick
        // the session, and each case uses a new id from 0x41 upward.
        for (const uint64_t session : {kSession, other})
            api_->Sessions().NoteQuery(session, static_cast<int>(request_id));
        for (const uint64_t session : {other, kSession}) {
            AnswerDef a = A(1, {1});
            a.request_id = request_id;
            Bytes b = MakeAnswer(f, a, f.rows_at, f.row_size);
            put64(b, c.account_at, kAccount);
            // The order id carries its session key in bits 40 and up and kClientId at 32, as the
            // order rows also build it. Answers are sent for other first and then for kSession,
            // all through node 6.
            if (c.order_id_at) put64(b, f.rows_at + c.order_id_at, session << 40 | uint64_t{kClientId} << 32 | 7);
            Deliver(f.msg_id, b, kNode + 1);
        }
        if (c.order_id_at == 0) {
            EXPECT_EQ(spi_.Size(), 0u) << "nothing tells the sessions apart";
            continue;
        }
        ASSERT_EQ(spi_.Size(), 2u);
        EXPECT_EQ(spi_.calls[0].session, other);
        EXPECT_EQ(spi_.calls[1].session, kSession);
        // Total 1 and a single row make each delivered answer end at once.
        for (const Call& call : spi_.calls) EXPECT_TRUE(call.last);
    }
}

TEST_F(OptionQueryAnswerTest, PagedMembersNeverAsk) {
    struct Paged {
        const char* op;
        uint32_t msg_id;
        std::size_t rows_at, row_size;
    };
    const Paged paged[] = {{"OnQueryOrderByPage", 0x557, 149, 1089},
                           {"OnQueryTradeByPage", 0x558, 145, 979},
                           {"OnQueryPositionByPage", 0x55a, 133, 596}};
    for (const Paged& p : paged) {
        SCOPED_TRACE(p.op);
        // Paged answer kinds reuse MakeAnswer through a Family with no follow-up message and no
        // echo copies.
        const Family f{p.op, p.msg_id, p.rows_at, p.row_size, false, 0, 0, {}};
        for (bool is_last : {false, true}) {
            spi_.Clear();
            sent_.clear();
            Bytes b = MakeAnswer(f, A(900, {4, 5, 6}, is_last), p.rows_at, p.row_size);
            // Bytes 31..34 carry the row count that was asked for, 50, written low byte first over
            // the letter fill. Each call must report it as req_count.
            const uint8_t count[4] = {0x32, 0, 0, 0};  // the count asked for, at 31
            std::memcpy(&b[31], count, sizeof count);
            Deliver(p.msg_id, b, kNode);
            ASSERT_EQ(spi_.Size(), 3u);
            for (std::size_t i = 0; i < 3; ++i) {
                const Call& c = spi_.calls[i];
                // index counts rows within the page from 1, while reference is the row's position,
                // 4 to 6. Total 900 is far beyond these rows, yet no next page is asked for. The
                // page's own flag decides whether the third row is last.
                EXPECT_EQ(c.index, static_cast<int64_t>(i + 1));
                EXPECT_EQ(c.reference, static_cast<int64_t>(i + 4));
                EXPECT_EQ(c.req_count, 0x32);
                EXPECT_EQ(c.last, is_last && i == 2);
            }
            EXPECT_EQ(SentCount(), 0u);
        }
        spi_.Clear();
        // An error page with no rows gives one null call marked last, with index 0.
        Deliver(p.msg_id, MakeAnswer(f, A(0, {}, false, 7), p.rows_at, p.row_size), kNode);
        ASSERT_EQ(spi_.Size(), 1u);
        EXPECT_TRUE(spi_.calls[0].null_record);
        EXPECT_TRUE(spi_.calls[0].last);
        EXPECT_EQ(V(spi_.calls[0].index), 0);
    }
}

TEST_F(OptionQueryAnswerTest, StrategyAnswerEndsWithItsOwnFlag) {
    const Family f{"OnQueryOptionCombinedStrategyInfo", 0x524, 36, 360, false, 0, 0, {}};
    // Total 0 with two rows. The strategy answer ignores totals and positions and ends only on the
    // head's last flag.
    Feed(f, A(0, {0, 0}, true));
    ASSERT_EQ(spi_.Size(), 2u);
    EXPECT_FALSE(spi_.calls[0].last);
    EXPECT_TRUE(spi_.calls[1].last);
    spi_.Clear();
    Feed(f, A(0, {0, 0}, false));
    ASSERT_EQ(spi_.Size(), 2u);
    // With the flag clear, neither row is last and nothing is sent; later answers are expected to
    // carry the rest.
    EXPECT_EQ(spi_.LastCount(), 0u) << "more answers follow";
    EXPECT_EQ(SentCount(), 0u);
}

TEST_F(OptionQueryAnswerTest, AssetAndFundAreCopiedOutOfTheMessage) {
    // Head of 35 bytes and a 412-byte record. The head sets one row and the last flag, and the
    // record holds four distinguishable values at offsets 0, 8, 64 and 156.
    Body b(35 + 412, 0);
    b.put<uint64_t>(0, kSessionNo).put<uint64_t>(8, 0x22).put<uint8_t>(16, 1).put<int16_t>(21, 1);
    b.put<double>(35 + 0, 1000.5).put<double>(35 + 8, 700.25).put<int32_t>(35 + 64, 3).put<double>(35 + 156, 9.5);
    // Full length and one byte short. Each copy sits in a heap block of exactly n bytes, so a read
    // past n falls outside the allocation.
    for (std::size_t n : {b.size(), b.size() - 1}) {
        spi_.Clear();
        std::unique_ptr<char[]> exact(new char[n]);
        std::memcpy(exact.get(), b.b.data(), n);
        api_->OnRecv(0, 0x519, exact.get(), static_cast<int>(n), 0, 0, 0, 0, kNode);
        api_->OnRecv(0, 0x56c, exact.get(), static_cast<int>(n), 0, 0, 0, 0, kNode);
        ASSERT_EQ(spi_.Size(), 2u);
        const bool whole = n == b.size();
        // A record one byte short gives a null record on both the asset and fund callbacks, still
        // marked last. The values are checked only when the record is whole.
        EXPECT_EQ(V(spi_.calls[0].null_record), !whole) << n;
        EXPECT_EQ(V(spi_.calls[1].null_record), !whole) << n;
        EXPECT_TRUE(spi_.calls[0].last);
        if (!whole) continue;
        EXPECT_DOUBLE_EQ(V(spi_.assets[0].total_asset), 1000.5);
        EXPECT_DOUBLE_EQ(V(spi_.funds[0].buying_power), 700.25);
        EXPECT_EQ(V(spi_.funds[0].account_type), 3);
        EXPECT_DOUBLE_EQ(V(spi_.funds[0].preferred_amount), 9.5);
    }
}

// ---- row conversions ---------------------------------------------------------------------

Bytes OneRow(uint32_t msg_id, std::size_t rows_at, const Body& row, uint32_t total = 1, int32_t position = 1) {
    Body b(rows_at + row.size(), 0);
    b.put<uint64_t>(0, kSessionNo).put<uint64_t>(8, 0x23).put<uint8_t>(16, 1).put<int16_t>(21, 1);
    b.put<uint32_t>(23, total).put<uint32_t>(27, static_cast<uint32_t>(row.size()));
    std::memcpy(b.b.data() + rows_at, row.b.data(), row.size());
    // Written after the row is copied, so the row's own bytes 0..3 are replaced by the position.
    // Row fields in these tests therefore start at offset 4.
    b.put<int32_t>(rows_at, position);
    (void)msg_id;
    return b.b;
}

TEST_F(OptionQueryAnswerTest, OrderRows) {
    // Order id with the session key at 40, client 6 at 32 and 5 below. The cancel id carries
    // client 9, which the cancel-order case expects as client_id.
    const uint64_t id = kSession << 40 | uint64_t{6} << 32 | 5;
    const uint64_t cancel = kSession << 40 | uint64_t{9} << 32 | 6;
    struct Case {
        int32_t business, price_code;
        uint8_t want_side, want_effect, want_business, want_client;
        int32_t want_price_type;
        const char* want_ticker;
    };
    // Business and price codes map to side, position effect, business type and price type.
    // Business 429 joins two security codes into one 16-character ticker, and 406 takes its client
    // from the cancel id.
    const Case cases[] = {
        {400, 130, 1, 1, 10, 6, 1, "10004321"},
        {405, 132, 11, 2, 10, 6, 3, "10004321"},
        {429, 121, 50, 12, 15, 6, 4, "1000000110000002"},  // two securities
        {406, 101, 50, 12, 11, 9, 11, "10004321"},         // a cancel order: the client of the cancel
        {436, 126, 50, 12, 13, 6, 11, "10004321"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.business);
        spi_.Clear();
        Body r(1089, 0);
        r.put<int64_t>(39, 12345678901ll).ch(47, '8').put<int32_t>(67, 2).put<int32_t>(139, c.business);
        r.put<int32_t>(143, c.price_code).text(151, "10004321").text(499, "10000001").text(516, "10000002");
        r.put<double>(568, 0.3).put<int64_t>(576, 10).put<int64_t>(616, 20261215093000000ll);
        r.put<int64_t>(624, 1).put<int64_t>(632, 7).put<double>(640, 2.1).put<int64_t>(1037, 20261215093001000ll);
        r.put<int64_t>(1045, 0).put<int32_t>(1053, 2).put<uint64_t>(1057, 0x900000051ull);
        // Three ids sit together at 1065, 1073 and 1081. The order id at 1065 is also what routes
        // an answer when two sessions share one request id.
        r.put<uint64_t>(1065, id).put<uint64_t>(1073, 0x52).put<uint64_t>(1081, cancel);
        // The same row goes through the self-continuing order answer and the paged one. Both must
        // convert every shared field alike.
        Deliver(0x527, OneRow(0x527, 149, r), kNode);
        Deliver(0x557, OneRow(0x557, 149, r), kNode);
        ASSERT_EQ(spi_.orders.size(), 2u);
        for (const OXAOrderInfo& o : spi_.orders) {
            EXPECT_EQ(std::string(o.ticker, strnlen(o.ticker, 16)), c.want_ticker);
            EXPECT_EQ(V(o.side), c.want_side);
            EXPECT_EQ(V(o.position_effect), c.want_effect);
            EXPECT_EQ(V(o.business_type), c.want_business);
            EXPECT_EQ(V(o.client_id), c.want_client);
            EXPECT_EQ(V(o.price_type), c.want_price_type);
            EXPECT_EQ(V(o.order_oxa_id), id);
            // Only the low 32 bits of the 64-bit value at 1057 appear as the order client id:
            // 0x900000051 gives 0x51.
            EXPECT_EQ(V(o.order_client_id), 0x51u);
            EXPECT_EQ(V(o.order_cancel_oxa_id), cancel);
            // The 11-digit number at 39 comes out as its first 10 digits.
            EXPECT_STREQ(o.order_local_id, "1234567890");
            EXPECT_EQ(V(o.order_status), 1);
            EXPECT_EQ(V(o.insert_time), 20261215093000000ll);
            EXPECT_EQ(V(o.update_time), 20261215093001000ll);
            EXPECT_EQ(V(o.qty_traded), 7);
        }
        // The continuing answer computes quantity at 576 less traded at 632, 10 - 7 = 3. The paged
        // answer passes its own remaining count at 624, which is 1.
        EXPECT_EQ(V(spi_.orders[0].qty_left), 3) << "quantity - traded";
        EXPECT_EQ(V(spi_.orders[1].qty_left), 1) << "the paged answer's own";
    }
}

TEST_F(OptionQueryAnswerTest, TradePositionAndTransferRows) {
    Body t(979, 0);
    t.put<int64_t>(39, 123456789012345678ll).put<int32_t>(65, 1).text(69, "PBU9999").put<int32_t>(137, 403);
    t.put<int32_t>(141, 131).text(149, "1000432112345678").text(866, "EXEC0000000000001").put<double>(883, 0.4);
    t.put<int64_t>(891, 3).put<double>(899, 1.2).put<int64_t>(947, 20261215100000000ll).put<uint64_t>(955, 44);
    t.put<uint64_t>(963, 0x61).put<uint64_t>(971, kSession << 40 | uint64_t{6} << 32 | 8);
    Deliver(0x528, OneRow(0x528, 145, t), kNode);
    ASSERT_EQ(spi_.trades.size(), 1u);
    const OXATradeReport& tr = spi_.trades[0];
    // The 16-digit ticker text is cut to 15 characters, the 18-digit exchange order number to 17,
    // and the 7-character branch text to 6.
    EXPECT_STREQ(tr.ticker, "100043211234567") << "at most 15 characters";
    EXPECT_EQ(V(tr.side), 1);
    EXPECT_EQ(V(tr.position_effect), 2);
    EXPECT_EQ(V(tr.business_type), 10);
    EXPECT_EQ(V(tr.price_type), 8);
    EXPECT_STREQ(tr.exec_id, "EXEC0000000000001");
    EXPECT_EQ(std::string(tr.order_exch_id, 17), "12345678901234567");
    EXPECT_STREQ(tr.branch_pbu, "PBU999");
    EXPECT_EQ(V(tr.trade_time), 20261215100000000ll);

    struct Dir {
        char c;
        int32_t want;
        int64_t want_exec;
    };
    // Direction 'L' gives 1 with the executable count from 428, 'S' gives 2 and 'C' gives 3. 'M'
    // and lowercase 'a' give 0, and in every non-'L' case the executable count is 0.
    for (const Dir& d : {Dir{'L', 1, 300}, Dir{'S', 2, 0}, Dir{'C', 3, 0}, Dir{'M', 0, 0}, Dir{'a', 0, 0}}) {
        spi_.Clear();
        Body p(596, 0);
        p.put<int32_t>(22, 2).text(95, "10004321").text(153, "50ETF购3月3000").ch(410, d.c).put<int64_t>(412, 5);
        p.put<int64_t>(420, 400).put<int64_t>(428, 300).put<double>(508, 0.1).put<double>(588, -2.5);
        Deliver(0x529, OneRow(0x529, 133, p), kNode);
        ASSERT_EQ(spi_.positions.size(), 1u);
        const OXAPositionInfo& ps = spi_.positions[0];
        EXPECT_EQ(V(ps.position_direction), d.want) << d.c;
        EXPECT_EQ(V(ps.executable_option), d.want_exec) << d.c;
        EXPECT_STREQ(ps.ticker, "10004321");
        EXPECT_STREQ(ps.ticker_name, "50ETF购3月3000");
        EXPECT_EQ(V(ps.sellable_qty), 300);
        EXPECT_DOUBLE_EQ(V(ps.unrealized_pnl), -2.5);
    }

    struct Status {
        int32_t wire, want;
    };
    // Wire values 48, 49 and 50 map to statuses 0, 1 and 2, and 2 maps to 4. Each case clears the
    // recorder so exactly one transfer is read back.
    for (const Status& s : {Status{48, 0}, Status{49, 1}, Status{50, 2}, Status{2, 4}}) {
        spi_.Clear();
        Body r(33, 0);
        r.put<uint64_t>(4, 0x77).ch(12, '2').put<double>(13, 50.5).put<int32_t>(21, s.wire).put<uint64_t>(25, 99);
        Deliver(0x526, OneRow(0x526, 52, r), kNode);
        ASSERT_EQ(spi_.transfers.size(), 1u);
        EXPECT_EQ(V(spi_.transfers[0].oper_status), s.want) << s.wire;
        EXPECT_EQ(V(spi_.transfers[0].transfer_type), 2);
        EXPECT_EQ(V(spi_.transfers[0].transfer_time), 99u);
    }
}

TEST_F(OptionQueryAnswerTest, AuctionRow) {
    Body r(557, 0);
    r.text(25, "10004321").put<int32_t>(34, 1).text(38, "50ETF购12月3000").text(294, "510050C2612M03000");
    // The second text has a leading blank. The third fills its nine-character field with no
    // terminator, so parsing must stop at the field's end rather than run into 'P' at 360.
    r.text(335, "510050").text(342, " 20260101").text(351, "202612289");  // a text of the full width
    // A sign is accepted in the day count, while "x" has no digits and parses as 0.
    r.ch(360, 'P').text(361, "-15").ch(370, 'A').text(371, "x").text(380, "20261228");
    r.put<double>(389, 3.0).put<int64_t>(405, 10000).put<int64_t>(445, 1).put<int64_t>(453, 50);
    r.put<int64_t>(461, 60).put<int64_t>(469, 2).put<int64_t>(477, 30).put<int64_t>(485, 40);
    r.put<double>(509, 0.0001).put<double>(549, 0.07);
    Deliver(0x52f, OneRow(0x52f, 129, r), kNode);
    ASSERT_EQ(spi_.auctions.size(), 1u);
    const OXAOptionAuctionInfo& a = spi_.auctions[0];
    EXPECT_STREQ(a.ticker, "10004321");
    EXPECT_EQ(V(a.security_id_source), 1);
    EXPECT_EQ(V(a.underlying_security_id_source), 1);
    EXPECT_STREQ(a.contract_id, "510050C2612M03000");
    EXPECT_STREQ(a.underlying_security_id, "510050");
    // The list date field holds a leading blank followed by eight digits. The blank is skipped and
    // only digits within the nine-byte field are read.
    EXPECT_EQ(V(a.list_date), 20260101) << "leading blank skipped, no digit read past the field";
    EXPECT_EQ(V(a.last_trade_date), 202612289);
    EXPECT_EQ(V(a.delivery_day), -15);
    EXPECT_EQ(V(a.exercise_begin_date), 0) << "no digits";
    EXPECT_EQ(V(a.exercise_end_date), 20261228);
    EXPECT_EQ(V(a.call_or_put), 2);
    EXPECT_EQ(V(a.exercise_type), 2);
    EXPECT_EQ(V(a.ticker_type), 4);
    EXPECT_EQ(V(a.lmt_buy_min_qty), 1);
    EXPECT_EQ(V(a.lmt_sell_min_qty), 1);
    EXPECT_EQ(V(a.lmt_buy_max_qty), 50);
    EXPECT_EQ(V(a.lmt_sell_max_qty), 60);
    EXPECT_EQ(V(a.mkt_buy_min_qty), 2);
    EXPECT_EQ(V(a.mkt_sell_min_qty), 2);
    EXPECT_EQ(V(a.mkt_sell_max_qty), 40);
    EXPECT_DOUBLE_EQ(V(a.margin_ratio_param2), 0.07);
}

// Four legs of 24 bytes each from legs_at. Each leg holds its security text at +0, 'C' or 'P' at
// +17, side from "LSSL" at +18, a covered mark at +19 and an int32 quantity at +20.
Body CombLegsRow(std::size_t size, std::size_t legs_at, const int32_t (&qty)[4]) {
    Body r(size, 0);
    const char* sides = "LSSL";
    const char* covered = " 1  ";
    for (std::size_t i = 0; i < 4; ++i) {
        const std::size_t at = legs_at + 24 * i;
        r.text(at, "1000432" + std::to_string(i)).ch(at + 17, i % 2 ? 'P' : 'C').ch(at + 18, sides[i]);
        r.ch(at + 19, covered[i]).put<int32_t>(at + 20, qty[i]);
    }
    return r;
}

TEST_F(OptionQueryAnswerTest, CombinationOrderAndTradeRows) {
    struct Case {
        int32_t business;
        char flag;
        uint8_t want_side;
    };
    // Business code and the flag byte at 244 choose the combination side: 436 with '1' gives 33,
    // with '0' gives 32, 435 with '1' gives 31, and 400 gives 50.
    for (const Case& c : {Case{436, '1', 33}, Case{436, '0', 32}, Case{435, '1', 31}, Case{400, '1', 50}}) {
        spi_.Clear();
        Body r = CombLegsRow(245, 148, {5, 5, 0, 0});
        r.put<uint64_t>(4, 0x91).put<uint64_t>(12, 0x800000092ull).put<int32_t>(36, 1).put<int64_t>(40, 10);
        r.put<int32_t>(48, c.business).put<int64_t>(52, 4).ch(60, 'Y').put<int64_t>(61, 2).put<int64_t>(69, 11);
        r.put<int64_t>(101, -7).ch(109, '2').put<int32_t>(110, 2).text(114, "CNSJC").text(131, "C0001");
        r.ch(244, c.flag);
        Deliver(0x522, OneRow(0x522, 146, r), kNode);
        ASSERT_EQ(spi_.comb_orders.size(), 1u);
        const OXAOptCombOrderInfo& o = spi_.comb_orders[0];
        EXPECT_EQ(V(o.side), c.want_side) << c.business << c.flag;
        // Only legs with a quantity are counted, 5 and 5 here. All four legs are still copied, as
        // legs[2] shows.
        EXPECT_EQ(V(o.num_legs), 2) << "legs with a quantity";
        EXPECT_STREQ(o.legs[2].leg_security_id, "10004322") << "all four legs copied";
        EXPECT_EQ(V(o.legs[1].leg_side), 3);
        EXPECT_EQ(V(o.legs[1].leg_covered), 1);
        EXPECT_EQ(V(o.legs[0].leg_cntr_type), 1);
        // The 'Y' at 60 makes the remaining quantity the row's own value at 61, which is 2.
        EXPECT_EQ(V(o.qty_left), 2) << "'Y': the row's own";
        EXPECT_EQ(V(o.order_client_id), 0x92u);
        EXPECT_STREQ(o.order_local_id, "-7");
        EXPECT_EQ(o.order_type, '3');
    }

    spi_.Clear();
    Body r = CombLegsRow(245, 148, {1, 0, 0, 0});
    // With 'N' the remaining quantity is computed as quantity at 40 less traded at 52: 10 - 4 = 6.
    r.put<int64_t>(40, 10).put<int64_t>(52, 4).ch(60, 'N').put<int64_t>(61, 2);
    Deliver(0x522, OneRow(0x522, 146, r), kNode);
    ASSERT_EQ(spi_.comb_orders.size(), 1u);
    EXPECT_EQ(V(spi_.comb_orders[0].qty_left), 6);

    spi_.Clear();
    // All four legs have a quantity of 3, so the trade counts four legs.
    Body t = CombLegsRow(229, 108, {3, 3, 3, 3});
    t.put<uint64_t>(12, 9876).put<int32_t>(20, 2).text(24, "EXEC0000000000009").put<int64_t>(41, 3);
    t.ch(73, 'C').text(74, "KS").text(91, "C0002").text(204, "PBU12345").put<uint64_t>(212, 0xA1);
    t.put<uint64_t>(220, 0xA2).ch(228, '1');
    Deliver(0x523, OneRow(0x523, 145, t), kNode);
    ASSERT_EQ(spi_.comb_trades.size(), 1u);
    const OXAOptCombTradeReport& tr = spi_.comb_trades[0];
    EXPECT_EQ(V(tr.side), 33);
    EXPECT_EQ(V(tr.num_legs), 4);
    // The exchange order number is a 64-bit integer on the row, passed on as its decimal text.
    EXPECT_STREQ(tr.order_exch_id, "9876");
    EXPECT_STREQ(tr.branch_pbu, "PBU123");
    // Of the two ids at 212 and 220, the order id comes from 220.
    EXPECT_EQ(V(tr.order_oxa_id), 0xA2u);
}

// The trade and combination order fields the rows share with the pushes, each at its own offset
// of the row.
TEST_F(OptionQueryAnswerTest, SharedFieldsAtTheirRowOffsets) {
    const uint64_t id = kSession << 40 | uint64_t{6} << 32 | 8;
    struct TradeCase {
        uint32_t msg_id;
        std::size_t size, order_id_at;
        TradeAt at;
    };
    // The ordinary and combination trades hold the same fields at different row offsets. Both
    // answers start their rows at 145, and the combination trade is checked with its own flag set.
    for (const TradeCase& c : {TradeCase{0x528, 979, 971, {65, 866, 891, 947, 899, 955, 69}},
                               TradeCase{0x523, 229, 220, {20, 24, 41, 49, 57, 65, 204}}}) {
        SCOPED_TRACE(c.msg_id);
        spi_.Clear();
        Body t(c.size, 0);
        t.put<uint64_t>(c.order_id_at, id);
        PutTrade(t, c.at);
        Deliver(c.msg_id, OneRow(c.msg_id, 145, t), kNode);
        ExpectOneTrade(spi_, c.msg_id != 0x528);
    }

    spi_.Clear();
    Body o(245, 0);
    PutCombOrder(o, {4, 12, 36, 40, 52, 69, 93, 101, 109, 110, 114, 131}, id);
    Deliver(0x522, OneRow(0x522, 146, o), kNode);
    ASSERT_EQ(spi_.comb_orders.size(), 1u);
    ExpectCombOrder(spi_.comb_orders[0], id);
    // 0x51 - 0x52 is -1, so a traded count above the quantity leaves a negative remainder rather
    // than wrapping.
    EXPECT_EQ(V(spi_.comb_orders[0].qty_left), 0x51 - 0x52) << "quantity - traded";
}

// The two legs of an exercise position row lie alike at 8 and 107: every field of each leg, with
// values no other field has.
TEST_F(OptionQueryAnswerTest, ExercisePositionLegsAtTheirOffsets) {
    struct Leg {
        std::size_t at;
        const char* code;
        const char* name;
        char call_or_put;
        int32_t want_call_or_put;
        int64_t avl, orig_own, own;
    };
    // Every leg value differs from every other field's value, so reading a field from the wrong
    // leg or offset fails.
    const Leg legs[] = {{8, "10000011", "LegOne", 'C', 1, 11, 12, 13}, {107, "10000022", "LegTwo", 'P', 2, 21, 22, 23}};
    Body x(238, 0);
    x.put<int32_t>(4, 2);
    for (const Leg& l : legs) {
        // Within a leg, the code sits at +0, the name at +9, call or put at +74, and the three
        // quantities at +75, +83 and +91.
        x.text(l.at, l.code).text(l.at + 9, l.name).ch(l.at + 74, l.call_or_put).put<int64_t>(l.at + 75, l.avl);
        x.put<int64_t>(l.at + 83, l.orig_own).put<int64_t>(l.at + 91, l.own);
    }
    x.put<int64_t>(206, 31).put<int64_t>(214, 32).put<int64_t>(222, 33).put<int64_t>(230, 34);
    // Position 1000 of total 5000 under this family's 999 rule ends the query on this single row
    // without a follow-up.
    Deliver(0x525, OneRow(0x525, 66, x, 5000, 1000), kNode);
    ASSERT_EQ(spi_.exec_positions.size(), 1u);
    const OXAOptCombExecPositionInfo& e = spi_.exec_positions[0];
    EXPECT_EQ(V(e.market), 2);
    EXPECT_STREQ(e.cntrt_code_1, legs[0].code);
    EXPECT_STREQ(e.cntrt_name_1, legs[0].name);
    EXPECT_EQ(V(e.position_side_1), 1);
    EXPECT_EQ(V(e.call_or_put_1), legs[0].want_call_or_put);
    EXPECT_EQ(V(e.avl_qty_1), legs[0].avl);
    EXPECT_EQ(V(e.orig_own_qty_1), legs[0].orig_own);
    EXPECT_EQ(V(e.own_qty_1), legs[0].own);
    EXPECT_STREQ(e.cntrt_code_2, legs[1].code);
    EXPECT_STREQ(e.cntrt_name_2, legs[1].name);
    EXPECT_EQ(V(e.position_side_2), 1);
    EXPECT_EQ(V(e.call_or_put_2), legs[1].want_call_or_put);
    EXPECT_EQ(V(e.avl_qty_2), legs[1].avl);
    EXPECT_EQ(V(e.orig_own_qty_2), legs[1].orig_own);
    EXPECT_EQ(V(e.own_qty_2), legs[1].own);
    EXPECT_EQ(V(e.net_qty), 31);
    EXPECT_EQ(V(e.order_qty), 32);
    EXPECT_EQ(V(e.confirm_qty), 33);
    EXPECT_EQ(V(e.avl_qty), 34);
}

TEST_F(OptionQueryAnswerTest, CombinationPositionStrategyAndExercisePositionRows) {
    struct Legs {
        int16_t wire;
        int32_t want;
    };
    // the combination may have up to the record's four legs, of which the row carries two
    for (const Legs& legs : {Legs{2, 2}, Legs{3, 3}, Legs{4, 4}, Legs{5, 4}, Legs{-1, 0}}) {
        SCOPED_TRACE(legs.wire);
        spi_.Clear();
        Body r(322, 0);
        r.put<int32_t>(22, 1).text(95, "C0000000000000001").text(112, "CNSJC").text(129, "认购牛市价差");
        r.put<int64_t>(170, 1).put<int64_t>(178, 3).put<int64_t>(186, 2).put<int16_t>(266, legs.wire);
        // Legs start at 268 and 295, 27 bytes apart. The quantity is written as a 64-bit value,
        // and only 4 is expected from it.
        r.text(268, "10000001").ch(268 + 17, 'C').ch(268 + 18, 'C').put<int64_t>(268 + 19, 0x100000004ll);
        r.text(295, "10000002").ch(295 + 17, 'P').ch(295 + 18, 'L');
        Deliver(0x52c, OneRow(0x52c, 141, r), kNode);
        ASSERT_EQ(spi_.comb_positions.size(), 1u);
        const OXAOptCombPositionInfo& p = spi_.comb_positions[0];
        EXPECT_EQ(V(p.comb_info.num_legs), legs.want);
        EXPECT_EQ(p.comb_info.legs[2].leg_security_id[0], '\0') << "legs 3 and 4 are not on the row";
        EXPECT_EQ(V(p.comb_info.legs[0].leg_covered), 1);
        EXPECT_EQ(V(p.comb_info.legs[0].leg_side), 2);
        EXPECT_EQ(V(p.comb_info.legs[0].leg_qty), 4);
        EXPECT_EQ(V(p.comb_info.legs[1].leg_side), 1);
        EXPECT_EQ(V(p.comb_info.legs[1].leg_cntr_type), 2);
        EXPECT_STREQ(p.strategy_id, "CNSJC");
        EXPECT_STREQ(p.comb_info.strategy_id, "CNSJC");
        EXPECT_STREQ(p.comb_info.comb_num, "C0000000000000001");
        EXPECT_EQ(V(p.total_qty), 3);
    }

    Body s(360, 0);
    s.ch(4, '0').text(8, "CNSJC").text(25, "认购牛市价差策略").ch(66, 'N').ch(67, 'D').text(68, "2");
    // A leg count of 6 is clamped to 4. The 16-bit value 0x1203 yields an exercise price sequence
    // of 3, and -1 comes through as the expiry sequence.
    s.put<int16_t>(326, 6).ch(328, 'C').ch(329, 'L').put<uint16_t>(330, 0x1203).put<int16_t>(332, -1);
    s.put<int16_t>(334, 7);
    Deliver(0x524, OneRow(0x524, 36, s), kNode);
    ASSERT_EQ(spi_.strategies.size(), 1u);
    const OXAOptCombStrategyInfo& st = spi_.strategies[0];
    EXPECT_STREQ(st.strategy_id, "CNSJC");
    EXPECT_EQ(V(st.market), 1);
    EXPECT_EQ(V(st.leg_num), 4) << "four legs at the most";
    EXPECT_EQ(V(st.legs[0].call_or_put), 1);
    EXPECT_EQ(V(st.legs[0].position_side), 1);
    EXPECT_EQ(V(st.legs[0].exercise_price_seq), 3);
    EXPECT_EQ(V(st.legs[0].expire_date_seq), -1);
    EXPECT_EQ(V(st.legs[0].leg_qty), 7);
    EXPECT_EQ(V(st.underlying_type), 2);
    EXPECT_EQ(V(st.auto_sep_type), 1);
    EXPECT_EQ(V(st.expire_date_type), 2);

    Body x(238, 0);
    x.put<int32_t>(4, 2).text(8, "10000001").text(17, "购").ch(82, 'C').put<int64_t>(83, 5);
    x.text(107, "10000002").ch(181, 'P').put<int64_t>(230, 9);
    // Offsets 17, 82 and 181 are within the two legs. Total 5000 at position 1000 ends the query,
    // so the last call is marked last and nothing is sent.
    Deliver(0x525, OneRow(0x525, 66, x, 5000, 1000), kNode);
    ASSERT_EQ(spi_.exec_positions.size(), 1u);
    const OXAOptCombExecPositionInfo& e = spi_.exec_positions[0];
    EXPECT_EQ(V(e.call_or_put_1), 1);
    EXPECT_EQ(V(e.call_or_put_2), 2);
    EXPECT_EQ(V(e.position_side_1), 1);
    EXPECT_EQ(V(e.position_side_2), 1);
    EXPECT_EQ(V(e.avl_qty), 9);
    EXPECT_STREQ(e.cntrt_code_2, "10000002");
    EXPECT_TRUE(spi_.calls.back().last) << "position 1000 of 5000";
    EXPECT_EQ(SentCount(), 0u);
}

// Every answer at every length, each in a heap block of exactly that size: nothing reads past
// the message and no query ends more than once.
TEST_F(OptionQueryAnswerTest, EveryCutOfEveryAnswer) {
    // Every self-continuing family plus the paged, strategy, asset and fund answers. Each is cut
    // to every length from 0 up to its whole size.
    std::vector<Family> all = Families();
    all.push_back({"OnQueryOrderByPage", 0x557, 149, 1089, false, 0, 0, {}});
    all.push_back({"OnQueryTradeByPage", 0x558, 145, 979, false, 0, 0, {}});
    all.push_back({"OnQueryPositionByPage", 0x55a, 133, 596, false, 0, 0, {}});
    all.push_back({"OnQueryOptionCombinedStrategyInfo", 0x524, 36, 360, false, 0, 0, {}});
    all.push_back({"OnQueryAsset", 0x519, 35, 412, false, 0, 0, {}});
    all.push_back({"OnQueryFund", 0x56c, 35, 412, false, 0, 0, {}});
    // Every follow-up fails, so short pages end at once and no query is left paging across the
    // cuts.
    OnSend([](const Sent&) { return 1003; });  // no follow-up is ever sent
    for (const Family& f : all) {
        const Bytes whole = MakeAnswer(f, A(2, {1, 2}, true), f.rows_at, f.row_size);
        for (std::size_t n = 0; n <= whole.size(); ++n) {
            spi_.Clear();
            // A zero-length cut still allocates one byte so the block is valid, but a null pointer
            // is what gets passed for it.
            std::unique_ptr<char[]> exact(new char[n ? n : 1]);
            std::memcpy(exact.get(), whole.data(), n);
            api_->OnRecv(0, f.msg_id, n ? exact.get() : nullptr, static_cast<int>(n), 0, 0, 0, 0, kNode);
            // Each cut may end its query at most once. A malformed cut may make no call at all.
            EXPECT_LE(spi_.LastCount(), 1u) << f.op << " len " << n;
        }
        // At least the whole answer, total 2 with both rows and the last flag, must reach the
        // callback.
        EXPECT_GE(spi_.Size(), 1u) << f.op;
    }
    OnSend(nullptr);
}

}  // namespace
