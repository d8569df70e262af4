// Push resumption against answers that carry what ties them to their request: only the pass in
// flight takes a synchronisation answer, one that comes after its pass gave up changes nothing,
// only the subscription's own end ends it, and an answer of the request before ends no later one.
// The requests answer from inside their send, as an answer that comes before the wait begins.
#include <gtest/gtest.h>

#include <chrono>

#include "api/ErrorCodes.h"
#include "api_common/CInnerApiInterface/CInnerApiInterface.h"
#include "api_common/PushResumption.h"

namespace {

using namespace std::chrono_literals;
using OXA::API::CInnerApiInterface;
using OXA::API::PushResumption;
using Key = PushResumption::AnswerKey;

TEST(PushResumptionKeys, OnlyThePassInFlightTakesAnAnswer) {
    CInnerApiInterface api;
    PushResumption r;
    const Key pass{101, 7, 70};
    const Key subscription{102, 7, 0};
    PushResumption::Requests requests;
    requests.send_sync = [&] {
        r.ExpectPass(pass);
        // a late answer of an earlier account's pass, then this pass's own
        EXPECT_FALSE(r.PassDone(Key{99, 7, 69}, 50, true, "test"));
        EXPECT_FALSE(r.PassDone(Key{101, 7, 69}, 50, true, "test")) << "another account";
        EXPECT_TRUE(r.PassDone(pass, 10, true, "test"));
        EXPECT_FALSE(r.PassDone(pass, 12, true, "test")) << "the pass has had its answer";
        return 0;
    };
    requests.send_subscribe = [&] {
        EXPECT_EQ(r.StartSeqNo(), 11u) << "after this pass's last push, not the other's";
        r.ExpectSubscription(subscription);
        EXPECT_FALSE(r.SubscribeEnd(Key{98, 7, 0}, "test"));
        EXPECT_TRUE(r.SubscribeEnd(subscription, "test"));
        return 0;
    };
    EXPECT_EQ(r.Run(api, requests, 5000ms, 5000ms), 0);
    EXPECT_TRUE(r.IsSyncEnd());
}

// A repeated answer of the previous pass, or of the previous subscription, that comes once the
// next one is armed but before its request named its own key ends nothing.
TEST(PushResumptionKeys, TheLastRequestsKeyEndsNoLaterOne) {
    CInnerApiInterface api;
    PushResumption r;
    const Key first{301, 9, 90}, second{303, 9, 90};
    int passes = 0;
    PushResumption::Requests requests;
    requests.send_sync = [&] {
        if (++passes == 1) {
            r.ExpectPass(first);
            EXPECT_TRUE(r.PassDone(first, 10, false, "test"));
            return 0;
        }
        EXPECT_FALSE(r.PassDone(first, 20, true, "test")) << "the first pass's key";
        r.ExpectPass(second);
        EXPECT_TRUE(r.PassDone(second, 12, true, "test"));
        return 0;
    };
    requests.send_subscribe = [&] {
        r.ExpectSubscription(Key{304, 9, 0});
        EXPECT_TRUE(r.SubscribeEnd(Key{304, 9, 0}, "test"));
        return 0;
    };
    EXPECT_EQ(r.Run(api, requests, 5000ms, 5000ms), 0);
    EXPECT_EQ(passes, 2);
    EXPECT_EQ(r.StartSeqNo(), 13u);
    // a later subscription alone (as a back-end with a replay of its own runs it)
    const int rc = r.Subscribe(api, [&] {
        EXPECT_FALSE(r.SubscribeEnd(Key{304, 9, 0}, "test")) << "the last subscription's key";
        r.ExpectSubscription(Key{305, 9, 0});
        return 0;
    }, 50ms);
    EXPECT_EQ(rc, OXA::API::kErrLoginTimeout);
}

TEST(PushResumptionKeys, AnAnswerAfterItsPassGaveUpChangesNothing) {
    CInnerApiInterface api;
    PushResumption r;
    const Key pass{201, 8, 80};
    int passes = 0;
    PushResumption::Requests requests;
    requests.send_sync = [&] {
        ++passes;
        r.ExpectPass(pass);
        return 0;  // no answer: the pass gives up
    };
    requests.send_subscribe = [&] {
        EXPECT_FALSE(r.PassDone(pass, 30, false, "test")) << "its pass gave up";
        EXPECT_EQ(r.StartSeqNo(), 0u) << "the subscription asks from where the passes left it";
        r.ExpectSubscription(Key{202, 8, 0});
        EXPECT_TRUE(r.SubscribeEnd(Key{202, 8, 0}, "test"));
        return 0;
    };
    EXPECT_EQ(r.Run(api, requests, 50ms, 5000ms), 0);
    EXPECT_EQ(passes, 1);
    EXPECT_EQ(r.StartSeqNo(), 0u);
}

}  // namespace
