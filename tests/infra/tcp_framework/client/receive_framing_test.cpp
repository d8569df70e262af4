// What the read loop makes of the bytes a peer sends: frames however they are cut, the largest
// body, answers nobody waits for, and every broken frame, which must end the connection with
// (1005, "invalid package.") and a reconnection, never a crash or a read past the buffer.
#include <thread>

#include <gtest/gtest.h>

#include "ClientHarness.h"
#include "support/FrameTestServer.h"

using namespace oxa_test;
using namespace std::chrono_literals;

namespace {

// Builds a body in which a byte depends on both its position and its 256-byte block, so a dropped,
// repeated or shifted block does not compare equal; e.g. seed 3 gives 3, 16, 29 at positions 0 to
// 2, and 4 at position 256 (3 + 3328 + 1, taken mod 256).
std::vector<uint8_t> pattern(size_t n, uint8_t seed) {
    std::vector<uint8_t> v(n);
    for (size_t i = 0; i < n; ++i) v[i] = static_cast<uint8_t>(seed + i * 13 + (i >> 8));
    return v;
}

class ClientReceive : public ::testing::Test {
protected:
    // An ASSERT failing here ends the test before its body runs, so every test below starts with
    // one connection the server has already counted.
    void SetUp() override {
        ASSERT_EQ(rig.client->connect("127.0.0.1", server.port()), 0);
        ASSERT_TRUE(server.wait_connections(1, 5s));
    }
    FrameTestServer server;
    ClientRig rig{0, 0};
};

// The 40-byte frame arrives in single bytes 100 us apart, so the read loop must carry both the
// header and the body across many reads before it delivers one push.
TEST_F(ClientReceive, FrameSentOneByteAtATime) {
    const auto body = pattern(40, 3);
    const auto f = encode_frame(kFramePush, 0x20200, 77, body.data(), 40, 0);
    ASSERT_TRUE(server.send_bytewise(f, 100us));
    ASSERT_TRUE(rig.rec->wait([&] { return rig.rec->n_pushes() == 1; }, 5s));
    const auto p = rig.rec->pushes_copy()[0];
    EXPECT_EQ(p.message_id, 0x20200u);
    EXPECT_EQ(p.request_id, 77u);
    EXPECT_EQ(p.body, body);
    // The push is delivered on the io thread, not on the server's or the test's thread.
    EXPECT_EQ(p.thread, "tcp_cli_async");
}

// The first write stops at byte 31 and the rest follows 5 ms later, so the reader must keep the
// partial frame until the remaining bytes arrive.
TEST_F(ClientReceive, HeaderSplitAfter31Bytes) {
    const auto f = encode_frame(kFrameResponse, 0x20001, 5, "xyz", 3, 1);
    ASSERT_TRUE(server.send_split(f, 31, 5ms));
    ASSERT_TRUE(rig.rec->wait([&] { return rig.rec->n_responses() == 1; }, 5s));
    EXPECT_EQ(rig.rec->responses_copy()[0].body, (std::vector<uint8_t>{'x', 'y', 'z'}));
}

// Four frames in one write: the parser must start each frame where the last ended, including a
// frame with no body and a heartbeat, and keep their order.
TEST_F(ClientReceive, JoinedFramesInOneWriteArriveInOrder) {
    const auto a = encode_frame(kFrameResponse, 1, 10, "a", 1, 1);
    const auto b = encode_frame(kFramePush, 2, 20, "bb", 2, 0);
    const auto c = encode_frame(kFrameResponse, 3, 30, nullptr, 0, 1);  // empty body
    ASSERT_TRUE(server.send_joined({a, b, c, encode_heartbeat()}));
    // The single predicate waits for all three kinds at once; a heartbeat counts only when
    // reported with code 0.
    ASSERT_TRUE(rig.rec->wait(
        [&] { return rig.rec->n_responses() == 2 && rig.rec->n_pushes() == 1 && rig.rec->n_heartbeats(0) == 1; },
        5s));
    const auto r = rig.rec->responses_copy();
    EXPECT_EQ(r[0].request_id, 10u);
    EXPECT_EQ(r[0].body, (std::vector<uint8_t>{'a'}));
    EXPECT_EQ(r[1].request_id, 30u);
    EXPECT_TRUE(r[1].body.empty());
    EXPECT_EQ(rig.rec->pushes_copy()[0].body, (std::vector<uint8_t>{'b', 'b'}));
}

// A body of exactly kLargestReceivableBody bytes must be accepted whole, and the small push that
// follows shows the stream resumes cleanly after it.
TEST_F(ClientReceive, LargestBodyFillsTheReceiveArea) {
    const auto body = pattern(kLargestReceivableBody, 9);
    const auto f = encode_frame(kFramePush, 0x20300, 1, body.data(), static_cast<uint32_t>(body.size()), 0);
    ASSERT_TRUE(server.send_bytes(f));
    ASSERT_TRUE(server.send_frame(kFramePush, 0x20300, 2, {4, 2}, 0));  // and the stream goes on
    ASSERT_TRUE(rig.rec->wait([&] { return rig.rec->n_pushes() == 2; }, 10s));
    const auto p = rig.rec->pushes_copy();
    EXPECT_EQ(p[0].body.size(), kLargestReceivableBody);
    // EXPECT_TRUE on the comparison keeps gtest from printing the whole body if it fails.
    EXPECT_TRUE(p[0].body == body);
    EXPECT_EQ(p[1].body, (std::vector<uint8_t>{4, 2}));
    EXPECT_EQ(rig.rec->n_disconnects(), 0u);
}

// Far more than one read takes, in one write: frames of many sizes, so that frames are cut at
// every read's end, and one body larger than a read, all delivered whole and in order.
TEST_F(ClientReceive, ManyFramesOfOneWriteArriveWholeAndInOrder) {
    std::vector<std::vector<uint8_t>> frames;
    std::vector<std::vector<uint8_t>> bodies;
    for (uint32_t i = 0; i < 3000; ++i) {
        // Sizes run over 0 to 299 bytes; e.g. i = 9 gives 333 % 300 = 33. Frame 1500 alone carries
        // 200000 bytes, which needs more than one read to arrive.
        const size_t n = i == 1500 ? 200000 : (i * 37) % 300;
        bodies.push_back(pattern(n, static_cast<uint8_t>(i)));
        frames.push_back(encode_frame(kFramePush, 0x20400, i, bodies.back().data(), static_cast<uint32_t>(n), 0));
    }
    ASSERT_TRUE(server.send_joined(frames));
    ASSERT_TRUE(rig.rec->wait([&] { return rig.rec->n_pushes() == frames.size(); }, 10s));
    const auto p = rig.rec->pushes_copy();
    // ASSERT stops at the first frame out of order or damaged, and the message names its index.
    for (uint32_t i = 0; i < p.size(); ++i) {
        ASSERT_EQ(p[i].request_id, i);
        ASSERT_TRUE(p[i].body == bodies[i]) << "frame " << i;
    }
    EXPECT_EQ(rig.rec->n_disconnects(), 0u);
}

// A broken frame behind good ones in the same write: the good ones are delivered, nothing of
// or after the broken one is.
TEST_F(ClientReceive, FramesBeforeABrokenOneInTheSameReadAreDelivered) {
    // Content type 3 is refused (see the ContentType3 row below), so this frame breaks the
    // connection.
    FrameFields bad;
    bad.content_type = 3;
    bad.body = {1};
    ASSERT_TRUE(server.send_joined({encode_frame(kFramePush, 1, 1, "a", 1, 0), encode_frame(kFramePush, 1, 2, "b", 1, 0),
                                    encode_frame(bad), encode_frame(kFramePush, 1, 3, "c", 1, 0)}));
    // The fourth frame, a good one, must be dropped along with the broken one, because the
    // connection ends at the broken frame.
    ASSERT_TRUE(rig.rec->wait([&] { return rig.rec->n_disconnects() == 1; }, 5s));
    EXPECT_EQ(rig.rec->disconnects_copy()[0].code, 1005);
    const auto p = rig.rec->pushes_copy();
    ASSERT_EQ(p.size(), 2u);
    EXPECT_EQ(p[0].request_id, 1u);
    EXPECT_EQ(p[1].request_id, 2u);
}

// Only the tail is corrupted here; the push is still delivered and the connection stays up, so the
// reader does not check that field.
TEST_F(ClientReceive, WrongHeadMarkVersionOrTailAreNotJudged) {
    FrameFields s;
    s.content_type = kFramePush;
    s.body = {1};
    s.bad_tail = true;
    auto f = encode_frame(s);
    ASSERT_TRUE(server.send_bytes(f));
    ASSERT_TRUE(rig.rec->wait([&] { return rig.rec->n_pushes() == 1; }, 5s));
    EXPECT_EQ(rig.rec->n_disconnects(), 0u);
}

// The last send_frame argument is the async flag: 4711 is sent with 0 and has no waiting request,
// so it is logged and dropped; 4712 is sent with 1 and reaches the response callback.
TEST_F(ClientReceive, AnswerWithAsyncFlag0ThatNobodyWaitsForIsLoggedNotDelivered) {
    ASSERT_TRUE(server.send_frame(kFrameResponse, 0x20001, 4711, {1, 2, 3}, 0));
    ASSERT_TRUE(server.send_frame(kFrameResponse, 0x20001, 4712, {1}, 1));
    ASSERT_TRUE(rig.rec->wait([&] { return rig.rec->n_responses() == 1; }, 5s));
    EXPECT_EQ(rig.rec->responses_copy()[0].request_id, 4712u);
    // logged counts the matching log lines, so each message must appear exactly once.
    EXPECT_EQ(rig.logged("[handle_response] key=4711 not found."), 1);
    EXPECT_EQ(rig.logged("handle package error. code=9999"), 1);
    EXPECT_TRUE(rig.client->is_connected());
}

TEST_F(ClientReceive, CallbackResultsAreLoggedAndOtherwiseIgnored) {
    // Nonzero returns from the callbacks must neither stop delivery nor end the connection.
    rig.rec->on_push = [](const Received&) { return 17; };
    rig.rec->on_response = [](const Received&) { return 18; };
    ASSERT_TRUE(server.send_frame(kFramePush, 1, 1, {}, 0));
    ASSERT_TRUE(server.send_frame(kFrameResponse, 1, 2, {}, 1));
    ASSERT_TRUE(server.send_frame(kFramePush, 1, 3, {}, 0));
    ASSERT_TRUE(rig.rec->wait([&] { return rig.rec->n_pushes() == 2 && rig.rec->n_responses() == 1; }, 5s));
    // logged once the callback has returned, so after it was recorded
    EXPECT_TRUE(rig.wait_logged("push callback error_code=17", 2, 5s));
    // Only the one response gives the count of 1 here, against 2 for the two pushes.
    EXPECT_TRUE(rig.wait_logged("response_async callback error_code=18", 1, 5s));
    EXPECT_TRUE(rig.client->is_connected());
}

// Each broken frame, sent right after a good one on a client that reconnects.
struct BadFrame {
    const char* name;
    FrameFields fields;
    const char* logged;
};

// Flipping a single CRC bit, at either end of the field, must be detected.
FrameFields frame_flipped_crc(int bit) {
    FrameFields s;
    s.content_type = kFramePush;
    s.body = {1, 2, 3};
    s.flip_crc_bit = bit;
    return s;
}
// A body of one byte, so the refusal must come from the type alone.
FrameFields frame_of_type(uint8_t type) {
    FrameFields s;
    s.content_type = type;
    s.body = {1};
    return s;
}
// A header with no body; only the length field is set, to a value the receive area cannot hold.
FrameFields frame_of_length(uint32_t length) {
    FrameFields s;
    s.content_type = kFramePush;
    s.header_only = true;
    s.has_length_field = true;
    s.length_field = length;
    return s;
}

class ClientBadFrame : public ::testing::TestWithParam<BadFrame> {};

// Each row runs with its own server and rig, so a failed row leaves nothing behind for the next.
TEST_P(ClientBadFrame, ShutsDownWith1005AndReconnects) {
    FrameTestServer server;
    // Unlike the fixture's rig, this one is built with 30, and the test below expects a second
    // connection to come up by itself after the broken frame.
    ClientRig rig(30, 0);
    ASSERT_EQ(rig.client->connect("127.0.0.1", server.port()), 0);
    ASSERT_TRUE(server.wait_connections(1, 5s));
    // the connected callback has returned: the loss is then reported on the io thread
    ASSERT_TRUE(rig.wait_connected_done(1, 5s));
    // A good frame goes first so the broken one arrives on a reader that has already parsed a
    // frame, and so that later push counts have a known start of 1.
    ASSERT_TRUE(server.send_frame(kFramePush, 1, 1, {5}, 0));
    ASSERT_TRUE(rig.rec->wait([&] { return rig.rec->n_pushes() == 1; }, 5s));

    auto bad = encode_frame(GetParam().fields);
    // bytes that would follow a frame read with a wrapped length: they must never be taken
    bad.resize(bad.size() + 64, 0xAB);
    // The broken frame and its 64 filler bytes go out in a single write.
    ASSERT_TRUE(server.send_bytes(bad));
    ASSERT_TRUE(rig.rec->wait([&] { return rig.rec->n_disconnects() == 1; }, 5s));
    const auto d = rig.rec->disconnects_copy()[0];
    EXPECT_EQ(d.code, 1005);
    EXPECT_EQ(d.text, "invalid package.");
    EXPECT_EQ(d.thread, "tcp_cli_async");
    // Each row's log line names the error it found, so a row cannot pass by failing a different
    // check.
    EXPECT_EQ(rig.logged(GetParam().logged), 1);
    EXPECT_EQ(rig.rec->n_pushes(), 1u);  // nothing of the broken frame was delivered

    // the reconnection works like the first connection
    ASSERT_TRUE(server.wait_connections(2, 5s));
    // is_connected is checked too, since the connected callback may run before the client reports
    // itself connected; the log is printed on failure.
    ASSERT_TRUE(rig.rec->wait([&] { return rig.rec->n_connected() == 2 && rig.client->is_connected(); }, 5s))
        << rig.log_text();
    ASSERT_TRUE(server.send_frame(kFramePush, 1, 2, {6}, 0));
    ASSERT_TRUE(rig.rec->wait([&] { return rig.rec->n_pushes() == 2; }, 5s));
    EXPECT_EQ(rig.rec->pushes_copy()[1].body, (std::vector<uint8_t>{6}));
    EXPECT_EQ(rig.rec->n_disconnects(), 1u);
}

// Each row's name becomes the test name, so names must be unique and valid identifiers.
INSTANTIATE_TEST_SUITE_P(
    Table, ClientBadFrame,
    ::testing::Values(BadFrame{"CrcBit0", frame_flipped_crc(0), "invalid package, error=(3)CRC_ERROR"},
                      BadFrame{"CrcBit31", frame_flipped_crc(31), "invalid package, error=(3)CRC_ERROR"},
                      BadFrame{"ContentType3", frame_of_type(3), "invalid package, error=(2)UNKNOWN_CONTENT_TYPE"},
                      BadFrame{"ContentType0", frame_of_type(0), "invalid package, error=(2)UNKNOWN_CONTENT_TYPE"},
                      BadFrame{"Length2097151", frame_of_length(2097151), "invalid package, body length 2097151"},
                      BadFrame{"LengthAllOnes", frame_of_length(0xFFFFFFFFu), "invalid package, body length 4294967295"},
                      BadFrame{"LengthAllOnesLess1", frame_of_length(0xFFFFFFFEu),
                               "invalid package, body length 4294967294"}),
    [](const auto& info) { return std::string(info.param.name); });

// rst picks an abortive close over a normal one; code is the value the disconnect callback and the
// log must show.
struct PeerClose {
    const char* name;
    bool rst;
    int code;
};

class ClientPeerClose : public ::testing::TestWithParam<PeerClose> {};

TEST_P(ClientPeerClose, ReportsTheSystemsCodeAndReconnects) {
    FrameTestServer server;
    ClientRig rig(30, 0);
    ASSERT_EQ(rig.client->connect("127.0.0.1", server.port()), 0);
    ASSERT_TRUE(server.wait_connections(1, 5s));
    // Waits for the connected callback, so the close below hits a fully set-up connection.
    ASSERT_TRUE(rig.rec->wait([&] { return rig.rec->n_connected() == 1; }, 5s));
    if (GetParam().rst)
        server.close_rst();
    else
        server.close_fin();
    ASSERT_TRUE(rig.rec->wait([&] { return rig.rec->n_disconnects() == 1; }, 5s));
    const auto d = rig.rec->disconnects_copy()[0];
    EXPECT_EQ(d.code, GetParam().code);
    EXPECT_FALSE(d.text.empty());
    // The code is also written into the log line, in decimal.
    EXPECT_EQ(rig.logged("read error occurred. code=" + std::to_string(GetParam().code)), 1);
    ASSERT_TRUE(server.wait_connections(2, 5s));
    ASSERT_TRUE(rig.rec->wait([&] { return rig.rec->n_connected() == 2; }, 5s));
}

// An orderly close reads as end of file, asio's misc code 2; a reset gives the system's
// ECONNRESET.
INSTANTIATE_TEST_SUITE_P(Table, ClientPeerClose,
                         ::testing::Values(PeerClose{"Fin", false, 2 /* asio misc: end of file */},
                                           PeerClose{"Rst", true, ECONNRESET}),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
