// An accepted login answer files its session on the delivering thread before the waiter wakes;
// when no login takes the answer any more the filing is taken back, and only that filing. A
// back-end's answer ends only the login attempt it answers.
#include "api_common/CInnerApiInterface/LoginAnswer.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>

#include "api/SessionTables.h"
#include "api_common/SessionFiling.h"
#include "support/SessionState.h"

namespace {

using namespace OXA::API;

TEST(FiledLoginAnswer, UndoneOnlyWhenNoLoginTakesIt) {
    const struct {
        const char* name;
        bool armed;
        bool closed;  // the login gave up (timed out) before the answer came
        uint64_t armed_account;
        bool delivered;
    } cases[] = {
        {"the login in flight", true, false, 500, true},
        {"a login that gave up", true, true, 500, false},
        {"no login at all", false, false, 500, false},
        {"another account's login", true, false, 501, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        AnswerWait<int> wait;
        if (c.armed) {
            const uint64_t ticket = wait.arm(c.armed_account);
            if (c.closed) wait.cancel(ticket);
        }
        int undone = 0;
        EXPECT_EQ(DeliverFiledLogin(wait, "test", 500, 1, [&] { ++undone; }), c.delivered);
        EXPECT_EQ(undone, c.delivered ? 0 : 1);
    }
}

// A back-end login sent over TCP is known by its request id, which the answer's frame carries
// back; over the bus by its account alone.
TEST(BackEndLoginAnswer, EndsOnlyTheAttemptItAnswers) {
    constexpr uint64_t kAccount = 500;
    constexpr uint64_t kRequest = 7;
    const struct {
        const char* name;
        bool by_request;  // the attempt went over TCP
        LoginClues answer;
        bool taken;
    } cases[] = {
        {"its acceptance", true, {kAccount, 0, true, kRequest}, true},
        {"its refusal", true, {kAccount, 230001, true, kRequest}, true},
        {"its refusal naming no account", true, {0, 230001, true, kRequest}, true},
        {"an earlier attempt's refusal of the same account", true, {kAccount, 230001, true, kRequest - 1}, false},
        {"an earlier attempt's refusal naming no account", true, {0, 230001, true, kRequest - 1}, false},
        {"an earlier attempt's acceptance of the same account", true, {kAccount, 0, true, kRequest - 1}, false},
        {"an answer of its request naming another account", true, {kAccount + 1, 230001, true, kRequest}, false},
        {"an acceptance of its request naming no account", true, {0, 0, true, kRequest}, false},
        {"over the bus: a refusal naming no account", false, {0, 230001, false, 0}, true},
        {"over the bus: the account's acceptance", false, {kAccount, 0, false, 0}, true},
        {"over the bus: another account's refusal", false, {kAccount + 1, 230001, false, 0}, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        AnswerWait<int> wait;
        const uint64_t ticket = wait.arm(LoginAttemptKey(kAccount, c.by_request, kRequest));
        EXPECT_EQ(IsPendingLoginAnswer<int>(wait, "test", c.answer, kAccount), c.taken);
        EXPECT_EQ(DeliverLoginAnswer(wait, "test", c.answer, kAccount, 1), c.taken);
        int got = 0;
        EXPECT_EQ(wait.wait(ticket, std::chrono::milliseconds(0), got), c.taken);
    }
}

TEST(FiledLoginAnswer, UnfilingLeavesALaterFilingOfTheSessionAlone) {
    oxa_test::ResetSessionState();
    constexpr uint64_t kSession = uint64_t{6} << 16 | 3;
    tagSessionInfo info{};
    info.nSessionID = 100003;
    info.nFundAcc = 6003;
    info.nApiSessionID = kSession;
    const SessionNoKey key{6, 3};
    tagSessionInfo* first = RegisterSession(info, &key, true);
    ASSERT_NE(first, nullptr);
    info.nSessionID = 100004;
    const SessionNoKey later_key{6, 4};
    tagSessionInfo* later = RegisterSession(info, &later_key, true);
    ASSERT_NE(later, nullptr);

    UnfileSession(first);  // replaced already: nothing to take back
    EXPECT_EQ(_gArrSessionInfo.Get(kSession), later);
    EXPECT_EQ(_gArrSessionByNo.Get(6, 4), later);
    EXPECT_NE(_gArrSeqNoReg.Get(kSession), nullptr);

    UnfileSession(later);
    EXPECT_EQ(_gArrSessionInfo.Get(kSession), nullptr);
    EXPECT_EQ(_gArrSessionByNo.Get(6, 4), nullptr);
    EXPECT_EQ(_gArrSeqNoReg.Get(kSession), nullptr);
    EXPECT_TRUE(_gMapNodeFundAcc.Accounts(6).empty());
}

}  // namespace
