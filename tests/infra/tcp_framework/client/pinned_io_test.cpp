// A client whose io thread is pinned to a core: the thread polls while a connection is up,
// delivers every frame as a sleeping one does, goes back to sleeping without a connection, and
// ends with the client.
#include <sched.h>

#include <atomic>
#include <cstdio>
#include <fstream>
#include <string>
#include <thread>

#include <gtest/gtest.h>

#include "ClientHarness.h"
#include "support/FrameTestServer.h"

using namespace oxa_test;
using namespace std::chrono_literals;

namespace {

int first_allowed_cpu() {
    cpu_set_t set;
    CPU_ZERO(&set);
    if (sched_getaffinity(0, sizeof set, &set) != 0) return 0;
    for (int cpu = 0; cpu < CPU_SETSIZE; ++cpu)
        if (CPU_ISSET(cpu, &set)) return cpu;
    return 0;
}

// The id of the one thread named `name`; -1 unless exactly one.
int thread_id_named(const std::string& name) {
    int found = -1, n = 0;
    DIR* d = ::opendir("/proc/self/task");
    if (!d) return -1;
    while (dirent* e = ::readdir(d)) {
        if (e->d_name[0] == '.') continue;
        std::ifstream f(std::string("/proc/self/task/") + e->d_name + "/comm");
        std::string comm;
        if (std::getline(f, comm) && comm == name) {
            found = std::atoi(e->d_name);
            ++n;
        }
    }
    ::closedir(d);
    return n == 1 ? found : -1;
}

// Times thread `tid` has given up its core of its own accord (a wait, a sleep in epoll).
long voluntary_switches(int tid) {
    std::ifstream f("/proc/self/task/" + std::to_string(tid) + "/status");
    std::string line;
    while (std::getline(f, line))
        if (line.rfind("voluntary_ctxt_switches:", 0) == 0) return std::stol(line.substr(24));
    return -1;
}

std::vector<uint8_t> body_of(uint64_t i) {
    std::vector<uint8_t> b(8);
    for (int k = 0; k < 8; ++k) b[k] = static_cast<uint8_t>(i >> (8 * k));
    return b;
}

TEST(PinnedIoThread, PollsWhileConnectedAndDeliversEveryFrameInOrderAcrossAReconnection) {
    FrameTestServer::Options o;
    o.echo_requests = true;
    FrameTestServer server(o);
    ASSERT_TRUE(server.listening());
    std::weak_ptr<TcpClient> weak;
    {
        ClientRig rig(20, 0);
        weak = rig.client;
        rig.client->set_async_thread(nullptr, first_allowed_cpu());
        ASSERT_EQ(rig.client->connect(server.url()), 0);
        ASSERT_TRUE(server.wait_connections(1, 5s));
        ASSERT_TRUE(rig.wait_connected_done(1, 5s));
        const int io = thread_id_named("tcp_cli_async");
        ASSERT_GT(io, 0);

        // Pushes one by one with a pause between them: a thread asleep in epoll is woken for
        // each; a polling one never gives up its core for them.
        constexpr uint64_t kSpaced = 100;
        const long before = voluntary_switches(io);
        for (uint64_t i = 0; i < kSpaced; ++i) {
            ASSERT_TRUE(server.send_frame(kFramePush, 0x20100, i, body_of(i), 0));
            ASSERT_TRUE(rig.rec->wait([&] { return rig.rec->n_pushes() == i + 1; }, 5s)) << i;
            std::this_thread::sleep_for(200us);
        }
        const long slept = voluntary_switches(io) - before;
        EXPECT_LT(slept, static_cast<long>(kSpaced / 2)) << "the pinned io thread slept between frames";

        // a burst, and a request answered on the same loop
        for (uint64_t i = kSpaced; i < 2000; ++i) ASSERT_TRUE(server.send_frame(kFramePush, 0x20100, i, body_of(i), 0));
        ASSERT_EQ(rig.client->request_async(7, 99, "ping", 4), 0);
        ASSERT_TRUE(rig.rec->wait([&] { return rig.rec->n_pushes() == 2000 && rig.rec->n_responses() == 1; }, 10s));

        // the peer drops the link; the next connection is polled as well
        server.close_rst();
        ASSERT_TRUE(server.wait_connections(2, 5s));
        ASSERT_TRUE(rig.wait_connected_done(2, 5s));
        for (uint64_t i = 2000; i < 2100; ++i) ASSERT_TRUE(server.send_frame(kFramePush, 0x20100, i, body_of(i), 0));
        ASSERT_TRUE(rig.rec->wait([&] { return rig.rec->n_pushes() == 2100; }, 10s));
        const auto pushes = rig.rec->pushes_copy();
        for (uint64_t i = 0; i < pushes.size(); ++i) {
            ASSERT_EQ(pushes[i].request_id, i);
            ASSERT_EQ(pushes[i].body, body_of(i));
            ASSERT_EQ(pushes[i].thread, "tcp_cli_async");
        }
        EXPECT_EQ(rig.rec->n_disconnects(), 1u);
        EXPECT_EQ(rig.client->stop(), 0);
    }
    // the polling thread ends with the client
    const auto deadline = Clock::now() + 5s;
    while ((!weak.expired() || threads_named("tcp_cli_async") != 0) && Clock::now() < deadline)
        std::this_thread::sleep_for(1ms);
    EXPECT_TRUE(weak.expired());
    EXPECT_EQ(threads_named("tcp_cli_async"), 0);
}

// Sends pushes numbered from `next` on the server's newest connection, many frames to a write,
// until told to stop; a write that fails (the connection is being replaced) is tried on the
// next one.
class PushStream {
public:
    PushStream(FrameTestServer& server, uint64_t next) : server_(server), next_(next) {
        thread_ = std::thread([this] { run(); });
    }
    ~PushStream() { stop(); }
    // The number after the last push written whole.
    uint64_t stop() {
        stop_.store(true);
        if (thread_.joinable()) thread_.join();
        return next_;
    }

private:
    void run() {
        const auto deadline = Clock::now() + 20s;  // a bound of its own, should a wait above fail
        while (!stop_.load() && Clock::now() < deadline) {
            std::vector<std::vector<uint8_t>> frames;
            for (uint64_t i = next_; i < next_ + 64; ++i)
                frames.push_back(encode_frame(kFramePush, 0x20100, i, body_of(i).data(), 8, 0));
            if (server_.send_joined(frames))
                next_ += 64;
            else
                std::this_thread::sleep_for(1ms);
        }
    }
    FrameTestServer& server_;
    uint64_t next_;
    std::atomic<bool> stop_{false};
    std::thread thread_;
};

// Waits until `count` pushes arrived. A stream stopped at once can leave the kernel's buffers
// full of small frames, slow to work through under a sanitizer beside other tests: the wait
// fails only when no push arrives for `idle`, or after `cap` in all.
bool wait_pushes_while_moving(Recorder& rec, size_t count, std::chrono::milliseconds idle = 10s,
                              std::chrono::milliseconds cap = 60s) {
    const auto end = Clock::now() + cap;
    size_t last = rec.n_pushes();
    while (Clock::now() < end) {
        if (rec.wait([&] { return rec.n_pushes() >= count || rec.n_pushes() != last; }, idle)) {
            if (rec.n_pushes() >= count) return rec.n_pushes() == count;
            last = rec.n_pushes();
            continue;
        }
        return false;
    }
    return rec.n_pushes() == count;
}

// The stream's pushes in the order received, each with the body of its number, the numbers
// rising.
void expect_in_order(const std::vector<Received>& pushes) {
    uint64_t last = 0;
    for (size_t k = 0; k < pushes.size(); ++k) {
        if (pushes[k].message_id != 0x20100) continue;
        ASSERT_EQ(pushes[k].body, body_of(pushes[k].request_id)) << k;
        if (k > 0) {
            ASSERT_GT(pushes[k].request_id, last) << k;
        }
        last = pushes[k].request_id;
    }
}

// The polling thread's reads: frames cut anywhere across reads (a large body among them), a
// steady stream that must not keep its heartbeats from going out nor time the link out, a cut
// link and the next one, and the client stopped and let go of while the stream still runs.
TEST(PinnedIoThread, ReadsSplitFramesAndAStreamAcrossALossAndEndsWithTheClient) {
    FrameTestServer server;
    ASSERT_TRUE(server.listening());
    std::weak_ptr<TcpClient> weak;
    // Three intervals of silence drop the link, counted from the first frame of a read: the
    // interval is long enough for a read of many frames handled under a sanitizer on a busy
    // machine.
    auto rig = std::make_unique<ClientRig>(20, 300);
    // A slow callback while the stream runs: the socket then always holds more than one read.
    std::atomic<bool> slow{false};
    rig->rec->on_push = [&slow](const Received&) {
        if (slow.load()) {
            const auto until = Clock::now() + 2us;
            while (Clock::now() < until) {
            }
        }
        return 0;
    };
    rig->client->set_async_thread(nullptr, first_allowed_cpu());  // SCHED_FIFO may be refused
    ASSERT_EQ(rig->client->connect(server.url()), 0);
    ASSERT_TRUE(server.wait_connections(1, 5s));
    ASSERT_TRUE(rig->wait_connected_done(1, 5s));

    // cut in the header, in the body, in the tail, byte by byte, two frames in one write cut in
    // the second, and a body larger than one read
    auto frame = [](uint64_t i) { return encode_frame(kFramePush, 0x20100, i, body_of(i).data(), 8, 0); };
    std::vector<uint8_t> large_body(300000);
    for (size_t k = 0; k < large_body.size(); ++k) large_body[k] = static_cast<uint8_t>(k * 7);
    ASSERT_TRUE(server.send_split(frame(0), 5));
    ASSERT_TRUE(server.send_split(frame(1), 35));
    ASSERT_TRUE(server.send_split(frame(2), frame(2).size() - 1));
    ASSERT_TRUE(server.send_bytewise(frame(3)));
    std::vector<uint8_t> two = frame(4);
    const std::vector<uint8_t> fifth = frame(5);
    two.insert(two.end(), fifth.begin(), fifth.end());
    ASSERT_TRUE(server.send_split(two, frame(4).size() + 10));
    const auto large = encode_frame(kFramePush, 0x20101, 6, large_body.data(), large_body.size(), 0);
    ASSERT_TRUE(server.send_split(large, 100000));
    ASSERT_TRUE(rig->rec->wait([&] { return rig->rec->n_pushes() == 7; }, 10s)) << rig->log_text();
    {
        const auto pushes = rig->rec->pushes_copy();
        for (uint64_t i = 0; i < 6; ++i) {
            EXPECT_EQ(pushes[i].request_id, i);
            EXPECT_EQ(pushes[i].body, body_of(i));
        }
        EXPECT_EQ(pushes[6].message_id, 0x20101u);
        EXPECT_EQ(pushes[6].body, large_body);
    }

    // A steady stream: the link's heartbeats still go out and it is never timed out (the peer
    // answers none of them: only the pushes show it is alive).
    slow.store(true);
    uint64_t sent;
    {
        PushStream stream(server, 7);
        ASSERT_TRUE(rig->rec->wait([&] { return rig->rec->n_pushes() > 7 + 1000; }, 10s));
        const size_t beats = server.frame_count(kFrameHeartbeat);
        ASSERT_TRUE(server.wait_frames(kFrameHeartbeat, beats + 4, 10s)) << "no heartbeat went out under a stream";
        sent = stream.stop();
    }
    ASSERT_TRUE(wait_pushes_while_moving(*rig->rec, sent)) << rig->rec->n_pushes() << " of " << sent << rig->log_text();
    EXPECT_EQ(rig->rec->n_disconnects(), 0u) << rig->log_text();
    EXPECT_EQ(rig->logged("heartbeat timeout"), 0);

    // the link is cut while the stream runs; the next one is read the same way
    {
        PushStream stream(server, sent);
        ASSERT_TRUE(rig->rec->wait([&] { return rig->rec->n_pushes() > sent + 100; }, 10s));
        server.close_rst();
        ASSERT_TRUE(server.wait_connections(2, 5s));
        ASSERT_TRUE(rig->wait_connected_done(2, 5s));
        const size_t at_reconnect = rig->rec->n_pushes();
        ASSERT_TRUE(rig->rec->wait([&] { return rig->rec->n_pushes() > at_reconnect + 1000; }, 10s));
        sent = stream.stop();
    }
    EXPECT_EQ(rig->rec->n_disconnects(), 1u) << rig->log_text();
    slow.store(false);

    // stopped and let go of while the thread reads a stream: it ends with the client
    {
        PushStream stream(server, sent);
        const size_t before = rig->rec->n_pushes();
        ASSERT_TRUE(rig->rec->wait([&] { return rig->rec->n_pushes() > before + 1000; }, 10s));
        weak = rig->client;
        const std::shared_ptr<Recorder> rec = rig->rec;
        EXPECT_EQ(rig->client->stop(), 0);
        rig.reset();
        const auto deadline = Clock::now() + 5s;
        while ((!weak.expired() || threads_named("tcp_cli_async") != 0) && Clock::now() < deadline)
            std::this_thread::sleep_for(1ms);
        EXPECT_TRUE(weak.expired());
        EXPECT_EQ(threads_named("tcp_cli_async"), 0);
        expect_in_order(rec->pushes_copy());
    }
}

// Two connections whose io threads are pinned to one core, as a process's connections to
// several nodes are: one reading a stream that never pauses still lets the other read.
TEST(PinnedIoThread, AConnectionReadingAStreamLetsAnotherPinnedToItsCoreRead) {
    FrameTestServer busy_server;
    FrameTestServer quiet_server;
    ASSERT_TRUE(busy_server.listening());
    ASSERT_TRUE(quiet_server.listening());
    const int cpu = first_allowed_cpu();
    auto busy = std::make_unique<ClientRig>(0, 0);
    // a slow callback: the busy connection always has more to read than it has read
    busy->rec->on_push = [](const Received&) {
        const auto until = Clock::now() + 2us;
        while (Clock::now() < until) {
        }
        return 0;
    };
    auto quiet = std::make_unique<ClientRig>(0, 0);
    busy->client->set_async_thread(nullptr, cpu);
    quiet->client->set_async_thread(nullptr, cpu);
    ASSERT_EQ(busy->client->connect(busy_server.url()), 0);
    ASSERT_EQ(quiet->client->connect(quiet_server.url()), 0);
    // the peers send on the connections they accepted: both must have them first
    ASSERT_TRUE(busy_server.wait_connections(1, 5s));
    ASSERT_TRUE(quiet_server.wait_connections(1, 5s));
    ASSERT_TRUE(busy->wait_connected_done(1, 5s));
    ASSERT_TRUE(quiet->wait_connected_done(1, 5s));
    {
        PushStream stream(busy_server, 0);
        ASSERT_TRUE(busy->rec->wait([&] { return busy->rec->n_pushes() > 1000; }, 10s));
        for (uint64_t i = 0; i < 20; ++i) {
            ASSERT_TRUE(quiet_server.send_frame(kFramePush, 0x20100, i, body_of(i), 0));
            ASSERT_TRUE(quiet->rec->wait([&] { return quiet->rec->n_pushes() == i + 1; }, 5s))
                << "push " << i << " of the quiet connection not read while the other read a stream";
        }
        const size_t during = busy->rec->n_pushes();
        EXPECT_TRUE(busy->rec->wait([&] { return busy->rec->n_pushes() > during; }, 5s)) << "the stream stopped";
        stream.stop();
    }
    EXPECT_EQ(busy->client->stop(), 0);
    EXPECT_EQ(quiet->client->stop(), 0);
}

// Without a connection there is nothing to poll: a stopped, pinned client's io thread sleeps.
TEST(PinnedIoThread, SleepsOnceTheConnectionIsStopped) {
    FrameTestServer server;
    ASSERT_TRUE(server.listening());
    ClientRig rig(0, 0);
    rig.client->set_async_thread(nullptr, first_allowed_cpu());
    ASSERT_EQ(rig.client->connect(server.url()), 0);
    ASSERT_TRUE(rig.wait_connected_done(1, 5s));
    const int io = thread_id_named("tcp_cli_async");
    ASSERT_GT(io, 0);
    ASSERT_EQ(rig.client->stop(), 0);
    // the thread may finish a round of polling; after that its CPU time stays put
    auto cpu_ns = [io] {
        std::ifstream f("/proc/self/task/" + std::to_string(io) + "/schedstat");
        long long ns = -1;
        f >> ns;
        return ns;
    };
    std::this_thread::sleep_for(50ms);
    const long long a = cpu_ns();
    std::this_thread::sleep_for(300ms);
    const long long b = cpu_ns();
    ASSERT_GE(a, 0);
    EXPECT_LT(b - a, 100'000'000LL) << "the io thread still spins with no connection";
}

}  // namespace
