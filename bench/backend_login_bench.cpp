// The first Login of a margin and of an option account against the second of the same
// business, in the same process: the first builds the back-end (its handler table among it), the
// second finds it built. A back-end is built once per process, so every repetition runs in a
// child process of its own: a spot Login first (the connection, threads and logging warmed), then
// margin and option, each twice, in an order that alternates between repetitions. The summary
// prints the medians of the repetitions and the ratio first / second of each business, of the
// wall time and of the CPU time the process spent meanwhile (all its threads, the simulated
// gateway's among them): on a loaded machine the wall time moves with every wait for a core,
// the CPU time much less.
//
// Usage: backend_login_bench [repetitions] (default 9)
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include <oxa_api/TraderApi.h>
#include <oxa_api/TraderSpi.h>

#include "api/TraderImpl.h"
#include "gateway_sim/GatewaySim.h"
#include "gateway_sim/SimMargin.h"
#include "gateway_sim/SimOption.h"
#include "support/TestApi.h"

namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

constexpr uint64_t kSpotAccount = 881001;
constexpr uint64_t kMarginAccounts[] = {882001, 882002};
constexpr uint64_t kOptionAccounts[] = {883001, 883002};

// One repetition's figures, in nanoseconds: margin first, margin second, option first, option
// second; wall time and the process's CPU time.
struct Figures {
    int64_t ns[4];
    int64_t cpu_ns[4];
};

int64_t ProcessCpuNs() {
    timespec ts{};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &ts);
    return static_cast<int64_t>(ts.tv_sec) * 1000000000 + ts.tv_nsec;
}

class Spi : public OXA::API::TraderSpi {};

int64_t TimedLogin(OXA::API::TraderImpl* api, uint16_t port, uint64_t account, int64_t* cpu_ns = nullptr) {
    const int64_t c0 = ProcessCpuNs();
    const auto t0 = Clock::now();
    const uint64_t session = api->Login("127.0.0.1", port, std::to_string(account).c_str(), "pw", 1);
    const auto t1 = Clock::now();
    if (cpu_ns) *cpu_ns = ProcessCpuNs() - c0;
    if (session == 0) {
        std::fprintf(stderr, "login of %llu failed: %d %s\n", static_cast<unsigned long long>(account),
                     api->GetApiLastError()->error_id, api->GetApiLastError()->error_msg);
        return -1;
    }
    return std::chrono::duration_cast<std::chrono::nanoseconds>(t1 - t0).count();
}

// Runs in the child: false when a Login failed.
bool Repetition(bool option_first, Figures* out) {
    oxa_sim::GatewaySim sim;
    if (!sim.start(0)) return false;
    sim.set_log_limit(16);
    oxa_sim::SimMargin margin(sim);
    for (uint64_t a : kMarginAccounts) margin.add_account(a);
    oxa_sim::MarginInitAnswer init;
    init.node_id = 2;
    margin.set_init_answer(init);
    oxa_sim::SimOption option(sim);
    for (uint64_t a : kOptionAccounts) sim.set_account_business(a, 3);

    OXA::API::TraderImpl* api = oxa_test::TestApi(9, OXA_LOG_LEVEL_ERROR);
    OXA::API::TraderImpl::Timeouts t;
    t.gateway_login = 3000ms;
    t.logout = 1000ms;
    api->SetTimeouts(t);
    Spi spi;
    api->RegisterSpi(&spi);
    bool ok = TimedLogin(api, sim.port(), kSpotAccount) >= 0;
    for (int k = 0; k < 2 && ok; ++k) {
        const bool opt = (k == 0) == option_first;
        const uint64_t* accounts = opt ? kOptionAccounts : kMarginAccounts;
        int64_t* figures = out->ns + (opt ? 2 : 0);
        int64_t* cpu = out->cpu_ns + (opt ? 2 : 0);
        for (int i = 0; i < 2 && ok; ++i) {
            figures[i] = TimedLogin(api, sim.port(), accounts[i], &cpu[i]);
            ok = figures[i] >= 0;
        }
    }
    api->Release();
    sim.stop();
    return ok;
}

int64_t Median(std::vector<int64_t> v) {
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
}

}  // namespace

int main(int argc, char** argv) {
    const int reps = argc > 1 ? std::max(1, std::atoi(argv[1])) : 9;
    std::vector<int64_t> figures[4];
    std::vector<int64_t> cpu[4];
    for (int r = 0; r < reps; ++r) {
        int fds[2];
        if (::pipe(fds) != 0) return 1;
        const pid_t pid = ::fork();
        if (pid < 0) return 1;
        if (pid == 0) {
            ::close(fds[0]);
            Figures f{};
            const bool ok = Repetition(r % 2 == 1, &f);
            const ssize_t w = ok ? ::write(fds[1], &f, sizeof f) : 0;
            ::_exit(w == static_cast<ssize_t>(sizeof f) ? 0 : 1);
        }
        ::close(fds[1]);
        Figures f{};
        std::size_t got = 0;
        while (got < sizeof f) {
            const ssize_t k = ::read(fds[0], reinterpret_cast<char*>(&f) + got, sizeof f - got);
            if (k <= 0) break;
            got += static_cast<std::size_t>(k);
        }
        ::close(fds[0]);
        int status = 0;
        ::waitpid(pid, &status, 0);
        if (got != sizeof f || !WIFEXITED(status) || WEXITSTATUS(status) != 0) {
            std::fprintf(stderr, "repetition %d failed\n", r);
            return 1;
        }
        for (int i = 0; i < 4; ++i) {
            figures[i].push_back(f.ns[i]);
            cpu[i].push_back(f.cpu_ns[i]);
        }
    }
    const char* names[] = {"margin", "option"};
    std::printf("%-8s %14s %14s %8s %14s %14s %8s  (medians of %d repetitions, one process each)\n", "business",
                "first_us", "second_us", "ratio", "first_cpu_us", "second_cpu_us", "ratio", reps);
    auto ratio = [](int64_t a, int64_t b) { return b > 0 ? static_cast<double>(a) / static_cast<double>(b) : 0.0; };
    for (int b = 0; b < 2; ++b) {
        const int64_t first = Median(figures[2 * b]);
        const int64_t second = Median(figures[2 * b + 1]);
        const int64_t first_cpu = Median(cpu[2 * b]);
        const int64_t second_cpu = Median(cpu[2 * b + 1]);
        std::printf("%-8s %14.1f %14.1f %8.2f %14.1f %14.1f %8.2f\n", names[b], first / 1e3, second / 1e3,
                    ratio(first, second), first_cpu / 1e3, second_cpu / 1e3, ratio(first_cpu, second_cpu));
    }
    return 0;
}
