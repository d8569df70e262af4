// The bus between two members on 127.0.0.1 (a server member sending to a client member), with
// windows of 4096 and 2048 slots and payloads of 64, 512 and 1371 bytes, each figure against a
// raw UDP reference measured in the same run, interleaved with it repetition by repetition:
//   - one-way latency (send call to deliver callback) p50/p99 at 10k and 100k messages per
//     second, against raw datagrams sent at the same rate to a blocking receiver;
//   - the saturation rate (the sender as fast as half the window lets it), against a raw UDP
//     stream with the same limit of messages in flight;
//   - CPU per message: the bus's threads of both members (and the sending call) against the
//     raw receiver (and sender). Wake-ups move wall times 2-5x between runs on a shared
//     machine; CPU per message moves far less.
// Every printed figure is the median over the repetitions, every ratio the median of the
// ratios of each repetition. Then, once per configuration: the recovery of a mid-stream gap
// against a raw one-way plus a raw round trip plus one handler cycle, and 1% of every
// datagram lost both ways (every message delivered once, in order).
// Unpinned threads (the library's default), then the pinned bus (busy-polling threads) against
// the same blocking raw references.
//
//   vorn_bus_bench [--benchmark_repetitions=N] [--quick] [--spin_us=N]
// --quick: window 4096 unpinned, payload 512 only. --spin_us: the deliver thread's spin after
// a hand-off, in place of the library's (0: none, as before it had one).
#include <arpa/inet.h>
#include <dirent.h>
#include <errno.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "infra/vorn/VornSystem.h"
#include "infra/vorn/VornThreads.h"
#include "support/BusLive.h"
#include "support/BusSendFaults.h"
#include "support/FakeCoordinator.h"

namespace {

using namespace oxa_test;
using OXA::VORN::MonotonicNs;

constexpr int16_t kToClient = 0x200;
// --spin_us: the deliver thread's spin after a hand-off (-1: the library's own)
int64_t g_spin_ns = -1;

int64_t Percentile(std::vector<int64_t> v, double p) {
    if (v.empty()) return 0;
    std::sort(v.begin(), v.end());
    const std::size_t i = std::min(v.size() - 1, static_cast<std::size_t>(p * static_cast<double>(v.size())));
    return v[i];
}

double Median(std::vector<double> v) {
    if (v.empty()) return 0;
    std::sort(v.begin(), v.end());
    const std::size_t n = v.size();
    return n % 2 ? v[n / 2] : (v[n / 2 - 1] + v[n / 2]) / 2.0;
}

double Us(double ns) { return ns / 1000.0; }

int64_t ThreadCpuNs() {
    timespec ts;
    ::clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
    return static_cast<int64_t>(ts.tv_sec) * 1000000000 + ts.tv_nsec;
}

// CPU time of every bus thread of this process (both members'), through each thread's CPU
// clock: the threads whose names start with "vorn_", but for this program's own.
int64_t BusThreadsCpuNs() {
    int64_t total = 0;
    DIR* d = ::opendir("/proc/self/task");
    if (!d) return 0;
    while (dirent* e = ::readdir(d)) {
        if (e->d_name[0] < '0' || e->d_name[0] > '9') continue;
        std::ifstream f(std::string("/proc/self/task/") + e->d_name + "/comm");
        std::string name;
        // this program's own threads carry its name, which starts with "vorn_" too
        if (!std::getline(f, name) || name.compare(0, 5, "vorn_") != 0 ||
            name == std::string(program_invocation_short_name).substr(0, 15))
            continue;
        const pid_t tid = static_cast<pid_t>(std::atoi(e->d_name));
        // the kernel's per-thread scheduler clock: (~tid << 3) | CPUCLOCK_SCHED | CPUCLOCK_PERTHREAD
        const clockid_t clock = static_cast<clockid_t>((~static_cast<unsigned>(tid) << 3) | 6);
        timespec ts;
        if (::clock_gettime(clock, &ts) == 0) total += static_cast<int64_t>(ts.tv_sec) * 1000000000 + ts.tv_nsec;
    }
    ::closedir(d);
    return total;
}

// ---- the raw references ------------------------------------------------------------------

struct UdpPair {
    UdpPair() {
        a = ::socket(AF_INET, SOCK_DGRAM, 0);
        b = ::socket(AF_INET, SOCK_DGRAM, 0);
        sa.sin_family = sb.sin_family = AF_INET;
        sa.sin_addr.s_addr = sb.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        ::bind(a, reinterpret_cast<sockaddr*>(&sa), sizeof sa);
        ::bind(b, reinterpret_cast<sockaddr*>(&sb), sizeof sb);
        socklen_t len = sizeof sa;
        ::getsockname(a, reinterpret_cast<sockaddr*>(&sa), &len);
        len = sizeof sb;
        ::getsockname(b, reinterpret_cast<sockaddr*>(&sb), &len);
        int big = 16 << 20;  // as the bus's client receive buffer
        ::setsockopt(b, SOL_SOCKET, SO_RCVBUF, &big, sizeof big);
    }
    ~UdpPair() {
        ::close(a);
        ::close(b);
    }
    int a = -1, b = -1;
    sockaddr_in sa{}, sb{};
};

int64_t RawRoundTripP50(std::size_t payload, int rounds) {
    UdpPair s;
    std::thread echo([&] {
        std::vector<uint8_t> buf(2048);
        for (int i = 0; i < rounds; ++i) {
            const ssize_t n = ::recv(s.b, buf.data(), buf.size(), 0);
            if (n <= 0) break;
            ::sendto(s.b, buf.data(), static_cast<std::size_t>(n), 0, reinterpret_cast<sockaddr*>(&s.sa), sizeof s.sa);
        }
    });
    std::vector<uint8_t> msg(payload, 0x5a), in(2048);
    std::vector<int64_t> rtt;
    rtt.reserve(static_cast<std::size_t>(rounds));
    for (int i = 0; i < rounds; ++i) {
        const int64_t t0 = MonotonicNs();
        ::sendto(s.a, msg.data(), msg.size(), 0, reinterpret_cast<sockaddr*>(&s.sb), sizeof s.sb);
        if (::recv(s.a, in.data(), in.size(), 0) <= 0) break;
        rtt.push_back(MonotonicNs() - t0);
    }
    ::shutdown(s.b, SHUT_RDWR);
    echo.join();
    return Percentile(rtt, 0.50);
}

// One flow of messages, the bus's or the raw reference's.
struct Flow {
    int64_t p50 = 0;
    int64_t p99 = 0;
    double rate = 0;          // delivered per second (streams)
    double rx_cpu_item = 0;   // receiving side's CPU per message, ns
    double tx_cpu_item = 0;   // sending thread's CPU per message, ns
    // the bus's one-way by hop, p50 each: send call -> receiver took the datagram, -> deliver
    // thread took the message, -> callback ran
    int64_t hop_recv = 0;
    int64_t hop_handoff = 0;
    int64_t hop_callback = 0;
    bool complete = true;
};

// Raw datagrams to a blocking receiver: paced at rate (0: as fast as max_in_flight lets them
// go), the same offered load and flow limit as the bus gets; an idle receiver pays the same
// wake-up as the bus's.
Flow RawFlow(std::size_t payload, double rate, std::size_t n, int64_t max_in_flight) {
    UdpPair s;
    std::vector<int64_t> lat(n, 0);
    std::atomic<std::size_t> got{0};
    std::atomic<int64_t> last_at{0}, rx_cpu{0};
    std::thread rx([&] {
        const int64_t cpu0 = ThreadCpuNs();
        std::vector<uint8_t> buf(2048);
        std::size_t i = 0;
        for (; i < n; ++i) {
            if (::recv(s.b, buf.data(), buf.size(), 0) < 16) break;
            int64_t sent = 0;
            std::memcpy(&sent, buf.data() + 8, 8);
            const int64_t now = MonotonicNs();
            lat[i] = now - sent;
            last_at.store(now, std::memory_order_relaxed);
            got.store(i + 1, std::memory_order_release);
        }
        rx_cpu.store(ThreadCpuNs() - cpu0);
    });
    std::vector<uint8_t> msg(std::max<std::size_t>(payload, 16), 0x5a);
    const int64_t cpu0 = ThreadCpuNs();
    const int64_t start = MonotonicNs();
    const double interval = rate > 0 ? 1e9 / rate : 0;
    for (std::size_t i = 0; i < n; ++i) {
        if (interval > 0) {
            const int64_t due = start + static_cast<int64_t>(interval * static_cast<double>(i));
            while (MonotonicNs() < due) OXA::VORN::CpuRelax();
        }
        while (static_cast<int64_t>(i - got.load(std::memory_order_acquire)) > max_in_flight) OXA::VORN::CpuRelax();
        const int64_t now = MonotonicNs();
        std::memcpy(msg.data() + 8, &now, 8);
        ::sendto(s.a, msg.data(), std::max<std::size_t>(payload, 16), 0, reinterpret_cast<sockaddr*>(&s.sb),
                 sizeof s.sb);
    }
    const int64_t tx_cpu = ThreadCpuNs() - cpu0;
    const int64_t deadline = MonotonicNs() + 5000000000LL;
    while (got.load() < n && MonotonicNs() < deadline) std::this_thread::sleep_for(std::chrono::microseconds(200));
    ::shutdown(s.b, SHUT_RDWR);
    rx.join();
    Flow f;
    const std::size_t k = got.load();
    f.complete = k == n;
    lat.resize(k);
    f.p50 = Percentile(lat, 0.50);
    f.p99 = Percentile(lat, 0.99);
    f.rate = k ? static_cast<double>(k) * 1e9 / static_cast<double>(last_at.load() - start) : 0;
    f.rx_cpu_item = k ? static_cast<double>(rx_cpu.load()) / static_cast<double>(k) : 0;
    f.tx_cpu_item = static_cast<double>(tx_cpu) / static_cast<double>(n);
    return f;
}

// ---- two members -------------------------------------------------------------------------

CoordLayout Layout(int32_t window) {
    const std::vector<uint16_t> ports = FreeUdpPorts(2);
    CoordLayout l;
    std::string error;
    ParseCoordLayout("window " + std::to_string(window) + "\ngroup 10 1 0\ngroup 20 1 1\nmember 10 1 127.0.0.1 " +
                         std::to_string(ports[0]) + "\nmember 20 2 127.0.0.1 " + std::to_string(ports[1]) +
                         "\nmsg 20 0x200\n",
                     l, &error);
    return l;
}

struct Pair {
    // pinned: the receiving member's receiver, deliver and handler threads and the sender's
    // receiver and handler each on a core of its own, busy-polling
    Pair(int32_t window, bool pinned) : coord(Layout(window)) {
        coord.Start();
        LiveOptions o;
        o.record = false;
        o.log_level = 0;  // the bus logs nothing on this road anyway; keep the log quiet
        if (g_spin_ns >= 0) o.launch.deliver.spin_ns = g_spin_ns;
        LiveOptions ob = o;
        if (pinned) {
            using OXA::VORN::VornThread;
            const int n = static_cast<int>(std::thread::hardware_concurrency());
            ob.cores = {{VornThread::kReceiver, 1 % n}, {VornThread::kDeliver, 2 % n}, {VornThread::kHandler, 3 % n}};
            o.cores = {{VornThread::kReceiver, 4 % n}, {VornThread::kHandler, 5 % n}};
        }
        // every delivery: its number, its send time (in the body) and the time now
        b.OnDeliver([this](const LiveDelivery& d) {
            const int64_t now = MonotonicNs();
            uint64_t n = 0;
            int64_t sent = 0;
            if (d.data.size() >= 16) {
                std::memcpy(&n, d.data.data(), 8);
                std::memcpy(&sent, d.data.data() + 8, 8);
            }
            std::lock_guard<std::mutex> lock(mu);
            numbers.push_back(n);
            latencies.push_back(now - sent);
            delivered_at.push_back(now);
            hop_recv.push_back(d.received_ns - sent);
            hop_handoff.push_back(d.taken_ns - d.received_ns);
            hop_callback.push_back(now - d.taken_ns);
        });
        ok = a.Launch(coord, o) && b.Launch(coord, ob);
    }
    void Reset(std::size_t expect) {
        std::lock_guard<std::mutex> lock(mu);
        numbers.clear();
        latencies.clear();
        delivered_at.clear();
        numbers.reserve(expect);
        latencies.reserve(expect);
        delivered_at.reserve(expect);
        for (std::vector<int64_t>* v : {&hop_recv, &hop_handoff, &hop_callback}) {
            v->clear();
            v->reserve(expect);
        }
    }
    std::size_t Count() {
        std::lock_guard<std::mutex> lock(mu);
        return numbers.size();
    }
    bool WaitCount(std::size_t n, int seconds) {
        const int64_t deadline = MonotonicNs() + static_cast<int64_t>(seconds) * 1000000000;
        while (Count() < n) {
            if (MonotonicNs() > deadline) return false;
            std::this_thread::sleep_for(std::chrono::microseconds(200));
        }
        return true;
    }
    // Sends n messages numbered from first; rate 0: as fast as the window lets it. The send
    // times, in order.
    std::vector<int64_t> Send(uint64_t first, std::size_t n, std::size_t payload, double rate, int64_t max_outstanding) {
        std::vector<int64_t> sent_at(n);
        std::vector<uint8_t> body(std::max<std::size_t>(payload, 16), 0x33);
        const int64_t start = MonotonicNs();
        const double interval = rate > 0 ? 1e9 / rate : 0;
        for (std::size_t i = 0; i < n; ++i) {
            if (interval > 0) {
                const int64_t due = start + static_cast<int64_t>(interval * static_cast<double>(i));
                while (MonotonicNs() < due) OXA::VORN::CpuRelax();
            }
            while (Outstanding(a.Sys(), 20, 2) > max_outstanding) OXA::VORN::CpuRelax();
            const uint64_t num = first + i;
            const int64_t now = MonotonicNs();
            std::memcpy(body.data(), &num, 8);
            std::memcpy(body.data() + 8, &now, 8);
            sent_at[i] = now;
            a.Sys().SendMsg(0, kToClient, body.data(), static_cast<uint32_t>(payload), 20, 2, true, 0xFFFF);
        }
        return sent_at;
    }
    // One measured flow: n messages from next on, its figures; next moves past them.
    Flow Run(uint64_t& next, std::size_t n, std::size_t payload, double rate, int64_t max_outstanding) {
        Reset(n);
        const int64_t bus0 = BusThreadsCpuNs();
        const int64_t tx0 = ThreadCpuNs();
        const std::vector<int64_t> sent = Send(next, n, payload, rate, max_outstanding);
        const int64_t tx = ThreadCpuNs() - tx0;
        Flow f;
        f.complete = WaitCount(n, 30);
        const int64_t bus = BusThreadsCpuNs() - bus0;
        {
            std::lock_guard<std::mutex> lock(mu);
            f.p50 = Percentile(latencies, 0.50);
            f.p99 = Percentile(latencies, 0.99);
            f.hop_recv = Percentile(hop_recv, 0.50);
            f.hop_handoff = Percentile(hop_handoff, 0.50);
            f.hop_callback = Percentile(hop_callback, 0.50);
            const int64_t last = delivered_at.empty() ? sent.back() : delivered_at.back();
            f.rate = static_cast<double>(numbers.size()) * 1e9 / static_cast<double>(last - sent.front());
        }
        f.complete = f.complete && InOrderOnce(next, n);
        f.rx_cpu_item = static_cast<double>(bus) / static_cast<double>(n);
        f.tx_cpu_item = static_cast<double>(tx) / static_cast<double>(n);
        next += n;
        return f;
    }
    bool InOrderOnce(uint64_t first, std::size_t n) {
        std::lock_guard<std::mutex> lock(mu);
        if (numbers.size() != n) return false;
        for (std::size_t i = 0; i < n; ++i)
            if (numbers[i] != first + i) return false;
        return true;
    }

    FakeCoordinator coord;
    LiveMember a{10, 1};
    LiveMember b{20, 2};
    bool ok = false;
    std::mutex mu;
    std::vector<uint64_t> numbers;
    std::vector<int64_t> latencies;
    std::vector<int64_t> delivered_at;
    std::vector<int64_t> hop_recv, hop_handoff, hop_callback;
};

// The figures of one kind of flow over the repetitions: bus and raw side by side.
struct Series {
    std::vector<double> bus_p50, bus_p99, raw_p50, raw_p99, p50_ratio;
    std::vector<double> bus_rate, raw_rate, rate_ratio;
    std::vector<double> bus_rx_cpu, raw_rx_cpu, bus_tx_cpu, raw_tx_cpu, cpu_ratio;
    std::vector<double> hop_recv, hop_handoff, hop_callback;
    bool complete = true;

    void Add(const Flow& bus, const Flow& raw) {
        bus_p50.push_back(static_cast<double>(bus.p50));
        bus_p99.push_back(static_cast<double>(bus.p99));
        raw_p50.push_back(static_cast<double>(raw.p50));
        raw_p99.push_back(static_cast<double>(raw.p99));
        p50_ratio.push_back(raw.p50 ? static_cast<double>(bus.p50) / static_cast<double>(raw.p50) : 0);
        bus_rate.push_back(bus.rate);
        raw_rate.push_back(raw.rate);
        rate_ratio.push_back(raw.rate > 0 ? bus.rate / raw.rate : 0);
        bus_rx_cpu.push_back(bus.rx_cpu_item);
        raw_rx_cpu.push_back(raw.rx_cpu_item);
        bus_tx_cpu.push_back(bus.tx_cpu_item);
        raw_tx_cpu.push_back(raw.tx_cpu_item);
        cpu_ratio.push_back(raw.rx_cpu_item > 0 ? bus.rx_cpu_item / raw.rx_cpu_item : 0);
        hop_recv.push_back(static_cast<double>(bus.hop_recv));
        hop_handoff.push_back(static_cast<double>(bus.hop_handoff));
        hop_callback.push_back(static_cast<double>(bus.hop_callback));
        complete = complete && bus.complete && raw.complete;
    }
};

void PrintOneWay(int32_t w, std::size_t payload, const char* rate, const Series& s) {
    std::printf("%-5d %-7zu %-6s %8.1f %8.1f %8.1f %8.1f %7.2f | %8.2f %8.2f %6.2f | %6.1f %6.1f %6.1f%s\n", w,
                payload, rate, Us(Median(s.bus_p50)), Us(Median(s.bus_p99)), Us(Median(s.raw_p50)),
                Us(Median(s.raw_p99)), Median(s.p50_ratio), Us(Median(s.bus_rx_cpu)), Us(Median(s.raw_rx_cpu)),
                Median(s.cpu_ratio), Us(Median(s.hop_recv)), Us(Median(s.hop_handoff)), Us(Median(s.hop_callback)),
                s.complete ? "" : "  (NOT all in order once)");
}

void PrintStream(int32_t w, std::size_t payload, const Series& s) {
    std::printf("%-5d %-7zu %-6s %10.0f %10.0f %7.2f | %8.2f %8.2f %8.2f %8.2f %6.2f%s\n", w, payload, "max",
                Median(s.bus_rate), Median(s.raw_rate), Median(s.rate_ratio), Us(Median(s.bus_rx_cpu)),
                Us(Median(s.bus_tx_cpu)), Us(Median(s.raw_rx_cpu)), Us(Median(s.raw_tx_cpu)), Median(s.cpu_ratio),
                s.complete ? "" : "  (NOT all in order once)");
}

}  // namespace

int main(int argc, char** argv) {
    int reps = 3;
    bool quick = false;
    for (int i = 1; i < argc; ++i) {
        const std::string a = argv[i];
        if (a.compare(0, 24, "--benchmark_repetitions=") == 0)
            reps = std::max(1, std::atoi(a.c_str() + 24));
        else if (a.compare(0, 10, "--spin_us=") == 0)
            g_spin_ns = std::atoll(a.c_str() + 10) * 1000;
        else if (a == "--quick")
            quick = true;
        else
            std::fprintf(stderr, "ignored: %s\n", a.c_str());
    }
    std::vector<std::size_t> payloads = {64, 512, 1371};
    if (quick) payloads = {512};
    const int64_t handler_cycle_ns = OXA::VORN::HandlerTiming().wait_ns;
    std::printf("# bus between two members on 127.0.0.1 against raw UDP of the same run; %d repetitions, "
                "bus and raw interleaved;\n# medians over the repetitions, ratios the median of each repetition's "
                "ratio. Times in us. CPU per message: rx = the bus threads of both members\n# (raw: the receiving "
                "thread), cpu x their ratio; tx = the sending thread, waits for room included. Handler cycle %.0f "
                "us.\n# The bus's one-way by hop (p50): >recv send call to the receiver's read, >take to the "
                "deliver thread's take, >cb to the callback.\n\n",
                reps, Us(static_cast<double>(handler_cycle_ns)));
    if (g_spin_ns >= 0) std::printf("# hand-off spin set to %lld us\n\n", static_cast<long long>(g_spin_ns / 1000));

    struct Config {
        int32_t window;
        bool pinned;
    };
    std::vector<Config> configs = {{4096, false}, {2048, false}, {4096, true}};
    if (quick) configs.resize(1);
    for (const Config& cfg : configs) {
        const int32_t w = cfg.window;
        if (cfg.pinned)
            std::printf("# pinned: the receiving member's receiver, deliver and handler threads and the sender's\n"
                        "# receiver and handler busy-poll on cores of their own (raw references still block)\n");
        Pair pair(w, cfg.pinned);
        if (!pair.ok) {
            std::printf("launch failed for W %d\n", w);
            return 1;
        }
        uint64_t next = 0;
        const int64_t limit = w / 2;
        std::vector<int64_t> raw_rtt(payloads.size());
        std::printf("%-5s %-7s %-6s %8s %8s %8s %8s %7s | %8s %8s %6s | %6s %6s %6s\n", "W", "payload", "rate",
                    "bus p50", "bus p99", "raw p50", "raw p99", "p50 x", "bus rx", "raw rx", "cpu x", ">recv", ">take",
                    ">cb");
        std::vector<Series> streams(payloads.size());
        for (std::size_t p = 0; p < payloads.size(); ++p) {
            const std::size_t payload = payloads[p];
            Series oneway[2];
            const double rates[2] = {10000.0, 100000.0};
            const std::size_t counts[2] = {10000, 50000};
            std::vector<double> rtts;
            for (int r = 0; r < reps; ++r) {
                // alternate which goes first, so neither always follows the other
                for (int k = 0; k < 2; ++k) {
                    Flow bus, raw;
                    if (r % 2 == 0) {
                        raw = RawFlow(payload, rates[k], counts[k], limit);
                        bus = pair.Run(next, counts[k], payload, rates[k], limit);
                    } else {
                        bus = pair.Run(next, counts[k], payload, rates[k], limit);
                        raw = RawFlow(payload, rates[k], counts[k], limit);
                    }
                    oneway[k].Add(bus, raw);
                }
                Flow bus, raw;
                if (r % 2 == 0) {
                    raw = RawFlow(payload, 0, 100000, limit);
                    bus = pair.Run(next, 100000, payload, 0, limit);
                } else {
                    bus = pair.Run(next, 100000, payload, 0, limit);
                    raw = RawFlow(payload, 0, 100000, limit);
                }
                streams[p].Add(bus, raw);
                rtts.push_back(static_cast<double>(RawRoundTripP50(payload, 5000)));
            }
            raw_rtt[p] = static_cast<int64_t>(Median(rtts));
            PrintOneWay(w, payload, "10k", oneway[0]);
            PrintOneWay(w, payload, "100k", oneway[1]);
        }
        std::printf("\n%-5s %-7s %-6s %10s %10s %7s | %8s %8s %8s %8s %6s\n", "W", "payload", "rate", "bus msg/s",
                    "raw msg/s", "rate x", "bus rx", "bus tx", "raw rx", "raw tx", "cpu x");
        for (std::size_t p = 0; p < payloads.size(); ++p) PrintStream(w, payloads[p], streams[p]);

        if (quick) {
            std::printf("\n");
            continue;
        }
        // recovery of a mid-stream gap: at 10k/s the first sending of every 500th message is lost
        {
            const std::size_t payload = 512;
            const std::size_t n = 20000;
            auto faults = std::make_shared<BusSendFaults>();
            faults->SetRecord(false);
            OXA::VORN::VornPeerWindow* to_b = PeerWindow(pair.a.Sys(), 20, 2);
            const int64_t seq0 = to_b->send->Next();
            std::vector<std::size_t> lost;
            for (std::size_t i = 250; i < n; i += 500) {
                faults->DropRun(6 /* app message */, seq0 + static_cast<int64_t>(i), seq0 + static_cast<int64_t>(i));
                lost.push_back(i);
            }
            pair.a.Sys().SendPath().SetHook(faults);
            pair.Reset(n);
            const std::vector<int64_t> sent = pair.Send(next, n, payload, 10000, limit);
            const bool all = pair.WaitCount(n, 30);
            pair.a.Sys().SendPath().SetHook(nullptr);
            std::vector<int64_t> recovery, total;
            {
                std::lock_guard<std::mutex> lock(pair.mu);
                for (std::size_t i : lost) {
                    const uint64_t want = next + i;
                    for (std::size_t k = 0; k < pair.numbers.size(); ++k) {
                        if (pair.numbers[k] != want) continue;
                        recovery.push_back(pair.delivered_at[k] - sent[i + 1]);
                        total.push_back(pair.delivered_at[k] - sent[i]);
                        break;
                    }
                }
            }
            const std::size_t p512 = payloads.size() > 1 ? 1 : 0;
            const double rtt = static_cast<double>(raw_rtt[p512]);
            const double goal = rtt / 2.0 + rtt + static_cast<double>(handler_cycle_ns);
            std::printf("\n%-5d %-7zu gap recovery (next message sent -> lost one delivered): p50 %.1f us, p99 %.1f "
                        "us; goal raw 1way + raw rtt + handler cycle = %.1f us (ratio %.2f); lost one's own one-way "
                        "p50 %.1f us; %zu gaps%s\n",
                        w, payload, Us(static_cast<double>(Percentile(recovery, 0.5))),
                        Us(static_cast<double>(Percentile(recovery, 0.99))), goal / 1000.0,
                        static_cast<double>(Percentile(recovery, 0.5)) / goal,
                        Us(static_cast<double>(Percentile(total, 0.5))), recovery.size(),
                        all && pair.InOrderOnce(next, n) ? ", all in order once" : ", NOT in order");
            next += n;
        }

        // 1% of every datagram lost both ways
        {
            const std::size_t n = 50000;
            auto fa = std::make_shared<BusSendFaults>();
            auto fb = std::make_shared<BusSendFaults>();
            for (auto& f : {fa, fb}) {
                f->SetRecord(false);
                f->DropShare(-1, 0.01);
            }
            fb->SetSeed(5);
            pair.a.Sys().SendPath().SetHook(fa);
            pair.b.Sys().SendPath().SetHook(fb);
            pair.Reset(n);
            pair.Send(next, n, 512, 100000, limit);
            const bool all = pair.WaitCount(n, 60);
            pair.a.Sys().SendPath().SetHook(nullptr);
            pair.b.Sys().SendPath().SetHook(nullptr);
            std::vector<int64_t> lat;
            {
                std::lock_guard<std::mutex> lock(pair.mu);
                lat = pair.latencies;
            }
            std::printf("%-5d %-7d 1%% loss both ways at 100k/s: %zu of %zu delivered, %s; p50 %.1f us, p99 %.1f us, "
                        "%zu datagrams lost\n\n",
                        w, 512, pair.Count(), n,
                        all && pair.InOrderOnce(next, n) ? "no duplicate, no gap, in order" : "DUPLICATE OR GAP",
                        Us(static_cast<double>(Percentile(lat, 0.5))), Us(static_cast<double>(Percentile(lat, 0.99))),
                        fa->Fired() + fb->Fired());
            next += n;
        }
    }

    // what the bus threads cost while nothing flows: both members idle for a second
    {
        Pair pair(4096, false);
        if (pair.ok) {
            std::this_thread::sleep_for(std::chrono::milliseconds(300));
            const int64_t cpu0 = BusThreadsCpuNs();
            const int64_t t0 = MonotonicNs();
            std::this_thread::sleep_for(std::chrono::seconds(1));
            const double share = static_cast<double>(BusThreadsCpuNs() - cpu0) / static_cast<double>(MonotonicNs() - t0);
            std::printf("idle, two unpinned members: bus threads use %.2f%% of one core\n", share * 100.0);
        }
    }
    return 0;
}
