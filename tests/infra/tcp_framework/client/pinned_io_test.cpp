// A client whose io thread is pinned to a core: the thread polls while a connection is up,
// delivers every frame as a sleeping one does, goes back to sleeping without a connection, and
// ends with the client.
#include <sched.h>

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
