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
#include <cerrno>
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

// Three intervals of a stall drop the link. A loaded machine (under a sanitizer, beside other
// suites) may keep the io thread or the peer off the processor for several hundred ms, which
// must not pass for a stall or a silence.
constexpr int kInterval = 500;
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
// are full) until one fails or `count` went. One still at it when the test ends is released by
// stopping the client.
class Sender {
public:
    Sender(const std::shared_ptr<TcpClient>& client, int count, uint32_t body_size)
        : client_(client), thread_([this, client, count, body_size] {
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
    ~Sender() {
        if (!done_.load()) client_->stop();
        thread_.join();
    }
    bool done() const { return done_.load(); }
    int sent() const { return sent_.load(); }
    int failed_rc() const { return failed_rc_.load(); }
    Clock::time_point last_ok() const { return Clock::time_point(Clock::duration(last_ok_ns_.load())); }

private:
    std::shared_ptr<TcpClient> client_;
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
    EXPECT_TRUE(server.wait_connections(2, 5s));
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

// A raw loopback peer with a fixed receive buffer of 64 KiB (the system would grow it while the
// peer reads, until it held whatever the client sends) that sends a heartbeat every quarter
// interval and reads as told: nothing, a given amount at full speed, or a little now and then.
class RawPeer {
public:
    RawPeer() {
        listen_fd_ = ::socket(AF_INET, SOCK_STREAM, 0);
        int size = 65536;
        ::setsockopt(listen_fd_, SOL_SOCKET, SO_RCVBUF, &size, sizeof size);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        if (::bind(listen_fd_, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 || ::listen(listen_fd_, 1) != 0) return;
        socklen_t len = sizeof a;
        ::getsockname(listen_fd_, reinterpret_cast<sockaddr*>(&a), &len);
        port_ = ntohs(a.sin_port);
        thread_ = std::thread([this] { run(); });
    }
    ~RawPeer() {
        quit_ = true;
        if (thread_.joinable()) thread_.join();
        if (listen_fd_ >= 0) ::close(listen_fd_);
    }
    uint16_t port() const { return port_; }
    uint64_t received() const { return received_.load(); }
    // `bytes` more at full speed, then nothing.
    void read_some(uint64_t bytes) { budget_ += bytes; }
    // From now on `bytes` every `gap`.
    void read_slowly(size_t bytes, std::chrono::milliseconds gap) {
        slow_gap_ms_ = static_cast<int>(gap.count());
        slow_bytes_ = bytes;
    }

private:
    void run() {
        pollfd p{listen_fd_, POLLIN, 0};
        while (!quit_ && ::poll(&p, 1, 10) <= 0) {
        }
        if (quit_) return;
        const int fd = ::accept(listen_fd_, nullptr, nullptr);
        if (fd < 0) return;
        const std::vector<uint8_t> beat = encode_heartbeat();
        std::vector<uint8_t> buf(65536);
        auto next_beat = Clock::now();
        auto next_slow = Clock::now();
        while (!quit_) {
            const auto now = Clock::now();
            if (now >= next_beat) {
                ::send(fd, beat.data(), beat.size(), MSG_NOSIGNAL);
                next_beat = now + std::chrono::milliseconds(kInterval / 4);
            }
            size_t want = 0;
            if (budget_.load() > 0) {
                want = static_cast<size_t>(std::min<uint64_t>(buf.size(), budget_.load()));
            } else if (slow_bytes_.load() > 0 && now >= next_slow) {
                want = slow_bytes_.load();
                next_slow = now + std::chrono::milliseconds(slow_gap_ms_.load());
            }
            if (want == 0) {
                std::this_thread::sleep_for(1ms);
                continue;
            }
            pollfd r{fd, POLLIN, 0};
            if (::poll(&r, 1, 5) <= 0) continue;
            const ssize_t n = ::recv(fd, buf.data(), want, MSG_DONTWAIT);
            if (n > 0) {
                received_ += static_cast<uint64_t>(n);
                if (budget_.load() > 0) budget_ -= std::min<uint64_t>(budget_.load(), static_cast<uint64_t>(n));
            }
        }
        ::close(fd);
    }

    int listen_fd_ = -1;
    uint16_t port_ = 0;
    std::atomic<bool> quit_{false};
    std::atomic<uint64_t> received_{0};
    std::atomic<uint64_t> budget_{0};
    std::atomic<size_t> slow_bytes_{0};
    std::atomic<int> slow_gap_ms_{0};
    std::thread thread_;
};

// The peer reads in bursts with pauses shorter than the limit, far more pauses in all than the
// limit: the kernel's buffers are full through each pause, and the link stays.
TEST(ClientWriteStallShort, PausesShorterThanTheLimitKeepTheLink) {
    RawPeer peer;
    ASSERT_NE(peer.port(), 0);
    ClientRig rig(0, kInterval);
    ASSERT_EQ(rig.client->connect("127.0.0.1", peer.port()), 0);
    // the pauses begin with the requests, however long queuing them takes on a busy machine
    std::atomic<int> rounds{0};
    std::thread pacer([&] {
        for (; rounds.load() < 6 && rig.client->is_connected(); ++rounds) {
            std::this_thread::sleep_for(kLimit / 3);
            const uint64_t before = peer.received();
            peer.read_some(256 * 1024);
            const auto deadline = Clock::now() + 5s;
            while (peer.received() < before + 256 * 1024 && Clock::now() < deadline)
                std::this_thread::sleep_for(1ms);
        }
    });
    {
        Sender sender(rig.client, 4096, 4096);  // 16 MiB, far more than the peer reads here
        EXPECT_TRUE(rig.rec->wait([&] { return sender.done(); }, 20s));
        EXPECT_EQ(sender.sent(), 4096);
    }
    pacer.join();
    EXPECT_EQ(rounds.load(), 6);
    EXPECT_EQ(rig.rec->n_disconnects(), 0u) << rig.log_text();
    EXPECT_TRUE(rig.client->is_connected());
}

// A peer that takes a couple of KiB every few ms: the client's send buffer never frees the third
// of itself that wakes the event loop to write, yet the peer reads.
TEST(ClientWriteStallShort, APeerThatReadsSlowlyKeepsTheLink) {
    RawPeer peer;
    ASSERT_NE(peer.port(), 0);
    ClientRig rig(0, kInterval);
    ASSERT_EQ(rig.client->connect("127.0.0.1", peer.port()), 0);
    peer.read_slowly(2048, 10ms);
    {
        Sender sender(rig.client, 4096, 4096);  // 16 MiB: minutes of this peer's reading
        ASSERT_TRUE(rig.rec->wait([&] { return sender.done(); }, 20s));
        ASSERT_EQ(sender.sent(), 4096);
    }
    // many limits long, the frames never stop waiting and the peer never stops taking some
    const uint64_t before = peer.received();
    std::this_thread::sleep_for(4 * kLimit);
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
    // the socket closed under the pending read ends it as aborted
    EXPECT_EQ(rig.rec->disconnects_copy()[0].code, ECANCELED);
    ASSERT_TRUE(rig.rec->wait([&] { return rig.rec->n_connected() >= 2; }, 10s)) << rig.log_text();
}

}  // namespace
