// The push registrations of one connection, link by link: what a registration has to do, which
// answer ends which wait, and that a wait never outlives its link.
#include "api/PushRegistry.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <thread>
#include <vector>

#include "infra/utility/AnswerWait.h"

namespace {

using OXA::API::PushRegistry;
using OXA::API::WaitStop;
using Step = PushRegistry::Step;
using Outcome = PushRegistry::Outcome;
using Refused = PushRegistry::Refused;
using namespace std::chrono_literals;
using Clock = PushRegistry::Clock;

// Far enough that a wait which ends did not end by its deadline.
Clock::time_point Far() { return Clock::now() + 60s; }

TEST(PushRegistry, WhatARegistrationHasToDoOnTheCurrentLink) {
    PushRegistry r;
    r.LinkUp(1, {10});  // the link carried 10's registration
    uint64_t link = 0;
    EXPECT_EQ(r.Start(10, &link), Step::kInFlight);
    EXPECT_EQ(link, 1u);
    EXPECT_EQ(r.Start(11, &link), Step::kSend);
    EXPECT_EQ(r.Start(11, &link), Step::kInFlight) << "sent once, awaited by both";
    EXPECT_EQ(r.Carried(1), std::vector<uint64_t>{10}) << "only what the link carried";

    EXPECT_TRUE(r.Deliver(1, 10, 0));
    EXPECT_TRUE(r.Deliver(1, 11, 4109));
    EXPECT_EQ(r.Start(10, &link), Step::kRegistered);
    EXPECT_EQ(r.Start(11, &link), Step::kSend) << "a refusal is no registration";

    EXPECT_EQ(r.Carried(1), std::vector<uint64_t>{});
    r.Unsent(11, 1);
    EXPECT_FALSE(r.Deliver(1, 11, 0)) << "nothing in flight for it";
}

TEST(PushRegistry, AnAnswerCountsOnlyOnTheLinkItWasReadFrom) {
    PushRegistry r;
    r.LinkUp(1, {10});
    r.LinkUp(2, {10});
    EXPECT_FALSE(r.Deliver(1, 10, 0)) << "the earlier link's answer";
    EXPECT_EQ(r.Carried(2), std::vector<uint64_t>{10});
    EXPECT_TRUE(r.Deliver(2, 10, 0));
    EXPECT_FALSE(r.Deliver(2, 10, 0)) << "answered once";

    r.LinkDown(1);  // reported late: the current link stays up
    uint64_t link = 0;
    EXPECT_EQ(r.Start(10, &link), Step::kRegistered);
    r.LinkDown(2);
    EXPECT_FALSE(r.Deliver(2, 10, 0));
    EXPECT_EQ(r.Start(10, &link), Step::kSend) << "registered again on the next link";
}

TEST(PushRegistry, WaitsEndByAnswerLinkLossTimeoutOrStop) {
    struct Case {
        const char* name;
        Outcome want;
        std::function<void(PushRegistry&)> act;  // on another thread while 10 waits on link 1
    };
    const Case cases[] = {
        {"answered", Outcome::kAnswered, [](PushRegistry& r) { r.Deliver(1, 10, 0); }},
        {"link lost", Outcome::kLinkLost, [](PushRegistry& r) { r.LinkDown(1); }},
        {"a newer link came up", Outcome::kLinkLost, [](PushRegistry& r) { r.LinkUp(2, {10}); }},
        {"an older link went down", Outcome::kTimedOut, [](PushRegistry& r) { r.LinkDown(0); }},
        {"another account answered", Outcome::kTimedOut, [](PushRegistry& r) { r.Deliver(1, 11, 0); }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        PushRegistry r;
        r.LinkUp(1, {10, 11});
        const bool times_out = c.want == Outcome::kTimedOut;
        std::thread other([&] {
            std::this_thread::sleep_for(20ms);  // the waiter is most likely asleep by now
            c.act(r);
        });
        const auto start = Clock::now();
        EXPECT_EQ(r.Wait(10, 1, times_out ? Clock::now() + 200ms : Far(), nullptr), c.want);
        EXPECT_LT(Clock::now() - start, 30s);
        other.join();
    }
}

TEST(PushRegistry, AnAnswerReachesEveryWaiterOfItsRegistration) {
    PushRegistry r;
    r.LinkUp(1, {10});
    int32_t errors[2] = {-1, -1};
    Outcome outcomes[2] = {Outcome::kTimedOut, Outcome::kTimedOut};
    std::thread a([&] { outcomes[0] = r.Wait(10, 1, Far(), &errors[0]); });
    std::thread b([&] { outcomes[1] = r.Wait(10, 1, Far(), &errors[1]); });
    std::this_thread::sleep_for(20ms);
    EXPECT_TRUE(r.Deliver(1, 10, 4109));
    a.join();
    b.join();
    for (int i = 0; i < 2; ++i) {
        EXPECT_EQ(outcomes[i], Outcome::kAnswered) << i;
        EXPECT_EQ(errors[i], 4109) << i;
    }
}

// One waiter giving up (the on-connect thread's shorter wait, say) leaves the others of that
// registration waiting; the next attempt sends again, and a late answer still counts: the
// gateway did register the account on this link.
TEST(PushRegistry, AWaiterThatGivesUpLeavesTheOthersWaiting) {
    PushRegistry r;
    r.LinkUp(1, {10});
    Outcome patient = Outcome::kTimedOut;
    std::thread other([&] { patient = r.Wait(10, 1, Far(), nullptr); });
    EXPECT_EQ(r.Wait(10, 1, Clock::now() + 30ms, nullptr), Outcome::kTimedOut);
    EXPECT_EQ(r.Carried(1), std::vector<uint64_t>{}) << "given up";
    uint64_t link = 0;
    EXPECT_EQ(r.Start(10, &link), Step::kSend) << "sent again";
    EXPECT_TRUE(r.Deliver(1, 10, 0));
    other.join();
    EXPECT_EQ(patient, Outcome::kAnswered);
    EXPECT_EQ(r.Start(10, &link), Step::kRegistered);

    EXPECT_EQ(r.Start(11, &link), Step::kSend);
    EXPECT_EQ(r.Wait(11, 1, Clock::now() + 30ms, nullptr), Outcome::kTimedOut);
    EXPECT_TRUE(r.Deliver(1, 11, 0)) << "late";
    EXPECT_EQ(r.Start(11, &link), Step::kRegistered);
}

TEST(PushRegistry, AStoppedWaitEndsAtOnceBeforeOrDuringTheWait) {
    for (bool before : {true, false}) {
        SCOPED_TRACE(before ? "stopped before the wait" : "stopped during the wait");
        PushRegistry r;
        r.LinkUp(1, {10});
        WaitStop stop;
        if (before) stop.Trigger();
        std::thread release([&] {
            std::this_thread::sleep_for(20ms);
            stop.Trigger();
        });
        Outcome outcome;
        {
            WaitStop::Scope scope(stop);
            outcome = r.Wait(10, 1, Far(), nullptr);
        }
        release.join();
        EXPECT_EQ(outcome, Outcome::kStopped);
        EXPECT_EQ(r.Carried(1), std::vector<uint64_t>{}) << "given up like a timeout";
    }
}

TEST(PushRegistry, ServedAccountsInLoginOrderUntilForgotten) {
    PushRegistry r;
    for (uint64_t a : {30, 10, 20, 10}) r.Serve(a);
    EXPECT_EQ(r.Served(), (std::vector<uint64_t>{30, 10, 20}));
    r.LinkUp(1, {30, 10, 20});
    r.Forget(10);
    EXPECT_FALSE(r.Serves(10));
    EXPECT_EQ(r.Served(), (std::vector<uint64_t>{30, 20}));
    EXPECT_EQ(r.Carried(1), (std::vector<uint64_t>{20, 30}));
    EXPECT_EQ(r.Wait(10, 1, Far(), nullptr), Outcome::kWithdrawn) << "forgotten: nothing to wait for";
}

// An account whose login began after the link's first frames were made is owed on that link:
// the link sends it once up, once, and it is awaited like the others.
TEST(PushRegistry, AnAccountServedAfterTheFirstFramesIsOwedUntilTheLinkIsUp) {
    PushRegistry r;
    r.Serve(10);
    r.Serve(11);
    r.LinkUp(1, {10}, true);
    uint64_t link = 0;
    EXPECT_EQ(r.Start(11, &link), Step::kOwed) << "nothing to send: the link sends it";
    EXPECT_EQ(link, 1u);
    EXPECT_FALSE(r.Deliver(1, 11, 0)) << "not sent: no answer is its";
    EXPECT_EQ(r.Carried(1), std::vector<uint64_t>{10});
    EXPECT_EQ(r.Live(2), std::vector<uint64_t>{}) << "not the current link";
    EXPECT_EQ(r.Live(1), std::vector<uint64_t>{11});
    EXPECT_EQ(r.Live(1), std::vector<uint64_t>{}) << "handed out once";
    EXPECT_EQ(r.Carried(1), (std::vector<uint64_t>{10, 11}));
    EXPECT_EQ(r.Start(11, &link), Step::kInFlight);
    EXPECT_TRUE(r.Deliver(1, 11, 0));
    EXPECT_EQ(r.Start(11, &link), Step::kRegistered);

    r.LinkDown(1);
    r.LinkUp(2, {10, 11}, true);
    EXPECT_EQ(r.Live(2), std::vector<uint64_t>{}) << "the next link carried both";

    PushRegistry plain;  // a connection that sends nothing once up owes nothing
    plain.Serve(10);
    plain.LinkUp(1, {});
    EXPECT_EQ(plain.Start(10, &link), Step::kSend);
    EXPECT_EQ(plain.Owe(10, 1, true), Refused::kNotOwed) << "its refusal stands";
    EXPECT_EQ(plain.Start(10, &link), Step::kSend);
}

// A login's own send refused because the link was not up: owed on that link, unless the link is
// up already (the refusal came before it was: the caller sends again) or gone.
TEST(PushRegistry, ARefusedSendIsOwedOnTheLinkThatIsNotUpYet) {
    struct Case {
        const char* name;
        std::function<void(PushRegistry&)> before;  // after 10's kSend on link 1
        Refused refused;                             // what Owe(may_retry) makes of it
        Step then;                                   // 10's next Start
        std::vector<uint64_t> live;                  // what the current link sends once up
    };
    const Case cases[] = {
        {"link not up yet", [](PushRegistry&) {}, Refused::kOwed, Step::kOwed, {10}},
        {"link up already", [](PushRegistry& r) { r.Live(1); }, Refused::kSendAgain, Step::kInFlight, {}},
        {"a newer link carried it", [](PushRegistry& r) { r.LinkUp(2, {10}, true); }, Refused::kOwed, Step::kInFlight,
         {}},
        {"a newer link came without it", [](PushRegistry& r) { r.LinkUp(2, {}, true); }, Refused::kOwed, Step::kOwed,
         {10}},
        {"logged out meanwhile", [](PushRegistry& r) { r.Forget(10); }, Refused::kOwed, Step::kSend, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        PushRegistry r;
        r.LinkUp(1, {}, true);
        r.Serve(10);
        uint64_t link = 0;
        ASSERT_EQ(r.Start(10, &link), Step::kSend);
        c.before(r);
        EXPECT_EQ(r.Owe(10, 1, true), c.refused);
        uint64_t now = 0;
        EXPECT_EQ(r.Start(10, &now), c.then);
        EXPECT_EQ(r.Live(r.Link()), c.live);
    }
    // refused again on a link that is up: it is going, and the next link carries the account
    PushRegistry r;
    r.LinkUp(1, {}, true);
    r.Live(1);
    r.Serve(10);
    uint64_t link = 0;
    ASSERT_EQ(r.Start(10, &link), Step::kSend);
    EXPECT_EQ(r.Owe(10, 1, true), Refused::kSendAgain);
    EXPECT_EQ(r.Owe(10, 1, false), Refused::kOwed);
    EXPECT_EQ(r.Start(10, &link), Step::kOwed);
    r.LinkDown(1);
    r.LinkUp(2, {10}, true);
    EXPECT_EQ(r.Start(10, &link), Step::kInFlight);
}

// An owed registration is awaited on whichever link of the connection registers the account.
TEST(PushRegistry, AnOwedRegistrationIsAwaitedAcrossLinks) {
    struct Case {
        const char* name;
        Outcome want;
        int32_t error;
        std::function<void(PushRegistry&, WaitStop&)> act;  // on another thread while 10 awaits
    };
    const Case cases[] = {
        {"answered once the link sent it", Outcome::kAnswered, 0,
         [](PushRegistry& r, WaitStop&) {
             r.Live(1);
             r.Deliver(1, 10, 0);
         }},
        {"the link lost: the next one carries it", Outcome::kAnswered, 4109,
         [](PushRegistry& r, WaitStop&) {
             r.LinkDown(1);
             r.LinkUp(2, {10}, true);
             r.Deliver(2, 10, 4109);
         }},
        {"logged out", Outcome::kWithdrawn, 0, [](PushRegistry& r, WaitStop&) { r.Forget(10); }},
        {"released", Outcome::kStopped, 0, [](PushRegistry&, WaitStop& stop) { stop.Trigger(); }},
        {"an answer while still unsent", Outcome::kTimedOut, 0,
         [](PushRegistry& r, WaitStop&) { r.Deliver(1, 10, 0); }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        PushRegistry r;
        r.Serve(10);
        r.LinkUp(1, {}, true);  // 10 is owed on it
        WaitStop stop;
        const bool times_out = c.want == Outcome::kTimedOut;
        std::thread other([&] {
            std::this_thread::sleep_for(20ms);  // the waiter is most likely asleep by now
            c.act(r, stop);
        });
        Outcome outcome;
        int32_t error = -1;
        {
            WaitStop::Scope scope(stop);
            outcome = r.Await(10, times_out ? Clock::now() + 200ms : Far(), &error);
        }
        other.join();
        EXPECT_EQ(outcome, c.want);
        if (c.want == Outcome::kAnswered) {
            EXPECT_EQ(error, c.error);
        }
        if (times_out) {
            EXPECT_EQ(r.Live(1), std::vector<uint64_t>{10}) << "still owed: the link sends it";
        }
    }
}

}  // namespace

// What the request gate reads: where each account's registration on the current link stands,
// whether every account served is accepted, and when it is known whether the gateway accepted
// every account of the link's first frames.
TEST(PushRegistry, WhereEachAccountStandsOnTheCurrentLink) {
    using Standing = PushRegistry::Standing;
    PushRegistry r;
    r.Serve(10);
    r.Serve(11);
    r.Serve(12);
    r.LinkUp(1, {10, 11, 12}, true);
    bool all = true;
    EXPECT_FALSE(r.FirstFramesDecided(1, &all));
    EXPECT_FALSE(r.AllAccepted());

    int32_t error = 0;
    const struct {
        const char* what;
        std::function<void()> step;
        Standing s10, s11, s12;
        bool all_accepted;
        bool decided;
    } steps[] = {
        {"all in flight", [] {}, Standing::kAwaited, Standing::kAwaited, Standing::kAwaited, false, false},
        {"10 accepted", [&] { r.Deliver(1, 10, 0); }, Standing::kAccepted, Standing::kAwaited, Standing::kAwaited,
         false, false},
        {"11 refused", [&] { r.Deliver(1, 11, 4104); }, Standing::kAccepted, Standing::kRefused, Standing::kAwaited,
         false, true},
        {"12's wait runs out", [&] { r.Wait(12, 1, Clock::now(), nullptr); }, Standing::kAccepted,
         Standing::kRefused, Standing::kUnanswered, false, true},
        {"12 answered late", [&] { r.Deliver(1, 12, 0); }, Standing::kAccepted, Standing::kRefused,
         Standing::kAccepted, false, true},
        {"11 sent again and accepted",
         [&] {
             uint64_t link = 0;
             r.Start(11, &link);
             r.Deliver(1, 11, 0);
         },
         Standing::kAccepted, Standing::kAccepted, Standing::kAccepted, true, true},
        {"a new account", [&] { r.Serve(13); }, Standing::kAccepted, Standing::kAccepted, Standing::kAccepted, false,
         true},
        {"it logs out", [&] { r.Forget(13); }, Standing::kAccepted, Standing::kAccepted, Standing::kAccepted, true,
         true},
        {"the link is lost", [&] { r.LinkDown(1); }, Standing::kNone, Standing::kNone, Standing::kNone, false, false},
        {"a new link", [&] { r.LinkUp(2, {10, 11, 12}, true); }, Standing::kAwaited, Standing::kAwaited,
         Standing::kAwaited, false, false},
    };
    for (const auto& s : steps) {
        SCOPED_TRACE(s.what);
        s.step();
        EXPECT_EQ(r.StandingOf(10), s.s10);
        EXPECT_EQ(r.StandingOf(11, &error), s.s11);
        if (s.s11 == Standing::kRefused) {
            EXPECT_EQ(error, 4104);
        }
        EXPECT_EQ(r.StandingOf(12), s.s12);
        EXPECT_EQ(r.AllAccepted(), s.all_accepted);
        const uint64_t link = r.Link();
        EXPECT_EQ(r.FirstFramesDecided(link, &all), s.decided);
        if (s.decided) {
            EXPECT_EQ(all, s.s10 == Standing::kAccepted && s.s11 == Standing::kAccepted &&
                               s.s12 == Standing::kAccepted);
        }
    }
    EXPECT_FALSE(r.FirstFramesDecided(1, &all)) << "a link that is gone";
}
