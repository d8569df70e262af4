// The option back-end's session through a send hook: login (what fills the tables, which
// answers end which login), push resumption, logout, the request gate and the operations the
// option business does not offer.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "api/ApiGlobals.h"
#include "api/ErrorCodes.h"
#include "api/IdGenerator.h"
#include "api/SessionTables.h"
#include "core/option_api/OptionTraderImpl.h"
#include "core/spot_api/LogCapture.h"
#include "support/SessionState.h"

namespace {

using namespace std::chrono_literals;
using OXA::API::OptionTraderImpl;
using OXA::API::tagSessionInfo;
using Clock = std::chrono::steady_clock;
using Bytes = std::vector<uint8_t>;

constexpr uint8_t kClientId = 6;

// Writes the low n bytes of v at off, least significant byte first; for example v = 0x0102 with n
// = 2 gives 0x02 then 0x01. It indexes without a check, so off + n must stay inside b; the offsets
// in LoginAnswer end exactly at 415.
void PutLe(Bytes& b, std::size_t off, uint64_t v, std::size_t n) {
    for (std::size_t i = 0; i < n; ++i) b[off + i] = static_cast<uint8_t>(v >> (8 * i));
}
// Reads n bytes at off as a little-endian number; for example bytes 0x21 0x00 with n = 2 give
// 0x21. at() throws std::out_of_range when a test reads past the end of a captured body.
uint64_t Le(const Bytes& b, std::size_t off, std::size_t n) {
    uint64_t v = 0;
    for (std::size_t i = 0; i < n; ++i) v |= uint64_t{b.at(off + i)} << (8 * i);
    return v;
}

// The login answer 0x500 at the test's own offsets.
struct Answer {
    // The account the answer echoes; 0 makes a refusal that names no account.
    uint64_t fund_account = 0;
    uint64_t session_no = 0;
    // Non-zero marks a refusal; the tests use 230001 and 5.
    int32_t error = 0;
    uint32_t date = 20261210;
    // Defaults to 4, so answers that do not set it file under node 4; the tests look for 4 << 16 |
    // index.
    uint32_t node = 4;
    // Only its low 16 bits count: 0x10021 yields index 0x21 and session id 9 << 16 | 0x21 on node
    // 9.
    uint64_t fund_index = 0;
    // The counter keeps only the low 32 bits, but the record keeps the full value as nLastOrderID.
    uint64_t cur_order_id = 0;
    // Orders allowed per second; 2 lets two checks pass and refuses the third.
    int32_t order_limit = 0;
    // -1 is handed on as 0, which means unlimited.
    int32_t query_limit = 0;
};
// Builds the 0x500 body: 415 bytes, with each field written at its offset. Signed fields are cast
// to uint32_t first, so -1 goes out as four 0xFF bytes. The last field ends at 411 + 4 = 415, and
// the table test shows that cutting one byte gets the answer dropped.
Bytes LoginAnswer(const Answer& a) {
    Bytes b(415, 0xEE);  // the unread bytes carry junk
    PutLe(b, 0, a.fund_account, 8);
    PutLe(b, 8, a.session_no, 8);
    PutLe(b, 315, static_cast<uint32_t>(a.error), 4);
    PutLe(b, 383, a.date, 4);
    PutLe(b, 387, a.node, 4);
    PutLe(b, 391, a.fund_index, 8);
    PutLe(b, 399, a.cur_order_id, 8);
    PutLe(b, 407, static_cast<uint32_t>(a.order_limit), 4);
    PutLe(b, 411, static_cast<uint32_t>(a.query_limit), 4);
    return b;
}

// One send the hook saw, copied out of the implementation's buffer so it can be inspected after
// the call returns.
struct Sent {
    // True for the gateway connection's path (synchronisation, subscription, queries); false for
    // the order server's path (login, orders).
    bool gateway;
    uint64_t session_id;
    uint32_t msg_id;
    Bytes body;
    // The frame's request id; answers are delivered under it so a response finds its request.
    int request_id;
};

// Drives OptionTraderImpl with no network. Every send goes through a hook that records it and may
// answer synchronously. The tests then read the global session tables and the error sink to check
// the result.
class OptionSessionTest : public ::testing::Test {
public:
    void SetUp() override {
        // no session, account or rate window left by the tests before
        oxa_test::ResetSessionState();
        // bus mode: push registration sends nothing, so the hook sees every send
        OXA::API::SockType.store(2);
        // The error sink passed here is where LastError reads each failure's code.
        api_.Init(nullptr, &generator_, &error_);
        // The sync and subscribe deadlines are short, so tests that expect a timeout finish in
        // about 300 ms.
        OptionTraderImpl::Timeouts t;
        t.login = 5000ms;  // an answer inside the send must not wait for this
        t.sync = 300ms;
        t.subscribe = 300ms;
        api_.SetTimeouts(t);
        // The hook's return value becomes the send's result. 0 means sent; any other value is
        // handed back as the failure code, so a hook returning 1003 makes QueryFund return 1003.
        api_.SetSendHook([this](bool gateway, uint64_t session, uint32_t msg, const void* body, int len, int req) {
            Sent s{gateway, session, msg, Bytes(static_cast<const uint8_t*>(body), static_cast<const uint8_t*>(body) + len),
                   req};
            // The callback is copied under the lock and run after the lock is released. A callback
            // that delivers an answer can therefore cause further sends, and OnSend can replace it
            // without deadlocking on mu_.
            std::function<int(const Sent&)> on;
            {
                std::lock_guard<std::mutex> lk(mu_);
                sent_.push_back(s);
                on = on_send_;
            }
            return on ? on(s) : 0;
        });
    }
    // Release runs before the members below are destroyed, because api_ is declared after
    // generator_ and error_.
    void TearDown() override { api_.Release(); }

    // Answers every 0x401 inside its send with the answer made for its account.
    void AnswerLogins(std::function<Answer(uint64_t account)> make) {
        // The answer reaches OnRecv before the send returns, so Login finds its answer already
        // there and does not wait for the deadline. Other messages pass with result 0.
        OnSend([this, make](const Sent& s) {
            if (s.msg_id == 0x401) Deliver(0x500, LoginAnswer(make(Le(s.body, 0, 8))));
            return 0;
        });
    }
    // Affects only later sends; a send already inside its callback keeps the copy it took.
    void OnSend(std::function<int(const Sent&)> f) {
        std::lock_guard<std::mutex> lk(mu_);
        on_send_ = std::move(f);
    }
    // frame_id: the request id of the answer's frame (a response carries its request's).
    void Deliver(uint32_t msg, const Bytes& body, int frame_id = 0) {
        // frame_id 0 stands for an answer with no request of its own; the subscription tests use
        // it to check that such an answer ends nothing.
        api_.OnRecv(frame_id, msg, reinterpret_cast<const char*>(body.data()), static_cast<int>(body.size()), 0, 0,
                    0, 0, 0);
    }
    // Copies under the lock, because a background thread in the paging test may still be sending.
    std::vector<Sent> SentOf(uint32_t msg) {
        std::lock_guard<std::mutex> lk(mu_);
        std::vector<Sent> out;
        for (const auto& s : sent_)
            if (s.msg_id == msg) out.push_back(s);
        return out;
    }
    std::size_t SentCount() {
        std::lock_guard<std::mutex> lk(mu_);
        return sent_.size();
    }
    int LastError() const { return error_.error_id; }
    // Logs in with an accepted answer; returns the session id.
    uint64_t LoginOk(uint64_t account, uint32_t node, uint64_t fund_index, uint64_t session_no, int32_t order_limit = 0) {
        // For example, node 5 with fund_index 0x61 gives session id 5 << 16 | 0x61. Another login
        // to the same node and index returns the same id.
        AnswerLogins([=](uint64_t acc) {
            Answer a;
            a.fund_account = acc;
            a.node = node;
            a.fund_index = fund_index;
            a.session_no = session_no;
            a.order_limit = order_limit;
            return a;
        });
        // Returns 0 on any failure, with the reason left in error_.
        return api_.Login(nullptr, account);
    }
    // The session an answer with these clues belongs to; null when none (or not one) fits.
    const tagSessionInfo* Found(uint64_t number, uint32_t routed_node, int request_id = 0, uint64_t account = 0) {
        // The lookup carries the server's number, the node the router named, the request id and
        // the echoed account. Zero means a clue is absent; the result also carries an undecided
        // flag that the query tests read.
        return api_.FindSessionInfo({number, routed_node, request_id, account}).record;
    }

    // Order ids carry this client id in bits 32 to 39.
    OXA::API::CIdGenerator generator_{kClientId};
    OXAErrorInfo error_{};
    OptionTraderImpl api_;
    // Guards sent_ and on_send_, which the hook, the test thread and the paging thread all touch.
    std::mutex mu_;
    std::vector<Sent> sent_;
    std::function<int(const Sent&)> on_send_;
};

TEST_F(OptionSessionTest, AcceptedLoginFillsEveryIndexAndTheOrderCounter) {
    AnswerLogins([](uint64_t acc) {
        Answer a;
        a.fund_account = acc;
        a.session_no = 0xABCDEF0123ull;
        a.node = 9;
        a.fund_index = 0x10021;      // masked to 16 bits
        a.cur_order_id = 0x100000005;  // the counter takes the low 32 bits
        a.order_limit = 2;
        a.query_limit = -1;          // handed on as 0: unlimited
        a.date = 20261211;
        return a;
    });
    // The 5000 ms login deadline is far above the 2000 ms bound, so a bounded time shows that
    // Login never waited.
    const auto start = Clock::now();
    const uint64_t session = api_.Login(nullptr, 7001);
    EXPECT_LT(Clock::now() - start, 2000ms) << "the answer came inside the send: no wait";
    // 9 << 16 | 0x21 = 0x90021: the node shifted above the fund index's low 16 bits.
    ASSERT_EQ(session, uint64_t{9} << 16 | 0x21) << LastError();
    EXPECT_EQ(api_.GetApiSessionId(), session);

    const tagSessionInfo* info = OXA::API::_gArrSessionInfo.Get(session);
    ASSERT_NE(info, nullptr);
    EXPECT_EQ(info->nSessionID, 0xABCDEF0123ull);
    EXPECT_EQ(info->nFundAcc, 7001u);
    EXPECT_EQ(info->nClientID, kClientId);
    EXPECT_EQ(info->nFundAccIndex, 0x21);
    EXPECT_EQ(info->nprotocol_type, 2);
    EXPECT_EQ(info->nLastOrderID, 0x100000005u);
    EXPECT_EQ(info->nApiSessionID, session);
    EXPECT_EQ(Found(0xABCDEF0123ull, 9), info);
    // The lookup does not consult the routed node when the number alone fits one session.
    EXPECT_EQ(Found(0xABCDEF0123ull, 8), info) << "keyed by the number: any routed node finds it";
    EXPECT_EQ(Found(0xABCDEF0124ull, 9), nullptr);
    // Node 9's account list now includes 7001.
    const auto accounts = OXA::API::_gMapNodeFundAcc.Accounts(9);
    EXPECT_NE(std::find(accounts.begin(), accounts.end(), 7001u), accounts.end());
    // The trading day comes from the answer's date field.
    EXPECT_EQ(OXA::API::_tradingDay.load(), 20261211u);
    // Session id in bits 40 and up, the client id in bits 32 to 39, then the counter: the low 32
    // bits of 0x100000005 are 5, so the next order is 6.
    EXPECT_EQ(api_.NextOrderId(session), session << 40 | uint64_t{kClientId} << 32 | 6);
    // FirstOrderId ORs the full nLastOrderID into the low bits; it is not truncated to 32 bits
    // first.
    EXPECT_EQ(OptionTraderImpl::FirstOrderId(*info), session << 40 | uint64_t{kClientId} << 32 | 0x100000005u);

    // two orders per second, queries unlimited
    EXPECT_NE(api_.CheckRequest(session, 0), nullptr);
    // The second argument chooses the limit: 0 counts against the order limit, 1 against the query
    // limit.
    EXPECT_NE(api_.CheckRequest(session, 0), nullptr);
    // The third order in the same second exceeds order_limit 2 and gets null, with the over-speed
    // code recorded.
    EXPECT_EQ(api_.CheckRequest(session, 0), nullptr);
    EXPECT_EQ(LastError(), OXA::API::kErrOverSpeed);
    // Fifty queries all pass, because a query_limit of -1 became 0, which means unlimited.
    for (int i = 0; i < 50; ++i) ASSERT_NE(api_.CheckRequest(session, 1), nullptr);

    const auto login = SentOf(0x401);
    // Only one login went out, so the answer ended it at the first try.
    ASSERT_EQ(login.size(), 1u);
    const Bytes& b = login[0].body;
    // Fixed login body size; the field checks that follow rely on this layout.
    ASSERT_EQ(b.size(), 315u);
    EXPECT_FALSE(login[0].gateway) << "the login goes to the order server's path";
    EXPECT_EQ(Le(b, 0, 8), 7001u);
    EXPECT_EQ(Le(b, 16, 8), static_cast<uint64_t>(login[0].request_id)) << "request sequence = frame request id";
    // The generator's client id sits at offset 24 as two bytes.
    EXPECT_EQ(Le(b, 24, 2), kClientId);
    // The message id is repeated inside the body at offset 28.
    EXPECT_EQ(Le(b, 28, 8), 0x401u);
    // Byte 36 carries 'P' and byte 292 a zero.
    EXPECT_EQ(b[36], 'P');
    EXPECT_EQ(b[292], 0);
}

// Each row answers the login inside its send and states the session id and error the login must
// end with. Refusals for the login's own account, or for no account, end it at once. Answers for
// another account, unusable answers and short answers leave it waiting until the deadline.
TEST_F(OptionSessionTest, WhichAnswersEndWhichLogin) {
    struct Row {
        const char* name;
        std::function<void(OptionSessionTest&, const Sent&)> answer;  // run inside the 0x401 send
        uint64_t session;
        int error;
    };
    // A row whose answer names node 256, or whose session id works out to 0, is accepted as an
    // answer but cannot file a session, so it ends with kErrAnswerUnusable rather than a timeout.
    const Row rows[] = {
        {"a refusal of the account ends its login at once",
         [](OptionSessionTest& t, const Sent& s) {
             Answer a;
             a.fund_account = Le(s.body, 0, 8);
             // A non-zero error code makes this a refusal.
             a.error = 230001;
             t.Deliver(0x500, LoginAnswer(a));
         },
         0, OXA::API::kErrLoginRefused},
        {"a refusal naming no account ends the login in flight",
         [](OptionSessionTest& t, const Sent&) {
             Answer a;
             a.error = 230001;
             t.Deliver(0x500, LoginAnswer(a));
         },
         0, OXA::API::kErrLoginRefused},
        {"a refusal of another account is dropped: the login times out",
         [](OptionSessionTest& t, const Sent&) {
             Answer a;
             // Account 1 never logs in here, so the refusal matches no login in flight.
             a.fund_account = 1;
             a.error = 230001;
             t.Deliver(0x500, LoginAnswer(a));
         },
         0, OXA::API::kErrLoginTimeout},
        {"an acceptance for another account is dropped: the login times out",
         [](OptionSessionTest& t, const Sent&) {
             Answer a;
             a.fund_account = 7999;
             a.node = 4;
             a.fund_index = 0x31;
             a.session_no = 31;
             t.Deliver(0x500, LoginAnswer(a));
         },
         0, OXA::API::kErrLoginTimeout},
        {"a node above 255 cannot be used",
         [](OptionSessionTest& t, const Sent& s) {
             Answer a;
             a.fund_account = Le(s.body, 0, 8);
             // 256 does not fit in the 8 bits between the session id's node field and the order
             // id's layout.
             a.node = 256;
             a.fund_index = 0x32;
             t.Deliver(0x500, LoginAnswer(a));
         },
         0, OXA::API::kErrAnswerUnusable},
        {"node 0 with fund index 0 is session id 0: cannot be used",
         [](OptionSessionTest& t, const Sent& s) {
             Answer a;
             a.fund_account = Le(s.body, 0, 8);
             a.node = 0;
             a.fund_index = 0x10000;  // only its low 16 bits count
             t.Deliver(0x500, LoginAnswer(a));
         },
         0, OXA::API::kErrAnswerUnusable},
        {"an answer shorter than 415 bytes is dropped",
         [](OptionSessionTest& t, const Sent& s) {
             Answer a;
             a.fund_account = Le(s.body, 0, 8);
             a.node = 4;
             a.fund_index = 0x33;
             Bytes b = LoginAnswer(a);
             // One byte short of the 415 that the last field needs.
             b.resize(414);
             t.Deliver(0x500, b);
         },
         0, OXA::API::kErrLoginTimeout},
        {"no answer", [](OptionSessionTest&, const Sent&) {}, 0, OXA::API::kErrLoginTimeout},
    };
    // The rows that time out would otherwise wait 5000 ms each.
    OptionTraderImpl::Timeouts t = api_.GetTimeouts();
    t.login = 200ms;
    api_.SetTimeouts(t);
    // Each row logs in a fresh account, 7101 to 7108, so an answer meant for one row cannot match
    // an earlier row's login.
    uint64_t account = 7100;
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        // The answer is copied into the callback, so it stays valid after the loop moves on.
        const auto answer = row.answer;
        OnSend([this, answer](const Sent& s) {
            if (s.msg_id == 0x401) answer(*this, s);
            return 0;
        });
        EXPECT_EQ(api_.Login(nullptr, ++account), row.session);
        EXPECT_EQ(LastError(), row.error);
        // A failed login leaves no current session id behind.
        EXPECT_EQ(api_.GetApiSessionId(), 0u);
    }
    // The indices 0x31, 0x32 and 0x33 were named by rows that must not file anything; checking
    // them under node 4 shows no record landed at the default node.
    for (uint16_t index : {0x31, 0x32, 0x33})
        EXPECT_EQ(OXA::API::_gArrSessionInfo.Get(uint64_t{4} << 16 | index), nullptr) << "nothing filed";
    // The node 0 row would have produced session id 0.
    EXPECT_EQ(OXA::API::_gArrSessionInfo.Get(0), nullptr) << "nothing filed";
    // Number 31 came from the acceptance for another account; it must not be in the number index
    // either.
    EXPECT_EQ(Found(31, 4), nullptr);
}

// The first login gets no answer and times out. Then its answer arrives with the right account,
// and it must neither create a record nor enter the number index.
TEST_F(OptionSessionTest, LateAnswerAfterTheLoginGaveUpFilesNothing) {
    OptionTraderImpl::Timeouts t = api_.GetTimeouts();
    t.login = 100ms;
    api_.SetTimeouts(t);
    // No callback is set, so the send returns 0 and nothing answers.
    EXPECT_EQ(api_.Login(nullptr, 7201), 0u);
    EXPECT_EQ(LastError(), OXA::API::kErrLoginTimeout);
    Answer a;
    a.fund_account = 7201;
    a.fund_index = 0x41;
    a.session_no = 41;
    Deliver(0x500, LoginAnswer(a));
    // Node 4 is Answer's default, so this is where the late answer would have filed.
    EXPECT_EQ(OXA::API::_gArrSessionInfo.Get(uint64_t{4} << 16 | 0x41), nullptr);
    EXPECT_EQ(Found(41, 4), nullptr);
}

// A refused second login returns 0 and must not fall back to the current session's id.
TEST_F(OptionSessionTest, FailedSecondLoginNeverReturnsTheFirstSession) {
    const uint64_t first = LoginOk(7301, 4, 0x51, 51);
    ASSERT_NE(first, 0u);
    AnswerLogins([](uint64_t acc) {
        Answer a;
        a.fund_account = acc;
        // Error 5 is non-zero, so the answer for account 7302 is a refusal.
        a.error = 5;
        return a;
    });
    EXPECT_EQ(api_.Login(nullptr, 7302), 0u);
    EXPECT_EQ(LastError(), OXA::API::kErrLoginRefused);
    EXPECT_NE(OXA::API::_gArrSessionInfo.Get(first), nullptr) << "the first session stays";
}

TEST_F(OptionSessionTest, DisplacedRecordAndLogoutKeepTheIndexConsistent) {
    // Node 5 with index 0x61 gives session id 5 << 16 | 0x61, filed under number 100.
    const uint64_t session = LoginOk(7401, 5, 0x61, 100);
    ASSERT_NE(session, 0u);
    const tagSessionInfo* first = Found(100, 5);
    ASSERT_NE(first, nullptr);
    // the same account logs in again: the server gives the session another number
    ASSERT_EQ(LoginOk(7401, 5, 0x61, 200), session);
    const tagSessionInfo* second = Found(200, 5);
    ASSERT_NE(second, nullptr);
    EXPECT_NE(second, first);
    EXPECT_EQ(Found(100, 5), nullptr) << "the displaced record left the index";
    // The old record is taken out of the index, not freed, so a handler still holding the pointer
    // reads valid data.
    EXPECT_EQ(first->nSessionID, 100u) << "and stays readable for a handler that holds it";

    // another account gets number 200 too on the node: the account an answer echoes tells them apart
    const uint64_t other = LoginOk(7402, 5, 0x62, 200);
    ASSERT_NE(other, 0u);
    // Two sessions now share 200 on node 5, and with no account or request id the lookup refuses
    // to pick.
    EXPECT_EQ(Found(200, 5), nullptr) << "nothing tells the two apart";
    ASSERT_NE(Found(200, 5, 0, 7402), nullptr);
    EXPECT_EQ(Found(200, 5, 0, 7402)->nApiSessionID, other);
    EXPECT_EQ(Found(200, 5, 0, 7401)->nApiSessionID, session);
    // logging out the first session must not take the other's entry
    EXPECT_EQ(api_.Logout(session), 0);
    EXPECT_EQ(OXA::API::_gArrSessionInfo.Get(session), nullptr);
    ASSERT_NE(Found(200, 5), nullptr);
    EXPECT_EQ(Found(200, 5)->nApiSessionID, other);
    // An order id of the logged-out session, session << 40 | 1, maps to empty text once the
    // session is gone.
    EXPECT_STREQ(api_.GetAccountByOXAID(session << 40 | 1), "");
    EXPECT_EQ(api_.Logout(other), 0);
    // After both logouts nothing is left under 200.
    EXPECT_EQ(Found(200, 5), nullptr);
    // Logout returns 0 even for a session id that never logged in.
    EXPECT_EQ(api_.Logout(uint64_t{5} << 16 | 0x6f), 0) << "an unknown session logs out too";
}

// One connection may serve sessions of several nodes, and the router names only the node of its
// last login: the number finds the session; where sessions share it, the account the answer
// echoes or the query in flight under its request id chooses, and an answer nothing tells apart
// goes to none (no connection here, so the routed node tells nothing).
TEST_F(OptionSessionTest, SessionsSharingANumberAreToldApartByWhatTheAnswerCarries) {
    // Both of the first two use index 0x65 but sit on different nodes, so they get different
    // session ids and their own numbers, 300 and 301.
    const uint64_t six = LoginOk(7451, 6, 0x65, 300);
    const uint64_t seven = LoginOk(7452, 7, 0x65, 301);
    // These two share number 302 across nodes 6 and 7.
    const uint64_t shared_six = LoginOk(7453, 6, 0x66, 302);
    const uint64_t shared_seven = LoginOk(7454, 7, 0x66, 302);
    ASSERT_TRUE(six && seven && shared_six && shared_seven) << LastError();
    // Registers the queries in flight: 61 only under shared_six, 71 only under shared_seven, and
    // 99 under both.
    ASSERT_EQ(api_.QueryAsset(shared_six, 61), 0);
    ASSERT_EQ(api_.QueryAsset(shared_seven, 71), 0);
    ASSERT_EQ(api_.QueryAsset(shared_seven, 99), 0);
    ASSERT_EQ(api_.QueryAsset(shared_six, 99), 0);
    struct Case {
        uint64_t number;
        uint32_t routed_node;
        int request_id;
        uint64_t account;
        // Reading the table: 301 with routed node 6 and unknown account 9 still finds seven,
        // because the number alone fits one session. 302 with request 61 finds shared_six
        // whichever node is named. 302 with request 99 fits both and finds none until account 7453
        // breaks the tie.
        uint64_t want;  // session id; 0: none
    } const cases[] = {
        {300, 7, 0, 0, six},   {301, 7, 0, 0, seven},  {300, 0, 0, 0, six},  {301, 6, 0, 9, seven},
        {302, 6, 0, 0, 0},     {302, 7, 0, 0, 0},  // the routed node chooses nothing
        {302, 6, 0, 7454, shared_seven}, {302, 6, 0, 7453, shared_six}, {302, 6, 0, 7999, 0},
        {302, 7, 61, 0, shared_six},     {302, 6, 71, 0, shared_seven},
        {302, 6, 99, 0, 0},  // both asked under 99
        {302, 6, 99, 7453, shared_six},  {303, 6, 0, 0, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.number << " routed to node " << c.routed_node << " request "
                                        << c.request_id << " account " << c.account);
        const tagSessionInfo* info = Found(c.number, c.routed_node, c.request_id, c.account);
        // A missing record compares as session id 0.
        EXPECT_EQ(info ? info->nApiSessionID : 0, c.want);
    }
    // a query whose last answer came no longer counts
    api_.Sessions().EndQuery(shared_six, 61);
    EXPECT_EQ(Found(302, 7, 61), nullptr);
    // one node's logout leaves the other's entry under the shared number
    EXPECT_EQ(api_.Logout(shared_seven), 0);
    // With shared_seven gone, 302 fits only shared_six, and routed node 7 does not block it.
    ASSERT_NE(Found(302, 7), nullptr);
    EXPECT_EQ(Found(302, 7)->nApiSessionID, shared_six);
    EXPECT_EQ(api_.Logout(shared_six), 0);
    EXPECT_EQ(Found(302, 6), nullptr);
}

// Two sessions of nodes 6 and 7 share number 310. An answer under a request id both asked under
// reaches neither; once every query there has had its last answer they are all forgotten, so a
// later query of one of them is answered again. An answer is never handed to the other session:
// not after answers that were not the last, nor while a session that logged out still has a query
// in flight, nor once the table of queries in flight is full.
TEST_F(OptionSessionTest, QueriesUnderOneRequestIdEndWithoutAnAnswerReachingTheOtherSession) {
    // A script of queries, answers and logouts for two sessions that share number 310.
    struct Step {
        char op;      // 'q': the session asks; 'a': an answer comes; 'x': the session logs out
        int who;      // 6 or 7 (q, x); the account it echoes (a): 6, 7 or 0 for none
        int id;       // request id, within the case
        bool last = false;  // a: no answer of its query follows it
        // -1 differs from 0 in the undecided flag: the answer was matched to a query that ended,
        // so it is decided and reaches no one.
        int want = 0;       // a: the session it reaches (6, 7), 0 for none (undecided), -1 for none (ended)
    };
    struct Case {
        const char* name;
        std::vector<Step> steps;
    };
    // In the first case, two last answers use up the two queries under 1, which are then
    // forgotten. Session 6's new query under 1 is then the only one, so its answer reaches 6.
    const Case cases[] = {
        {"both ask: both answers reach none, then one asks alone",
         {{'q', 6, 1}, {'q', 7, 1}, {'a', 0, 1, true, 0}, {'a', 0, 1, true, 0}, {'q', 6, 1}, {'a', 0, 1, true, 6}}},
        {"one asks twice, the other once: no answer is taken as the other's",
         {{'q', 6, 1}, {'q', 6, 1}, {'q', 7, 1}, {'a', 0, 1, true, 0}, {'a', 0, 1, true, 0}, {'a', 0, 1, true, 0},
          {'q', 7, 1}, {'a', 0, 1, true, 7}}},
        {"an answer told apart by its account ends its own query",
         {{'q', 6, 1}, {'q', 7, 1}, {'a', 0, 1, true, 0}, {'a', 7, 1, true, 7}, {'q', 7, 1}, {'a', 0, 1, true, 7}}},
        {"answers that are not the last end nothing",
         {{'q', 6, 1}, {'q', 7, 1}, {'a', 0, 1, false, 0}, {'a', 0, 1, false, 0}, {'q', 6, 1},
          {'a', 0, 1, true, 0}}},
        {"a session that logged out with a query in flight keeps its answer from the other",
         {{'q', 6, 1}, {'x', 6, 0}, {'q', 7, 1}, {'a', 0, 1, true, 0}, {'a', 0, 1, true, 0}, {'q', 7, 1},
          {'a', 0, 1, true, 7}}},
        {"the answer of a session that logged out reaches none",
         {{'q', 6, 1}, {'x', 6, 0}, {'a', 0, 1, true, -1}, {'q', 7, 1}, {'a', 0, 1, true, 7}}},
    };
    // Each case adds 100, so the request ids of one case, base + id, never meet queries an earlier
    // case left in flight.
    int base = 1000;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        base += 100;
        // Accounts 7461 and 7462 on nodes 6 and 7 with index 0x67 log in again for every case,
        // including after a case that logged one out. Both are filed under 310.
        std::map<int, uint64_t> session = {{6, LoginOk(7461, 6, 0x67, 310)}, {7, LoginOk(7462, 7, 0x67, 310)}};
        ASSERT_TRUE(session[6] && session[7]) << LastError();
        int n = 0;
        for (const Step& step : c.steps) {
            SCOPED_TRACE(testing::Message() << "step " << ++n);
            if (step.op == 'q') {
                ASSERT_EQ(api_.QueryAsset(session[step.who], base + step.id), 0);
            } else if (step.op == 'x') {
                ASSERT_EQ(api_.Logout(session[step.who]), 0);
            } else {
                // Maps who 6 or 7 to its session's account, 7461 or 7462; 0 stays 0 for an answer
                // that echoes no account.
                const uint64_t account = step.who == 0 ? 0 : 7455 + static_cast<uint64_t>(step.who);
                // Routed node 0 gives no hint; the last flag tells the lookup whether this answer
                // closes its query.
                const auto found = api_.FindSessionInfo({310, 0, base + step.id, account, 0, step.last});
                EXPECT_EQ(found.record ? found.record->nApiSessionID : 0,
                          step.want > 0 ? session[step.want] : 0);
                // Undecided must be set exactly for the steps the case marks 0, and never for an
                // answer that reached a session or one that ended.
                EXPECT_EQ(found.undecided, step.want == 0);
                // Ends the query the way a handler would after the last answer reached a record;
                // undecided answers end nothing here.
                if (found.record && step.last) api_.Sessions().EndQuery(found.record->nApiSessionID, base + step.id);
            }
        }
    }
}

// The table of queries in flight is full: the session with the most of them forgets them and
// counts as asking under every request id, so an answer it may own reaches no one; a session
// that shares its number is never handed its answer.
TEST_F(OptionSessionTest, AFullTableOfQueriesMakesAnswersUndecidedNeverAnotherSessions) {
    // six and seven share 320 on different nodes; other has 321 on node 8.
    const uint64_t six = LoginOk(7471, 6, 0x68, 320);
    const uint64_t seven = LoginOk(7472, 7, 0x68, 320);
    const uint64_t other = LoginOk(7473, 8, 0x68, 321);
    ASSERT_TRUE(six && seven && other) << LastError();
    // Every answer is a last answer under number 320, with no account and no routed node, so only
    // the request id can choose.
    auto answer = [this](int request_id) { return api_.FindSessionInfo({320, 0, request_id, 0, 0, true}); };
    // Adds queries with ascending ids until the table reaches kMaxQueries; the query that fills it
    // is what makes some session forget its queries.
    auto fill_by = [this](uint64_t session, int from) {
        for (int id = from; api_.Sessions().QueriesInFlight() < OXA::API::AnswerSessions::kMaxQueries; ++id)
            ASSERT_EQ(api_.QueryAsset(session, id), 0);
    };

    // another session fills the table: it is the one that forgets
    ASSERT_EQ(api_.QueryAsset(six, 5), 0);
    // other holds the most queries, so it is the one that forgets. six's query under 5 stays, and
    // seven's later query under 5 makes the answer ambiguous.
    fill_by(other, 100000);
    ASSERT_EQ(api_.QueryAsset(seven, 5), 0);
    auto found = answer(5);
    EXPECT_TRUE(found.undecided) << "six's answer is not seven's";
    EXPECT_EQ(found.record, nullptr);

    // the session sharing the number fills it: its answers reach no one from then on
    ASSERT_EQ(api_.QueryAsset(six, 6), 0);
    // Now six holds the most queries and forgets them, counting as asking under every id. An
    // answer under 6 could be six's, so it is not handed to seven.
    fill_by(six, 200000);
    ASSERT_EQ(api_.QueryAsset(seven, 6), 0);
    found = answer(6);
    EXPECT_TRUE(found.undecided) << "six's answer is not seven's";
    EXPECT_EQ(found.record, nullptr);
    // The table never grows past its limit, however many queries are added.
    EXPECT_LE(api_.Sessions().QueriesInFlight(), OXA::API::AnswerSessions::kMaxQueries);
}

TEST_F(OptionSessionTest, AccountTextIsPerThread) {
    // Both sessions are on node 6, with indices 0x71 and 0x72.
    const uint64_t a = LoginOk(7501, 6, 0x71, 71);
    const uint64_t b = LoginOk(7502, 6, 0x72, 72);
    ASSERT_NE(a, 0u);
    ASSERT_NE(b, 0u);
    // The text is read through an order id of session a, a << 40 | 1.
    const char* mine = api_.GetAccountByOXAID(a << 40 | 1);
    std::string theirs;
    const char* their_ptr = nullptr;
    // The other thread's call finishes and is joined before this thread's pointer is checked
    // again.
    std::thread([&] {
        their_ptr = api_.GetAccountByOXAID(b << 40 | 1);
        theirs = their_ptr;
    }).join();
    EXPECT_STREQ(mine, "7501") << "another thread's call leaves this thread's text alone";
    EXPECT_EQ(theirs, "7502");
    // Different buffers per thread, so the first pointer still reads "7501".
    EXPECT_NE(static_cast<const void*>(mine), static_cast<const void*>(their_ptr));
}

// ---------------------------------------------------------------------------------------
// Push resumption

TEST_F(OptionSessionTest, ResumeTypeTwoSendsNothing) {
    // No SubscribePublicTopic call in this test; StartSyncPush returns 0 and sends nothing.
    ASSERT_NE(LoginOk(7601, 7, 0x81, 81), 0u);
    const std::size_t before = SentCount();
    EXPECT_EQ(api_.StartSyncPush(), 0);
    EXPECT_EQ(SentCount(), before);
}

// A synchronisation, 0x460, is followed by a subscription, 0x416; both go to the gateway. The
// replay end reported by SyncNotify sets the sequence number that the subscription sends.
TEST_F(OptionSessionTest, SynchronisationThenSubscriptionOnTheGatewayConnection) {
    const uint64_t session = LoginOk(7602, 7, 0x82, 82);
    ASSERT_NE(session, 0u);
    api_.SubscribePublicTopic(0);
    OnSend([this, session](const Sent& s) {
        // SyncNotify reports 41 as the last replayed sequence number.
        if (s.msg_id == 0x460) api_.SyncNotify(session, 41);  // the replay ends inside the send
        // The answer is delivered under the subscription's own request id; a 0x521 under any other
        // id ends nothing.
        if (s.msg_id == 0x416) Deliver(0x521, Bytes(28, 0), s.request_id);
        return 0;
    });
    const auto start = Clock::now();
    EXPECT_EQ(api_.StartSyncPush(), 0);
    // Both answers arrived inside their sends, so the call ends well under the 300 ms deadlines.
    EXPECT_LT(Clock::now() - start, 250ms);
    // 41 + 1: the subscription resumes after the last replayed number.
    EXPECT_EQ(api_.GetStartSeqNo(), 42);

    const auto sync = SentOf(0x460);
    ASSERT_EQ(sync.size(), 1u);
    EXPECT_TRUE(sync[0].gateway);
    // Layout checked below: the API session id at 0, the request id at 8, zero at 16, '0' at 24,
    // four zero bytes at 25 and the account at 29.
    ASSERT_EQ(sync[0].body.size(), 37u);
    EXPECT_EQ(Le(sync[0].body, 0, 8), session) << "the API session id, echoed by the answer";
    EXPECT_EQ(Le(sync[0].body, 8, 8), static_cast<uint64_t>(sync[0].request_id));
    EXPECT_EQ(Le(sync[0].body, 16, 8), 0u);
    EXPECT_EQ(sync[0].body[24], '0');
    EXPECT_EQ(Le(sync[0].body, 25, 4), 0u);
    EXPECT_EQ(Le(sync[0].body, 29, 8), 7602u);

    const auto sub = SentOf(0x416);
    ASSERT_EQ(sub.size(), 1u);
    EXPECT_TRUE(sub[0].gateway);
    ASSERT_EQ(sub[0].body.size(), 28u);
    EXPECT_EQ(Le(sub[0].body, 0, 8), 82u) << "the server's session number";
    EXPECT_EQ(Le(sub[0].body, 8, 8), static_cast<uint64_t>(sub[0].request_id));
    // The resume number at offset 16 is 42.
    EXPECT_EQ(Le(sub[0].body, 16, 4), 42u);
    EXPECT_EQ(Le(sub[0].body, 20, 8), 7602u);
}

// A replay end for a different session id does not end this replay. The sync wait times out and
// records the timeout, but the subscription is still sent with resume number 0 and answered, so
// the call returns 0.
TEST_F(OptionSessionTest, ReplayEndOfAnotherSessionIsIgnoredAndTheSubscriptionStillGoes) {
    const uint64_t session = LoginOk(7603, 7, 0x83, 83);
    ASSERT_NE(session, 0u);
    api_.SubscribePublicTopic(1);
    OnSend([this, session](const Sent& s) {
        // session + 1 is not a logged-in session.
        if (s.msg_id == 0x460) api_.SyncNotify(session + 1, 9);
        if (s.msg_id == 0x416) Deliver(0x521, Bytes(28, 0), s.request_id);
        return 0;
    });
    EXPECT_EQ(api_.StartSyncPush(), 0);
    EXPECT_EQ(LastError(), OXA::API::kErrLoginTimeout) << "the replay timed out";
    EXPECT_EQ(api_.GetStartSeqNo(), 0);
    ASSERT_EQ(SentOf(0x416).size(), 1u);
    EXPECT_EQ(Le(SentOf(0x416)[0].body, 16, 4), 0u);
    // A replay end that arrives after the wait gave up changes nothing.
    api_.SyncNotify(session, 9);  // after the wait: nothing changes
    EXPECT_EQ(api_.GetStartSeqNo(), 0);
}

TEST_F(OptionSessionTest, EveryReplayedPageRestartsTheDeadline) {
    const uint64_t session = LoginOk(7604, 7, 0x84, 84);
    ASSERT_NE(session, 0u);
    api_.SubscribePublicTopic(0);
    OptionTraderImpl::Timeouts t = api_.GetTimeouts();
    t.sync = 500ms;
    api_.SetTimeouts(t);
    std::thread pages;
    // The pages thread is started inside the 0x460 send and joined after StartSyncPush returns; it
    // is captured by reference so the test can join it.
    OnSend([&, session](const Sent& s) {
        if (s.msg_id == 0x460) {
            pages = std::thread([&, session] {
                // six pages 100 ms apart outlast the 500 ms deadline only if each restarts it
                for (int i = 0; i < 6; ++i) {
                    std::this_thread::sleep_for(100ms);
                    // Each progress report moves the 500 ms deadline forward from that moment.
                    api_.SyncProgress(session);
                }
                // The end arrives about 600 ms after the send, past the first deadline.
                api_.SyncNotify(session, 7);
            });
        }
        if (s.msg_id == 0x416) Deliver(0x521, Bytes(28, 0), s.request_id);
        return 0;
    });
    // Cleared so the later check sees only what this call records.
    error_.error_id = 0;
    const auto start = Clock::now();
    EXPECT_EQ(api_.StartSyncPush(), 0);
    pages.join();
    // Shows the wait outlasted the first 500 ms deadline rather than ending early.
    EXPECT_GE(Clock::now() - start, 600ms);
    EXPECT_NE(LastError(), OXA::API::kErrLoginTimeout);
    // 7 + 1.
    EXPECT_EQ(api_.GetStartSeqNo(), 8);
}

TEST_F(OptionSessionTest, ResumptionFailures) {
    const uint64_t session = LoginOk(7605, 7, 0x85, 85);
    ASSERT_NE(session, 0u);
    api_.SubscribePublicTopic(0);
    // the synchronisation cannot be sent: 6081, and the subscription still goes, unanswered
    OnSend([](const Sent& s) { return s.msg_id == 0x460 ? 1003 : 0; });
    EXPECT_EQ(api_.StartSyncPush(), OXA::API::kErrLoginTimeout);
    EXPECT_EQ(SentOf(0x416).size(), 1u);
    // the subscription cannot be sent: its code, recorded as 210003
    OnSend([this, session](const Sent& s) {
        // The replay ends at 0, so only the subscription's send decides the result.
        if (s.msg_id == 0x460) api_.SyncNotify(session, 0);
        return s.msg_id == 0x416 ? 1002 : 0;
    });
    // The send's own code is returned, while the code recorded in error_ is a different one.
    EXPECT_EQ(api_.StartSyncPush(), 1002);
    EXPECT_EQ(LastError(), OXA::API::kErrLoginRefused);
    // a 0x521 before any subscription ends none
    Deliver(0x521, Bytes(28, 0));
    OnSend([this, session](const Sent& s) {
        if (s.msg_id == 0x460) api_.SyncNotify(session, 0);
        return 0;
    });
    // No 0x521 arrives for this call's subscription, so it times out even after the stray answer
    // above.
    EXPECT_EQ(api_.StartSyncPush(), OXA::API::kErrLoginTimeout);
    // the late answer of an earlier subscription ends none either: only the one of its request
    const int earlier = SentOf(0x416).front().request_id;
    for (const bool own : {false, true}) {
        SCOPED_TRACE(own ? "its own answer" : "an earlier subscription's answer");
        OnSend([this, session, earlier, own](const Sent& s) {
            if (s.msg_id == 0x460) api_.SyncNotify(session, 0);
            if (s.msg_id == 0x416) Deliver(0x521, Bytes(28, 0), own ? s.request_id : earlier);
            return 0;
        });
        // Only an answer under the current subscription's request id ends the wait.
        EXPECT_EQ(api_.StartSyncPush(), own ? 0 : OXA::API::kErrLoginTimeout);
    }
}

// ---------------------------------------------------------------------------------------
// Requests through the gate

TEST_F(OptionSessionTest, RequestsTakeTheirPathAndTheirRequestIds) {
    // Node 8 with index 0x91; the server's number is 91.
    const uint64_t session = LoginOk(7701, 8, 0x91, 91);
    ASSERT_NE(session, 0u);
    OnSend([](const Sent&) { return 0; });
    OrderInsertInfo order{};
    // Type 10 is sent as 0x402, an option order.
    order.business_type = 10;
    order.side = 1;
    std::strcpy(order.ticker, "10000001");
    const uint64_t id = api_.InsertOrder(&order, session);
    ASSERT_NE(id, 0u);
    // The order id carries the session id in its top bits, bits 40 and up.
    EXPECT_EQ(id >> 40, session);
    // A negative request id is passed through unchanged to the frame.
    EXPECT_EQ(api_.QueryAsset(session, -9), 0);
    const auto insert = SentOf(0x402);
    ASSERT_EQ(insert.size(), 1u);
    EXPECT_FALSE(insert[0].gateway);
    // The order id sits at offset 16 of the body, and the server's number at offset 0.
    EXPECT_EQ(Le(insert[0].body, 16, 8), id);
    EXPECT_EQ(Le(insert[0].body, 0, 8), 91u);
    const auto asset = SentOf(0x40f);
    ASSERT_EQ(asset.size(), 1u);
    EXPECT_TRUE(asset[0].gateway);
    EXPECT_EQ(asset[0].request_id, -9);
    // The query frame carries the API session id, while the order body carries the server's
    // number.
    EXPECT_EQ(asset[0].session_id, session);

    // a refused business type records 230113, loses the id it took and releases the order flag
    const std::size_t sent_before_refusals = SentCount();
    // Type 11 is not served by InsertOrder.
    order.business_type = 11;
    EXPECT_EQ(api_.InsertOrder(&order, session), 0u);
    EXPECT_EQ(LastError(), OXA::API::kErrNotOfferedMargin);
    ExecuteOrderInsertInfo exercise{};
    // Type 10 is an order type, not an exercise type, so InsertExecuteOrder refuses it.
    exercise.business_type = 10;
    EXPECT_EQ(api_.InsertExecuteOrder(&exercise, session), 0u);
    EXPECT_EQ(LastError(), OXA::API::kErrNotOfferedMargin);
    // Neither refusal sent anything.
    EXPECT_EQ(SentCount(), sent_before_refusals);
    order.business_type = 12;
    const uint64_t lock = api_.InsertOrder(&order, session);
    // The accepted order took id; each of the two refusals took and lost one, id + 1 and id + 2,
    // so this one is id + 3. Type 12 goes out as 0x404.
    EXPECT_EQ(lock, id + 3) << "each refusal lost one id";
    EXPECT_EQ(SentOf(0x404).size(), 1u);

    // five legs are refused before anything is packed or an id is taken
    OptionCombinedOrderInsertInfo comb{};
    // More than four legs is refused before an order id is taken.
    comb.num_legs = 5;
    const std::size_t before = SentCount();
    EXPECT_EQ(api_.InsertOptionCombinedOrder(&comb, session), 0u);
    EXPECT_EQ(LastError(), OXA::API::kErrBadParameter);
    EXPECT_EQ(SentCount(), before);
    comb.num_legs = 4;
    // Follows the lock order directly, showing the five-leg refusal took no id.
    EXPECT_EQ(api_.InsertOptionCombinedOrder(&comb, session), lock + 1);

    // a failed send gives 0
    OnSend([](const Sent&) { return 1003; });
    // CancelOrder reports a failed send as 0, while QueryFund returns the send's own code.
    EXPECT_EQ(api_.CancelOrder(id, session), 0u);
    EXPECT_EQ(api_.QueryFund(session, 1), 1003);
}

TEST_F(OptionSessionTest, UnknownSessionSendsNothing) {
    // Node 8 with index 0x9f; no login ever made this session.
    const uint64_t unknown = uint64_t{8} << 16 | 0x9f;
    OrderInsertInfo order{};
    order.business_type = 10;
    FundTransferInfo transfer{};
    EXPECT_EQ(api_.InsertOrder(&order, unknown), 0u);
    EXPECT_EQ(LastError(), OXA::API::kErrSessionInvalid);
    EXPECT_EQ(api_.FundTransfer(&transfer, unknown), 0u);
    // A null transfer also gets 0, because the unknown session is refused first.
    EXPECT_EQ(api_.FundTransfer(nullptr, unknown), 0u);
    // Queries report the unknown session with -1, while order-like calls report it with 0.
    EXPECT_EQ(api_.QueryOrders(nullptr, unknown, 1), -1);
    EXPECT_EQ(api_.QueryPosition(nullptr, unknown, 1, 0), -1);
    EXPECT_EQ(api_.QueryOptionCombinedStrategyInfo(unknown, 1), -1);
    // Not one of these calls reached the hook.
    EXPECT_EQ(SentCount(), 0u);
}

// The operations the option business does not offer.
TEST_F(OptionSessionTest, NotOfferedOperations) {
    using Api = OptionTraderImpl;
    struct Row {
        const char* name;
        std::function<uint64_t(Api&)> call;
        uint64_t result;
    };
    // Equals the session the LoginOk below returns, so each refusal comes from the operation
    // itself and not from an unknown session.
    const uint64_t s = uint64_t{8} << 16 | 0x92;
    // The code every one of these operations records.
    const uint64_t k = 6077;
    // Calls returning int are widened to uint64_t so all rows compare alike. The two credit
    // requests that return order ids give 0, and the rest give the code.
    const Row rows[] = {
        {"QueryETFBaseInfo", [=](Api& a) { return uint64_t(a.QueryETFBaseInfo(nullptr, s, 1)); }, k},
        {"QueryETFTickerBasket", [=](Api& a) { return uint64_t(a.QueryETFTickerBasket(nullptr, s, 1)); }, k},
        {"QueryIPOInfoList", [=](Api& a) { return uint64_t(a.QueryIPOInfoList(s, 1)); }, k},
        {"QueryIPOQuotaInfo", [=](Api& a) { return uint64_t(a.QueryIPOQuotaInfo(s, 1)); }, k},
        {"CreditCashRepay", [=](Api& a) { return a.CreditCashRepay(s, 1.0); }, 0},
        {"CreditCashRepaySpecifiedDebt", [=](Api& a) { return a.CreditCashRepaySpecifiedDebt(nullptr, s); }, 0},
        {"Reserved4", [=](Api& a) { return uint64_t(a.Reserved4(1, 2, s)); }, k},
        {"QueryCreditInfo1", [=](Api& a) { return uint64_t(a.QueryCreditInfo1(s, 1)); }, k},
        {"QueryCreditInfo2", [=](Api& a) { return uint64_t(a.QueryCreditInfo2(s, 1)); }, k},
        {"QueryCreditInfo3", [=](Api& a) { return uint64_t(a.QueryCreditInfo3(s, 1)); }, k},
        {"QueryCreditInfo4", [=](Api& a) { return uint64_t(a.QueryCreditInfo4(nullptr, s, 1)); }, k},
        {"QueryCreditInfo5", [=](Api& a) { return uint64_t(a.QueryCreditInfo5(nullptr, s, 1)); }, k},
        {"QueryCreditInfo6", [=](Api& a) { return uint64_t(a.QueryCreditInfo6(s, 1)); }, k},
        {"QueryCreditInfo7", [=](Api& a) { return uint64_t(a.QueryCreditInfo7(nullptr, s, 1)); }, k},
        {"QueryCreditInfo8", [=](Api& a) { return uint64_t(a.QueryCreditInfo8(nullptr, s, 1)); }, k},
        {"Reserved5", [=](Api& a) { return uint64_t(a.Reserved5(nullptr, s, 1)); }, k},
        {"Reserved6", [=](Api& a) { return uint64_t(a.Reserved6(nullptr, s, 1)); }, k},
        {"Reserved7", [=](Api& a) { return uint64_t(a.Reserved7(nullptr, s)); }, k},
        {"Reserved8", [=](Api& a) { return uint64_t(a.Reserved8(nullptr, s, 1)); }, k},
        {"QueryCreditInfo9", [=](Api& a) { return uint64_t(a.QueryCreditInfo9(s, 1)); }, k},
        {"QueryCreditInfo10", [=](Api& a) { return uint64_t(a.QueryCreditInfo10(nullptr, s, 1)); }, k},
        {"Reserved9", [=](Api& a) { return uint64_t(a.Reserved9(nullptr, s, 1)); }, k},
        {"Reserved10", [=](Api& a) { return uint64_t(a.Reserved10(nullptr, s, 1)); }, k},
        {"QueryCreditInfo11", [=](Api& a) { return uint64_t(a.QueryCreditInfo11(nullptr, s, 1)); }, k},
        {"QueryCreditInfo12", [=](Api& a) { return uint64_t(a.QueryCreditInfo12(nullptr, s, 1)); }, k},
        {"QueryCreditInfo13", [=](Api& a) { return uint64_t(a.QueryCreditInfo13(nullptr, s, 1)); }, k},
        {"QueryCreditPledgeStkByPage", [=](Api& a) { return uint64_t(a.QueryCreditPledgeStkByPage(nullptr, s, 1)); },
         k},
        {"QueryCreditTargetStkByPage", [=](Api& a) { return uint64_t(a.QueryCreditTargetStkByPage(nullptr, s, 1)); },
         k},
        {"QueryOtherServerFund", [=](Api& a) { return uint64_t(a.QueryOtherServerFund(nullptr, s, 1)); }, k},
        {"QueryIssueInfoList", [=](Api& a) { return uint64_t(a.QueryIssueInfoList(s, 1)); }, k},
        {"QuerySecurityInfo", [=](Api& a) { return uint64_t(a.QuerySecurityInfo(nullptr, s, 1)); }, k},
        {"CreditRequest", [=](Api& a) { return a.CreditRequest(nullptr, s); }, 0},
        {"QueryCreditInfo14", [=](Api& a) { return uint64_t(a.QueryCreditInfo14(nullptr, s, 1)); }, k},
        {"QueryYesterdayAsset", [=](Api& a) { return uint64_t(a.QueryYesterdayAsset(s, 1)); }, k},
        {"QueryETFByPage", [=](Api& a) { return uint64_t(a.QueryETFByPage(nullptr, s, 1)); }, k},
        {"QuerySecurityByPage", [=](Api& a) { return uint64_t(a.QuerySecurityByPage(nullptr, s, 1)); }, k},
    };
    // Guards against a row being dropped from the table unnoticed.
    ASSERT_EQ(std::size(rows), 36u);
    ASSERT_NE(LoginOk(7801, 8, 0x92, 92), 0u);
    const std::size_t before = SentCount();
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        // Cleared for each row, so a row that records nothing cannot pass on its predecessor's
        // code and text.
        error_.error_id = 0;
        error_.error_msg[0] = '\0';
        EXPECT_EQ(row.call(api_), row.result);
        EXPECT_EQ(LastError(), 6077);
        EXPECT_STREQ(error_.error_msg, "暂不支持该项业务");
    }
    // No refused operation sent anything.
    EXPECT_EQ(SentCount(), before);
}

// Each order-like request picks its message by the record's business type, a type the operation
// does not serve is refused once its id is taken, and a failed send writes the operation's line.
TEST_F(OptionSessionTest, OrdersGoByBusinessTypeAndAFailedSendNamesItsOperation) {
    // Node 9 with index 0x93.
    const uint64_t s = LoginOk(7901, 9, 0x93, 93);
    ASSERT_NE(s, 0u);
    OnSend([](const Sent&) { return 0; });
    OrderInsertInfo placed{};
    placed.business_type = OXA_BUSINESS_TYPE_OPTION;
    // A real order, so the cancel row below has an order id of this session to cancel.
    const uint64_t own_order = api_.InsertOrder(&placed, s);
    ASSERT_NE(own_order, 0u);
    // Order-path sends return -1; gateway sends still succeed.
    OnSend([](const Sent& sent) { return sent.gateway ? 0 : -1; });  // every order send fails

    using Call = std::function<uint64_t(OptionTraderImpl&)>;
    // Each row builds a fresh zeroed record carrying only the business type.
    auto insert = [=](uint8_t type) {
        return Call([=](OptionTraderImpl& a) {
            OrderInsertInfo o{};
            o.business_type = type;
            return a.InsertOrder(&o, s);
        });
    };
    auto execute = [=](uint8_t type) {
        return Call([=](OptionTraderImpl& a) {
            ExecuteOrderInsertInfo o{};
            o.business_type = type;
            return a.InsertExecuteOrder(&o, s);
        });
    };
    struct Row {
        const char* name;
        Call call;
        uint32_t msg_id;   // 0: nothing sent
        const char* line;  // the error line, or null for none
        int error;         // recorded, 0 for none
    };
    // Type 13 for an order and type 10 for an exercise are refused before any send, with the
    // refusal code recorded. The rows that do send fail there, write their own line and record
    // nothing.
    const Row rows[] = {
        {"option order", insert(OXA_BUSINESS_TYPE_OPTION), 0x402, nullptr, 0},
        {"lock order", insert(OXA_BUSINESS_TYPE_OPTION_LOCK), 0x404, nullptr, 0},
        {"order of another type", insert(OXA_BUSINESS_TYPE_OPTION_COMBINE), 0, "error|not support business_type[13]",
         OXA::API::kErrNotOfferedMargin},
        {"exercise", execute(OXA_BUSINESS_TYPE_EXECUTE), 0x406, nullptr, 0},
        {"combined exercise", execute(OXA_BUSINESS_TYPE_EXECUTE_COMBINE), 0x407, nullptr, 0},
        {"exercise of another type", execute(OXA_BUSINESS_TYPE_OPTION), 0, "error|not support business_type[10]",
         OXA::API::kErrNotOfferedMargin},
        {"cancel", [=](OptionTraderImpl& a) { return a.CancelOrder(own_order, s); }, 0x403,
         "error|option cancel order SendToServer failed", 0},
        {"combination",
         [=](OptionTraderImpl& a) {
             OptionCombinedOrderInsertInfo o{};
             return a.InsertOptionCombinedOrder(&o, s);
         },
         0x405, "error|InsertOptionCombinedOrder SendToServer Failed", 0},
        {"transfer",
         [=](OptionTraderImpl& a) {
             FundTransferInfo t{};
             return a.FundTransfer(&t, s);
         },
         0x45b, "error|fundtransfer request SendToServer error!", 0},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        error_.error_id = 0;
        const std::size_t before = SentCount();
        // Captures only the log written during this row.
        spot_test::LogCapture log;
        // Every row returns 0, whether it was refused or its send failed.
        EXPECT_EQ(row.call(api_), 0u);
        if (row.msg_id == 0) {
            EXPECT_EQ(SentCount(), before);
        } else {
            ASSERT_EQ(SentCount(), before + 1);
            // 0x402 already went out once for the order placed before the loop.
            EXPECT_EQ(SentOf(row.msg_id).size(), row.msg_id == 0x402 ? 2u : 1u);
        }
        // a failed send writes its operation's line and no other's
        const bool send_line = row.line != nullptr && std::strstr(row.line, "SendToServer") != nullptr;
        // Exactly one send-failure line, so one operation's failure never writes another's line as
        // well.
        EXPECT_EQ(log.Count("error|*SendToServer*"), send_line ? 1u : 0u);
        if (row.line != nullptr) {
            EXPECT_EQ(log.Count(row.line), 1u);
        }
        // A failed send records nothing; only the refused types record a code.
        EXPECT_EQ(LastError(), row.error);
    }
}

}  // namespace
