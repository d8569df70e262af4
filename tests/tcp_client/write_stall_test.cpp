// A peer that stops reading while it still sends heartbeats: once the kernel has taken nothing
// of the waiting frames for more than three heartbeat intervals, the link is lost with
// (2009, "write stalled.") and the client reconnects. A pause shorter than that, or a peer that
// reads slowly, keeps the link. A send ring that cannot grow any more refuses the request.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sched.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <condition_variable>
#include <mutex>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "ClientHarness.h"
#include "support/FrameTestServer.h"

using namespace oxa_test;
using namespace std::chrono_literals;

namespace {

// Three intervals of a stall drop the link. A loaded machine may keep the io thread or the peer
// off the processor for a good part of 100 ms, which must not pass for a stall or a silence.
constexpr int kInterval = 200;
constexpr auto kLimit = std::chrono::milliseconds(3 * kInterval);
constexpr auto kSlack = 1s;
constexpr int kReconnectMs = 50;

// The peer's own heartbeats: it keeps sending while it reads nothing.
class Beater {
public:
    Beater(FrameTestServer& server, std::chrono::milliseconds every)
        : thread_([this, &server, every] {
              const std::vector<uint8_t> beat = encode_heartbeat();
              std::unique_lock<std::mutex> lk(mu_);
              while (!cv_.wait_for(lk, every, [&] { return quit_; })) {
                  lk.unlock();
                  server.send_bytes(beat);
                  lk.lock();
              }
          }) {}
    ~Beater() {
        {
            std::lock_guard<std::mutex> lk(mu_);
            quit_ = true;
        }
        cv_.notify_all();
        thread_.join();
    }

private:
    std::mutex mu_;
    std::condition_variable cv_;
    bool quit_ = false;
    std::thread thread_;
};

// Sends request after request on its own thread (a Unix sender blocks once the peer's buffers
// are full) until one fails or `count` went.
class Sender {
public:
    Sender(const std::shared_ptr<TcpClient>& client, int count, uint32_t body_size)
        : thread_([this, client, count, body_size] {
              const std::vector<uint8_t> body(body_size, 0x42);
              for (int i = 0; i < count; ++i) {
                  const int rc = client->request_async(0x20001, static_cast<uint64_t>(i), body.data(), body_size);
                  if (rc != 0) {
                      failed_rc_ = rc;
                      break;
                  }
                  last_ok_ns_ = Clock::now().time_since_epoch().count();
                  ++sent_;
              }
              done_ = true;
          }) {}
    ~Sender() { thread_.join(); }
    bool done() const { return done_.load(); }
    int sent() const { return sent_.load(); }
    int failed_rc() const { return failed_rc_.load(); }
    Clock::time_point last_ok() const { return Clock::time_point(Clock::duration(last_ok_ns_.load())); }

private:
    std::atomic<bool> done_{false};
    std::atomic<int> sent_{0};
    std::atomic<int> failed_rc_{0};
    std::atomic<Clock::rep> last_ok_ns_{0};
    std::thread thread_;
};

int first_allowed_cpu() {
    cpu_set_t set;
    CPU_ZERO(&set);
    if (sched_getaffinity(0, sizeof set, &set) != 0) return 0;
    for (int cpu = 0; cpu < CPU_SETSIZE; ++cpu)
        if (CPU_ISSET(cpu, &set)) return cpu;
    return 0;
}

std::string unix_path() {
    static std::atomic<int> n{0};
    return "/tmp/oxa_stall_" + std::to_string(::getpid()) + "_" + std::to_string(n++) + ".sock";
}

struct StallCase {
    const char* name;
    bool unix_socket;
    bool pinned;  // the io thread on a CPU of its own (SCHED_FIFO where the system allows it)
};

class ClientWriteStall : public ::testing::TestWithParam<StallCase> {};

TEST_P(ClientWriteStall, PeerThatBeatsButReadsNothingIsLostWith2009AndTheClientReconnects) {
    FrameTestServer::Options o;
    if (GetParam().unix_socket) {
        o.family = FrameTestServer::Family::kUnix;
        o.unix_path = unix_path();
    }
    o.keep_frames = false;
    FrameTestServer server(o);
    ASSERT_TRUE(server.listening());
    server.set_reading(false);
    ClientRig rig(kReconnectMs, kInterval);
    if (GetParam().pinned) rig.client->set_async_thread(nullptr, first_allowed_cpu());
    Beater beater(server, std::chrono::milliseconds(kInterval / 4));
    ASSERT_EQ(rig.client->connect(server.url()), 0);
    ASSERT_TRUE(server.wait_connections(1, 5s));
    ASSERT_TRUE(rig.wait_connected_done(1, 5s));
    ASSERT_TRUE(rig.rec->wait([&] { return rig.rec->n_heartbeats(0) >= 2; }, 5s)) << "the peer's beats arrive";

    // 32 MiB: far more than the kernel's buffers on both sides hold (a Unix sender blocks first)
    const auto start = Clock::now();
    {
        Sender sender(rig.client, 8192, 4096);
        ASSERT_TRUE(rig.rec->wait([&] { return rig.rec->n_disconnects() >= 1; }, 20s)) << rig.log_text();
        ASSERT_TRUE(rig.rec->wait([&] { return sender.done(); }, 5s));
        const auto d = rig.rec->disconnects_copy()[0];
        EXPECT_EQ(d.code, 2009);
        EXPECT_EQ(d.text, "write stalled.");
        EXPECT_EQ(d.thread, "tcp_cli_async");
        EXPECT_EQ(rig.logged("heartbeat timeout"), 0) << "the peer was never silent";
        // Never before the first frame waited. The kernel may go on taking a little now and
        // then after the last request (the peer's side packs what it holds to make room), so the
        // stall is timed by the client from the last byte taken: the first check past the limit
        // finds it, which the log line gives.
        EXPECT_GT(d.at - start, kLimit);
        EXPECT_LT(d.at - sender.last_ok(), kLimit + std::chrono::milliseconds(kInterval) + 5s);
        const auto line = rig.sink->matching("write stalled. duration=");
        ASSERT_EQ(line.size(), 1u);
        const long stalled_ms = std::stol(line[0].text.substr(line[0].text.find("duration=") + 9));
        EXPECT_GT(stalled_ms, kLimit.count());
        EXPECT_LT(stalled_ms, (kLimit + std::chrono::milliseconds(kInterval) + kSlack).count());
        if (GetParam().unix_socket) {
            // the sender that waited for room is released with an error
            EXPECT_TRUE(sender.failed_rc() == 1002 || sender.failed_rc() == 2001) << sender.failed_rc();
        }
    }

    // The next connection comes by itself; once the peer reads again it stays.
    ASSERT_TRUE(rig.rec->wait([&] { return rig.rec->n_connected() >= 2; }, 10s)) << rig.log_text();
    EXPECT_GE(server.connections(), 2);
    server.set_reading(true);
    const size_t losses = rig.rec->n_disconnects();
    std::this_thread::sleep_for(kLimit + std::chrono::milliseconds(2 * kInterval));
    EXPECT_EQ(rig.rec->n_disconnects(), losses) << rig.log_text();
    EXPECT_TRUE(rig.client->is_connected());
    EXPECT_EQ(rig.client->request_async(0x20001, 1, "x", 1), 0);
}

INSTANTIATE_TEST_SUITE_P(Table, ClientWriteStall,
                         ::testing::Values(StallCase{"Tcp", false, false}, StallCase{"TcpPinnedIoThread", false, true},
                                           StallCase{"Unix", true, false}),
                         [](const auto& info) { return std::string(info.param.name); });

// The peer reads in bursts with pauses shorter than the limit: the kernel's buffers stay full
// through each pause, and every frame arrives on the one connection, in order.
TEST(ClientWriteStallShort, PausesShorterThanTheLimitKeepTheLink) {
    FrameTestServer::Options o;
    o.keep_bodies = false;
    FrameTestServer server(o);
    ClientRig rig(kReconnectMs, kInterval);
    Beater beater(server, std::chrono::milliseconds(kInterval / 4));
    ASSERT_EQ(rig.client->connect(server.url()), 0);
    ASSERT_TRUE(server.wait_connections(1, 5s));
    constexpr int kRequests = 8192;
    server.set_reading(false);
    {
        Sender sender(rig.client, kRequests, 4096);
        ASSERT_TRUE(rig.rec->wait([&] { return sender.done(); }, 20s));
        ASSERT_EQ(sender.sent(), kRequests);
    }
    // more in all than the limit, never as long at a time
    const auto pause = kLimit / 3;
    for (int round = 0; round < 5; ++round) {
        std::this_thread::sleep_for(pause);
        server.set_reading(true);
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
        server.set_reading(false);
    }
    server.set_reading(true);
    ASSERT_TRUE(server.wait_frames(kFrameRequest, kRequests, 60s)) << server.frame_count(kFrameRequest);
    EXPECT_EQ(rig.rec->n_disconnects(), 0u) << rig.log_text();
    EXPECT_EQ(server.connections(), 1);
    const auto frames = server.frames(kFrameRequest);
    ASSERT_EQ(frames.size(), static_cast<size_t>(kRequests));
    for (size_t i = 0; i < frames.size(); ++i) {
        ASSERT_EQ(frames[i].request_id, i);
        ASSERT_TRUE(frames[i].sound()) << i;
    }
}

// A raw loopback peer with a small receive buffer that takes a few KiB at a time and sends its
// heartbeats meanwhile: the client's send buffer never frees a third of itself at once, so the
// event loop is not woken to write, yet the peer reads.
class SlowReader {
public:
    SlowReader(size_t bytes_per_read, std::chrono::milliseconds gap) {
        listen_fd_ = ::socket(AF_INET, SOCK_STREAM, 0);
        int small = 8192;
        ::setsockopt(listen_fd_, SOL_SOCKET, SO_RCVBUF, &small, sizeof small);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        if (::bind(listen_fd_, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 || ::listen(listen_fd_, 1) != 0) return;
        socklen_t len = sizeof a;
        ::getsockname(listen_fd_, reinterpret_cast<sockaddr*>(&a), &len);
        port_ = ntohs(a.sin_port);
        thread_ = std::thread([this, bytes_per_read, gap] { run(bytes_per_read, gap); });
    }
    ~SlowReader() {
        quit_ = true;
        if (thread_.joinable()) thread_.join();
        if (listen_fd_ >= 0) ::close(listen_fd_);
    }
    uint16_t port() const { return port_; }
    size_t received() const { return received_.load(); }

private:
    void run(size_t bytes_per_read, std::chrono::milliseconds gap) {
        pollfd p{listen_fd_, POLLIN, 0};
        while (!quit_ && ::poll(&p, 1, 10) <= 0) {
        }
        if (quit_) return;
        const int fd = ::accept(listen_fd_, nullptr, nullptr);
        if (fd < 0) return;
        const std::vector<uint8_t> beat = encode_heartbeat();
        std::vector<uint8_t> buf(bytes_per_read);
        auto next_beat = Clock::now();
        while (!quit_) {
            if (Clock::now() >= next_beat) {
                ::send(fd, beat.data(), beat.size(), MSG_NOSIGNAL);
                next_beat = Clock::now() + std::chrono::milliseconds(kInterval / 4);
            }
            const ssize_t n = ::recv(fd, buf.data(), buf.size(), MSG_DONTWAIT);
            if (n > 0) received_ += static_cast<size_t>(n);
            std::this_thread::sleep_for(gap);
        }
        ::close(fd);
    }

    int listen_fd_ = -1;
    uint16_t port_ = 0;
    std::atomic<bool> quit_{false};
    std::atomic<size_t> received_{0};
    std::thread thread_;
};

TEST(ClientWriteStallShort, APeerThatReadsSlowlyKeepsTheLink) {
    SlowReader peer(2048, 10ms);
    ASSERT_NE(peer.port(), 0);
    ClientRig rig(0, kInterval);
    ASSERT_EQ(rig.client->connect("127.0.0.1", peer.port()), 0);
    {
        Sender sender(rig.client, 4096, 4096);  // 16 MiB: minutes of this peer's reading
        ASSERT_TRUE(rig.rec->wait([&] { return sender.done(); }, 20s));
        ASSERT_EQ(sender.sent(), 4096);
    }
    // many limits long, the frames never stop waiting and the peer never stops taking some
    const size_t before = peer.received();
    std::this_thread::sleep_for(6 * kLimit);
    EXPECT_GT(peer.received(), before);
    EXPECT_EQ(rig.rec->n_disconnects(), 0u) << rig.log_text();
    EXPECT_TRUE(rig.client->is_connected());
}

// The send ring is bounded: a request that finds it full is refused at once with 1002 (the
// client's send failure, "send buffer full." in the log), and the link is closed and retried.
TEST(ClientSendRing, AFullRingRefusesTheRequestAndTheLinkIsRetried) {
    FrameTestServer::Options o;
    o.keep_frames = false;
    FrameTestServer server(o);
    server.set_reading(false);
    ClientRig rig(kReconnectMs, 0);
    // segments of 64 KiB, 256 KiB and 1 MiB; the next would pass the maximum
    rig.client->set_send_ring(65536, 4, 1 << 20);
    ASSERT_EQ(rig.client->connect(server.url()), 0);
    const std::vector<uint8_t> body(16384, 7);
    int rc = 0;
    int sent = 0;
    for (; sent < 20000 && rc == 0; ++sent)
        rc = rig.client->request_async(0x20001, static_cast<uint64_t>(sent), body.data(),
                                       static_cast<uint32_t>(body.size()));
    ASSERT_NE(rc, 0) << "the ring never filled";
    EXPECT_EQ(rc, 1002);
    EXPECT_EQ(rig.logged("async sending queue expand limit."), 1);
    EXPECT_EQ(rig.logged("send error occured. code=5001, msg=send buffer full."), 1) << rig.log_text();
    ASSERT_TRUE(rig.rec->wait([&] { return rig.rec->n_disconnects() >= 1; }, 5s));
    ASSERT_TRUE(rig.rec->wait([&] { return rig.rec->n_connected() >= 2; }, 10s)) << rig.log_text();
}

}  // namespace
