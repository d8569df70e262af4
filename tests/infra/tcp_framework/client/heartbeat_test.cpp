// Heartbeats and the silence check: a silent peer is dropped with (2005, "heartbeat timeout.")
// between three and four intervals after the last frame it sent; a peer that answers keeps the
// link; bytes that never make a whole frame, or frames that are not answers, pushes or
// heartbeats, do not count as hearing from the peer.
#include <algorithm>
#include <thread>

#include <gtest/gtest.h>

#include "ClientHarness.h"
#include "support/FrameTestServer.h"

using namespace oxa_test;
using namespace std::chrono_literals;

namespace {

// The silence tests wait for a drop: a short interval keeps them short.
constexpr int kInterval = 30;
// Timer and scheduling slack on a loaded machine or under a sanitizer.
constexpr auto kSlack = 400ms;
// The tests in which the link must live: three intervals of silence drop it, and a busy machine
// can hold the io thread (or the test's peer) off the processor for a good part of 100 ms, so
// these run with an interval that such a stall does not reach.
constexpr int kLiveInterval = 300;

void expect_timeout_within_bound(ClientRig& rig, Clock::time_point last_heard, int interval_ms = kInterval) {
    ASSERT_TRUE(rig.rec->wait([&] { return rig.rec->n_disconnects() >= 1; }, 10s));
    const auto d = rig.rec->disconnects_copy();
    EXPECT_EQ(d[0].code, 2005);
    EXPECT_EQ(d[0].text, "heartbeat timeout.");
    // The io thread reports it, unless the connected callback had not run yet: a loaded machine
    // can hold the on-connect thread back past the timeout, and the loss then follows the
    // connected callback on that thread, as the pair's order rule says.
    EXPECT_TRUE(d[0].thread == "tcp_cli_async" || d[0].thread == "tcp_on_connect") << d[0].thread;
    const auto silence = d[0].at - last_heard;
    EXPECT_GT(silence, std::chrono::milliseconds(3 * interval_ms));
    EXPECT_LT(silence, std::chrono::milliseconds(4 * interval_ms) + kSlack);
    EXPECT_EQ(rig.logged("heartbeat timeout. duration="), 1);
    EXPECT_FALSE(rig.client->is_connected());
}

TEST(ClientHeartbeat, SilentPeerGetsHeartbeatsThenTheLinkDrops) {
    FrameTestServer server;  // decodes, never answers
    // the live interval: a stalled io thread meets fewer expiries before the silence runs out,
    // and at a short interval a busy machine left room for only one heartbeat
    ClientRig rig(0, kLiveInterval);
    const auto t0 = Clock::now();
    ASSERT_EQ(rig.client->connect("127.0.0.1", server.port()), 0);
    expect_timeout_within_bound(rig, t0, kLiveInterval);
    // one heartbeat per expiry before the fourth: three of them
    const auto hb = server.frames(kFrameHeartbeat);
    EXPECT_GE(hb.size(), 2u);
    EXPECT_LE(hb.size(), 4u);
    for (size_t i = 0; i < hb.size(); ++i) {
        EXPECT_TRUE(hb[i].sound()) << i;
        EXPECT_EQ(hb[i].body_length, 0u);
        // Each heartbeat is armed one interval after the previous expiry, so the nth cannot
        // arrive before n intervals have passed; the gap between two arrivals says nothing, as a
        // late first arrival shortens it.
        EXPECT_GE(hb[i].received - t0, std::chrono::milliseconds(kLiveInterval * static_cast<int>(i + 1)))
            << i;
    }
    EXPECT_TRUE(server.wait_closed_by_client(0, 5s));
}

TEST(ClientHeartbeat, AnsweringPeerKeepsTheLink) {
    FrameTestServer::Options o;
    o.answer_heartbeats = true;
    FrameTestServer server(o);
    ClientRig rig(0, kLiveInterval);
    ASSERT_EQ(rig.client->connect("127.0.0.1", server.port()), 0);
    // ten intervals: far past the three the silence check allows
    ASSERT_TRUE(rig.rec->wait([&] { return rig.rec->n_heartbeats(0) >= 10; }, 10s));
    EXPECT_EQ(rig.rec->n_disconnects(), 0u);
    EXPECT_TRUE(rig.client->is_connected());
    const auto hb = rig.rec->heartbeats_copy();
    EXPECT_EQ(hb[0].text, "<null>");  // a received heartbeat is reported as (0, null)
    EXPECT_EQ(hb[0].thread, "tcp_cli_async");
    EXPECT_EQ(server.connections(), 1);
}

TEST(ClientHeartbeat, PushesAloneKeepTheLinkToo) {
    FrameTestServer server;
    ClientRig rig(0, kLiveInterval);
    ASSERT_EQ(rig.client->connect("127.0.0.1", server.port()), 0);
    ASSERT_TRUE(server.wait_connections(1, 5s));
    const auto until = Clock::now() + std::chrono::milliseconds(10 * kLiveInterval);
    int sent = 0;
    while (Clock::now() < until) {
        ASSERT_TRUE(server.send_frame(kFramePush, 0x20100, static_cast<uint64_t>(sent++), {1, 2}, 0));
        std::this_thread::sleep_for(std::chrono::milliseconds(kLiveInterval / 3));
    }
    EXPECT_EQ(rig.rec->n_disconnects(), 0u);
    EXPECT_TRUE(rig.rec->wait([&] { return rig.rec->n_pushes() == static_cast<size_t>(sent); }, 5s));
}

// What the peer sends once, after which it falls silent. None of it counts as hearing from it.
struct SilenceCase {
    const char* name;
    std::vector<uint8_t> (*bytes)();
};

std::vector<uint8_t> half_header() {
    auto f = encode_frame(kFramePush, 1, 1, "abcd", 4, 0);
    f.resize(16);
    return f;
}
std::vector<uint8_t> header_and_half_body() {
    std::vector<uint8_t> body(100, 7);
    auto f = encode_frame(kFramePush, 1, 1, body.data(), 100, 0);
    f.resize(32 + 50);
    return f;
}
std::vector<uint8_t> body_without_tail() {
    auto f = encode_frame(kFramePush, 1, 1, "abcd", 4, 0);
    f.pop_back();
    return f;
}

class ClientHeartbeatSilence : public ::testing::TestWithParam<SilenceCase> {};

TEST_P(ClientHeartbeatSilence, PartialFrameThenSilenceStillTimesOut) {
    FrameTestServer server;
    // the live interval: the link must outlast the wait for the peer's first heartbeat
    ClientRig rig(0, kLiveInterval);
    ASSERT_EQ(rig.client->connect("127.0.0.1", server.port()), 0);
    ASSERT_TRUE(server.wait_connections(1, 5s));
    // a whole heartbeat first, then the fragment: the silence counts from the heartbeat
    ASSERT_TRUE(server.send_bytes(encode_heartbeat()));
    ASSERT_TRUE(rig.rec->wait([&] { return rig.rec->n_heartbeats(0) == 1; }, 5s));
    const auto last_heard = rig.rec->heartbeats_copy()[0].at;
    ASSERT_TRUE(server.send_bytes(GetParam().bytes()));
    expect_timeout_within_bound(rig, last_heard, kLiveInterval);
    EXPECT_EQ(rig.rec->n_pushes(), 0u);
}

INSTANTIATE_TEST_SUITE_P(Fragments, ClientHeartbeatSilence,
                         ::testing::Values(SilenceCase{"HalfHeader", half_header},
                                           SilenceCase{"HeaderAndHalfBody", header_and_half_body},
                                           SilenceCase{"BodyWithoutTail", body_without_tail}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(ClientHeartbeat, RequestFramesFromThePeerAreIgnoredAndDoNotCount) {
    FrameTestServer server;
    ClientRig rig(0, kInterval);
    const auto t0 = Clock::now();
    ASSERT_EQ(rig.client->connect("127.0.0.1", server.port()), 0);
    ASSERT_TRUE(server.wait_connections(1, 5s));
    // a request frame every third of an interval, read whole and dropped
    std::atomic<bool> quit{false};
    std::thread feeder([&] {
        while (!quit.load() && rig.client->is_connected()) {
            server.send_frame(kFrameRequest, 0x20001, 5, {9, 9, 9}, 1);
            std::this_thread::sleep_for(std::chrono::milliseconds(kInterval / 3));
        }
    });
    expect_timeout_within_bound(rig, t0);
    quit = true;
    feeder.join();
    EXPECT_EQ(rig.rec->n_responses(), 0u);
    EXPECT_EQ(rig.logged("invalid package"), 0);
}

TEST(ClientHeartbeat, TimerThatOutlivesItsConnectionReportsSocketClosed) {
    FrameTestServer server;
    ClientRig rig(0, kInterval);
    ASSERT_EQ(rig.client->connect("127.0.0.1", server.port()), 0);
    ASSERT_TRUE(server.wait_connections(1, 5s));
    server.close_fin();
    ASSERT_TRUE(rig.rec->wait([&] { return rig.rec->n_disconnects() == 1; }, 5s));
    // the armed timer expires on a closed connection: no heartbeat goes out, it says so
    ASSERT_TRUE(rig.rec->wait([&] { return rig.rec->n_heartbeats(-1) == 1; }, 5s));
    EXPECT_EQ(rig.logged("stop heartbeat."), 1);
    for (auto& h : rig.rec->heartbeats_copy()) {
        if (h.code == -1) {
            EXPECT_EQ(h.text, "socket closed");
        }
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(3 * kInterval));
    EXPECT_EQ(rig.rec->n_heartbeats(-1), 1u);  // and it stays disarmed
}

TEST(ClientHeartbeat, PeerThatStopsReadingIsStillTimedOutAndSendersNeverBlock) {
    FrameTestServer server;
    server.set_reading(false);
    // the live interval: a sender preempted by a busy machine is not a sender blocked
    ClientRig rig(0, kLiveInterval);
    const auto t0 = Clock::now();
    ASSERT_EQ(rig.client->connect("127.0.0.1", server.port()), 0);
    // far more than the socket buffers hold: it all waits in the client's queue
    std::vector<uint8_t> body(4096, 0x33);
    auto worst = Clock::duration::zero();
    for (uint64_t i = 0; i < 3000 && rig.client->is_connected(); ++i) {
        const auto s = Clock::now();
        const int rc = rig.client->request_async(1, i, body.data(), static_cast<uint32_t>(body.size()));
        worst = std::max(worst, Clock::now() - s);
        if (rc != 0) {
            // A slow build may still be queuing when the timeout closes the link between the
            // check above and this call; the request then fails, it does not block: with 2001
            // when the link was already down as the call began, with 1002 when it went down
            // during the call (its write found the socket closed). Both say "not sent".
            ASSERT_TRUE(rc == 2001 || rc == 1002) << rc;
            ASSERT_FALSE(rig.client->is_connected());
            break;
        }
    }
    // A sender blocked on the peer would stay blocked until the heartbeat timeout closes the
    // link, which this bound on the slowest call catches; growing the queue may take a few tens
    // of ms in sanitizer builds, so the bound sits below that timeout, not at 1 interval.
    EXPECT_LT(worst, std::chrono::milliseconds(3 * kLiveInterval));
    expect_timeout_within_bound(rig, t0, kLiveInterval);
}

TEST(ClientHeartbeat, ZeroIntervalSendsNoHeartbeatAndNeverTimesOut) {
    FrameTestServer server;
    ClientRig rig(0, 0);
    ASSERT_EQ(rig.client->connect("127.0.0.1", server.port()), 0);
    std::this_thread::sleep_for(200ms);
    EXPECT_EQ(server.frame_count(kFrameHeartbeat), 0u);
    EXPECT_EQ(rig.rec->n_disconnects(), 0u);
    EXPECT_TRUE(rig.client->is_connected());
}

}  // namespace
