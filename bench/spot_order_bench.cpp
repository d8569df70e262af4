// The spot order path over loopback, each figure against a raw-socket baseline of the same run:
//  - caller's cost of InsertOrder (time spent inside the call), 1 and 4 application threads,
//    against one send() of the same 99-byte frame on a connected loopback socket; and, since in
//    a burst the library queues frames that its io thread writes gathered, the CPU per order of
//    the callers and the io thread together against the raw writers' CPU per send, which
//    wake-ups do not move;
//  - order round trip, InsertOrder to its first OnOrderEvent, against a ping-pong of the same
//    sizes (99 bytes out, a 194-byte order push back), once through the same simulated gateway
//    and once against a bare echo thread; the margin order round trip (InsertOrder 0x226 to the
//    OnOrderEvent of its 0x228 report) beside it, against the same raw ping-pong;
//  - order pushes decoded, filtered, converted and delivered per second, against a loop that
//    only reads the same byte stream, with the CPU per push of the io thread and of that loop,
//    and the io thread's CPU per push against a lean reference: one thread that reads the same
//    stream and does only the library's frame split and check, its conversion and one callback;
//    the handling alone (a call of the facade's inbound routing per push) against a call loop
//    of the least that handling must do (the sequence check, the library's own conversion,
//    one virtual call), both on the bench thread.
// With --io_cpu=N --app_cpu=M the library's io thread is pinned to core N (it then polls) and
// the benchmark's own thread to core M while it times round trips and ping-pongs, as an
// application that pins both would; the summary then sets the pinned legs against the polling
// raw ones, and against ping-pongs split the library's way (the bench thread writes, a reader
// polls on the io core while the library's io thread waits elsewhere), with the raw echo
// thread and through the same gateway. --sim_cpu=K pins the peer's thread (the simulated
// gateway's reader of a connection, the raw echo thread) to core K, so that each busy thread
// has a core of its own: with two of them on one core every exchange waits for a switch
// between them.
// Per-call figures are p50/p99 counters in ns; the summary after the table prints the ratios
// of the medians over the repetitions: the order's way out, its round trip, the push's way
// back and the caller's cost, each against the raw blocking ping-pong. The machine is shared,
// so run with --benchmark_repetitions=5 --benchmark_enable_random_interleaving=true: baseline
// and library runs then alternate and see the same load.
#include <benchmark/benchmark.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <pthread.h>
#include <sched.h>
#include <sys/socket.h>
#include <sys/syscall.h>
#include <sys/uio.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <map>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include <oxa_api/TraderApi.h>
#include <oxa_api/TraderSpi.h>

#include "ThreadCpu.h"
#include "api/TraderContext.h"
#include "api/TraderImpl.h"
#include "core/spot_api/SpotConvert.h"
#include "infra/tcp_framework/client/FrameReader.h"
#include "gateway_sim/GatewaySim.h"
#include "gateway_sim/SimFrame.h"
#include "gateway_sim/SimMargin.h"
#include "support/TestApi.h"

namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

constexpr uint32_t kMsgInsert = 0x111;
constexpr uint32_t kMsgOrderPush = 0x121;
constexpr std::size_t kInsertBody = 65;
constexpr std::size_t kOrderRecord = 160;
constexpr std::size_t kFrameExtra = 34;  // header and tail
constexpr std::size_t kInsertFrame = kInsertBody + kFrameExtra;   // 99
constexpr std::size_t kPushFrame = kOrderRecord + kFrameExtra;    // 194
constexpr std::size_t kInsertOrderIdAt = 53;
constexpr std::size_t kRecordOrderIdAt = 97;
constexpr int kSessions = 4;
// The margin order path: a 90-byte insert 0x226 out, a 284-byte order report 0x228 back.
constexpr uint32_t kMsgMarginInsert = 0x226;
constexpr uint32_t kMsgMarginOrderPush = 0x228;
constexpr std::size_t kMarginInsertOrderIdAt = 22;
constexpr std::size_t kMarginReport = 284;
constexpr uint64_t kMarginAccount = 890001;
constexpr std::size_t kPushBatch = 4000;

inline int64_t NowNs() {
    return std::chrono::duration_cast<std::chrono::nanoseconds>(Clock::now().time_since_epoch()).count();
}

// --io_cpu, --app_cpu and --sim_cpu; -1: not pinned.
int g_io_cpu = -1;
int g_app_cpu = -1;
int g_sim_cpu = -1;

// The calling thread on one core at the top real-time priority, as the library pins its io thread.
void PinTo(int cpu) {
    cpu_set_t one;
    CPU_ZERO(&one);
    CPU_SET(cpu, &one);
    pthread_setaffinity_np(pthread_self(), sizeof one, &one);
    sched_param sp{};
    sp.sched_priority = sched_get_priority_max(SCHED_FIFO);
    pthread_setschedparam(pthread_self(), SCHED_FIFO, &sp);  // a refusal leaves it pinned only
}

// The peer's side of an exchange (a reader thread of the simulated gateway, the raw echo
// thread) on core g_sim_cpu for the rest of its life, from its first exchange on.
void PinPeerThread() {
    thread_local bool pinned = false;
    if (pinned || g_sim_cpu < 0) return;
    pinned = true;
    PinTo(g_sim_cpu);
}

// The calling thread on core g_app_cpu while it lives; threads started meanwhile would inherit
// the pinning, so a benchmark starts its helpers first.
class ScopedPin {
public:
    ScopedPin() {
        if (g_app_cpu < 0) return;
        saved_ok_ = pthread_getaffinity_np(pthread_self(), sizeof saved_, &saved_) == 0 &&
                    pthread_getschedparam(pthread_self(), &policy_, &param_) == 0;
        PinTo(g_app_cpu);
    }
    ~ScopedPin() {
        if (g_app_cpu < 0 || !saved_ok_) return;
        pthread_setschedparam(pthread_self(), policy_, &param_);
        pthread_setaffinity_np(pthread_self(), sizeof saved_, &saved_);
    }
    ScopedPin(const ScopedPin&) = delete;
    ScopedPin& operator=(const ScopedPin&) = delete;

private:
    bool saved_ok_ = false;
    cpu_set_t saved_{};
    int policy_ = SCHED_OTHER;
    sched_param param_{};
};

// The library's io threads, found by their name.
oxa_bench::TasksCpu IoThreadsCpu() { return oxa_bench::TasksCpu(oxa_bench::TasksNamed("tcp_cli_async")); }

void Put64(uint8_t* p, uint64_t v) { std::memcpy(p, &v, sizeof v); }
uint64_t Get64(const uint8_t* p) {
    uint64_t v;
    std::memcpy(&v, p, sizeof v);
    return v;
}

// An order record as the order server reports an accepted order.
std::vector<uint8_t> OrderRecord(uint64_t order_id) {
    std::vector<uint8_t> r(kOrderRecord, 0);
    std::memcpy(r.data() + 16, "600000", 6);
    const int64_t qty = 100;
    const double price = 10.5;
    std::memcpy(r.data() + 24, &qty, 8);
    std::memcpy(r.data() + 32, &price, 8);
    std::memcpy(r.data() + 40, "0000000001", 10);
    r[51] = '1';
    r[52] = '1';
    r[53] = '2';
    r[54] = '1';
    r[55] = '1';
    const int32_t tod = 93000;
    std::memcpy(r.data() + 56, &tod, 4);
    Put64(r.data() + kRecordOrderIdAt, order_id);
    std::memcpy(r.data() + 128, &qty, 8);
    return r;
}

// A margin order report as the order server sends an accepted order: push head, the order record
// (its id first, status 4: working), the error record.
std::vector<uint8_t> MarginReport(uint64_t order_id) {
    std::vector<uint8_t> r(kMarginReport, 0);
    Put64(r.data() + 16, order_id);
    const int32_t working = 4;
    std::memcpy(r.data() + 16 + 131, &working, sizeof working);
    return r;
}

// ---------------------------------------------------------------------------------------------
// Percentiles per thread; the counters are averaged over the threads of a run.
struct Samples {
    std::vector<uint32_t> ns;
    Samples() { ns.reserve(1 << 20); }
    void Add(int64_t d) { ns.push_back(static_cast<uint32_t>(std::clamp<int64_t>(d, 0, UINT32_MAX))); }
    void Report(benchmark::State& state, const std::string& prefix = "") {
        if (ns.empty()) return;
        std::sort(ns.begin(), ns.end());
        auto at = [&](double q) { return static_cast<double>(ns[static_cast<std::size_t>(q * (ns.size() - 1))]); };
        state.counters[prefix + "p50_ns"] = benchmark::Counter(at(0.50), benchmark::Counter::kAvgThreads);
        state.counters[prefix + "p99_ns"] = benchmark::Counter(at(0.99), benchmark::Counter::kAvgThreads);
    }
};

// ---------------------------------------------------------------------------------------------
// Plain loopback sockets for the baselines.
int Listen(uint16_t* port) {
    int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof a;
    if (fd < 0 || ::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 || ::listen(fd, 4) != 0 ||
        ::getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len) != 0) {
        std::perror("listen");
        std::exit(1);
    }
    *port = ntohs(a.sin_port);
    return fd;
}

int Connect(uint16_t port) {
    int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    a.sin_port = htons(port);
    if (fd < 0 || ::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
        std::perror("connect");
        std::exit(1);
    }
    int one = 1;
    ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
    return fd;
}

// A connected pair: first the client end, second the accepted end.
std::pair<int, int> LoopbackPair() {
    uint16_t port = 0;
    const int lfd = Listen(&port);
    const int c = Connect(port);
    const int s = ::accept(lfd, nullptr, nullptr);
    ::close(lfd);
    int one = 1;
    ::setsockopt(s, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
    return {c, s};
}

bool SendAll(int fd, const uint8_t* p, std::size_t n) {
    while (n > 0) {
        const ssize_t k = ::send(fd, p, n, MSG_NOSIGNAL);
        if (k <= 0) return false;
        p += k;
        n -= static_cast<std::size_t>(k);
    }
    return true;
}

bool RecvAll(int fd, uint8_t* p, std::size_t n) {
    while (n > 0) {
        const ssize_t k = ::recv(fd, p, n, 0);
        if (k <= 0) return false;
        p += k;
        n -= static_cast<std::size_t>(k);
    }
    return true;
}

// Reads whatever arrives until the peer closes, counting bytes.
class Drainer {
public:
    std::atomic<uint64_t> bytes{0};  // first: the thread counts into it from its start
    std::atomic<pid_t> tid{0};

    explicit Drainer(int fd) : fd_(fd), thread_([this] {
        tid.store(static_cast<pid_t>(::syscall(SYS_gettid)), std::memory_order_release);
        std::vector<uint8_t> buf(1 << 16);
        for (;;) {
            const ssize_t k = ::recv(fd_, buf.data(), buf.size(), 0);
            if (k <= 0) break;
            bytes.fetch_add(static_cast<uint64_t>(k), std::memory_order_release);
        }
    }) {}
    ~Drainer() {
        ::shutdown(fd_, SHUT_RDWR);
        thread_.join();
        ::close(fd_);
    }

private:
    int fd_;
    std::thread thread_;
};

// ---------------------------------------------------------------------------------------------
// The library side: the API object logged in with kSessions spot accounts at the simulated
// gateway, which answers each insert at once with an order push when asked to.
class Spi : public OXA::API::TraderSpi {
public:
    void OnOrderEvent(OXAOrderInfo* info, OXAErrorInfo*, uint64_t) override {
        // the clock read only where the time of the callback is wanted: it would cost the
        // throughput runs a fifth of their time
        if (stamp.load(std::memory_order_relaxed)) last_ns.store(NowNs(), std::memory_order_relaxed);
        last_id.store(info->order_oxa_id, std::memory_order_release);
        events.fetch_add(1, std::memory_order_release);
    }
    // Its own cache line: the bench thread polls it, and sharing the line with the object's
    // vtable pointer would make every callback of the io thread miss on it.
    alignas(64) std::atomic<uint64_t> events{0};
    alignas(64) std::atomic<bool> stamp{false};
    std::atomic<int64_t> last_ns{0};
    std::atomic<uint64_t> last_id{0};
};

struct Env {
    oxa_sim::GatewaySim sim;
    OXA::API::TraderImpl* api = nullptr;
    Spi spi;
    uint64_t sessions[kSessions] = {};
    uint64_t accounts[kSessions] = {};
    std::atomic<bool> answer_inserts{false};
    std::atomic<int64_t> insert_seen_ns{0};  // when the sim's handler got the last insert
    std::atomic<uint64_t> last_insert_id{0};  // order id of the last insert the sim read
    // The push numbers the library sees on the first session's connection; only ever grows.
    std::atomic<uint32_t> seq{0};
    std::vector<uint8_t> insert_frame;  // the library's own 0x111 frame, for the baselines
    uint64_t library_conn = 0;          // the sim's id of the library's connection
    // A margin account on the same gateway, answered at once with one order report per insert.
    std::unique_ptr<oxa_sim::SimMargin> margin;
    uint64_t margin_session = 0;
    std::atomic<uint32_t> margin_seq{0};

    bool Start() {
        if (!sim.start(0)) return false;
        sim.set_log_limit(64);
        sim.on(kMsgInsert, [this](const oxa_sim::Exchange& ex) {
            PinPeerThread();
            const int64_t now = NowNs();
            const uint64_t id = ex.request.body.size() >= kInsertOrderIdAt + 8
                                    ? Get64(ex.request.body.data() + kInsertOrderIdAt)
                                    : 0;
            last_insert_id.store(id, std::memory_order_release);
            if (!answer_inserts.load(std::memory_order_acquire)) return;
            insert_seen_ns.store(now, std::memory_order_relaxed);
            ex.conn->push(kMsgOrderPush, seq.fetch_add(1) + 1, OrderRecord(id));
        });
        api = oxa_test::TestApi(9, OXA_LOG_LEVEL_ERROR);
        OXA::API::TraderImpl::Timeouts t;
        t.gateway_login = 2000ms;
        t.logout = 1000ms;
        api->SetTimeouts(t);
        if (g_io_cpu >= 0) api->SetCpuAffinity(g_io_cpu, -1);
        api->RegisterSpi(&spi);
        for (int i = 0; i < kSessions; ++i) {
            accounts[i] = 880001 + i;
            sessions[i] = api->Login("127.0.0.1", sim.port(), std::to_string(accounts[i]).c_str(), "pw", 1);
            if (sessions[i] == 0) {
                std::fprintf(stderr, "login %d failed: %d %s\n", i, api->GetApiLastError()->error_id,
                             api->GetApiLastError()->error_msg);
                return false;
            }
        }
        margin = std::make_unique<oxa_sim::SimMargin>(sim);
        margin->add_account(kMarginAccount);
        oxa_sim::MarginInitAnswer init;
        init.node_id = 2;  // its own node: a node's sessions belong to one back-end
        margin->set_init_answer(init);
        sim.on(kMsgMarginInsert, [this](const oxa_sim::Exchange& ex) {
            PinPeerThread();
            const int64_t now = NowNs();
            const uint64_t id = ex.request.body.size() >= kMarginInsertOrderIdAt + 8
                                    ? Get64(ex.request.body.data() + kMarginInsertOrderIdAt)
                                    : 0;
            last_insert_id.store(id, std::memory_order_release);
            if (!answer_inserts.load(std::memory_order_acquire)) return;
            insert_seen_ns.store(now, std::memory_order_relaxed);
            ex.conn->push(kMsgMarginOrderPush, margin_seq.fetch_add(1) + 1, MarginReport(id));
        });
        margin_session = api->Login("127.0.0.1", sim.port(), std::to_string(kMarginAccount).c_str(), "pw", 1);
        if (margin_session == 0) {
            std::fprintf(stderr, "margin login failed: %d %s\n", api->GetApiLastError()->error_id,
                         api->GetApiLastError()->error_msg);
            return false;
        }
        // keep the library's own frame bytes for the raw baselines
        OrderInsertInfo o = Order();
        const std::size_t before = sim.count(kMsgInsert);
        if (api->InsertOrder(&o, sessions[0]) == 0) return false;
        auto f = sim.wait_for_frame(kMsgInsert, 2000ms, before);
        if (!f || f->body.size() != kInsertBody) return false;
        library_conn = f->conn_id;
        insert_frame = oxa_sim::encode_frame(oxa_sim::kRequest, f->msg_id, f->request_id, f->body, f->async_flag);
        return insert_frame.size() == kInsertFrame;
    }

    static OrderInsertInfo Order() {
        OrderInsertInfo o{};
        std::strncpy(o.ticker, "600000", sizeof o.ticker - 1);
        o.market = 2;
        o.price = 10.5;
        o.quantity = 100;
        o.price_type = 1;
        o.side = 1;
        o.business_type = 0;
        return o;
    }
};

Env* g_env = nullptr;

// The caller's-cost runs leave inserts queued towards the sim; they must be read (and not
// answered) before a run that times answers, or those late answers would be taken for its own.
bool DrainSim() {
    g_env->answer_inserts.store(false);
    const OrderInsertInfo o = Env::Order();
    const uint64_t marker = g_env->api->InsertOrder(&o, g_env->sessions[0]);
    if (marker == 0) return false;
    const auto deadline = Clock::now() + 60s;
    while (g_env->last_insert_id.load(std::memory_order_acquire) != marker) {
        if (Clock::now() > deadline) return false;
        std::this_thread::sleep_for(1ms);
    }
    return true;
}

// Waits for the order event of one order id; false after a second.
bool WaitOrder(uint64_t id) {
    const auto deadline = Clock::now() + 1s;
    while (g_env->spi.last_id.load(std::memory_order_acquire) != id) {
        if (Clock::now() > deadline) return false;
    }
    return true;
}

// Waits until the callback count reaches target; false after five seconds.
// Looks at the count about once a microsecond: a tighter poll would pull the counter's cache
// line away from the io thread at every event, a cost the raw baseline (one count per read)
// does not pay.
// Polls the callback's counter: the library's run and the lean reference wait the same way, so
// each callback pays the same for the line the waiting thread reads.
bool WaitEvents(const Spi& spi, uint64_t target) {
    const auto deadline = Clock::now() + 5s;
    while (spi.events.load(std::memory_order_acquire) < target) {
        if (Clock::now() > deadline) return false;
        for (int i = 0; i < 32; ++i) {
#if defined(__x86_64__) || defined(__i386__)
            __builtin_ia32_pause();
#endif
        }
    }
    return true;
}

// ---------------------------------------------------------------------------------------------
// Caller's cost.
int g_raw_client = -1;
Drainer* g_raw_drain = nullptr;

void BM_RawSend(benchmark::State& state) {
    if (state.thread_index() == 0) {
        if (!DrainSim()) std::fprintf(stderr, "sim did not catch up\n");
        auto [c, s] = LoopbackPair();
        g_raw_client = c;
        g_raw_drain = new Drainer(s);
    }
    Samples samples;
    const uint8_t* frame = g_env->insert_frame.data();
    const int64_t cpu0 = oxa_bench::ThreadCpuNs();
    // the loop starts on a barrier of all threads, past thread 0's set-up
    for (auto _ : state) {
        const int64_t t0 = NowNs();
        const ssize_t n = ::send(g_raw_client, frame, kInsertFrame, MSG_NOSIGNAL);
        samples.Add(NowNs() - t0);
        benchmark::DoNotOptimize(n);
    }
    // the writers' CPU per frame: all of the sending is theirs
    state.counters["cpu_ns"] =
        benchmark::Counter(static_cast<double>(oxa_bench::ThreadCpuNs() - cpu0), benchmark::Counter::kAvgIterations);
    samples.Report(state);
    // every thread has left its loop here (the run ends on a barrier)
    if (state.thread_index() == 0) {
        ::shutdown(g_raw_client, SHUT_RDWR);
        delete g_raw_drain;
        g_raw_drain = nullptr;
        ::close(g_raw_client);
    }
}

void BM_InsertOrder(benchmark::State& state) {
    if (state.thread_index() == 0 && !DrainSim()) std::fprintf(stderr, "sim did not catch up\n");
    const uint64_t session = g_env->sessions[state.thread_index() % kSessions];
    const OrderInsertInfo o = Env::Order();
    Samples samples;
    uint64_t refused = 0;
    oxa_bench::TasksCpu io;
    if (state.thread_index() == 0) {
        io = IoThreadsCpu();
        io.Start();
    }
    const int64_t cpu0 = oxa_bench::ThreadCpuNs();
    for (auto _ : state) {
        const int64_t t0 = NowNs();
        const uint64_t id = g_env->api->InsertOrder(&o, session);
        samples.Add(NowNs() - t0);
        refused += id == 0;
    }
    // The CPU per order of the callers and of the io threads, which write what the callers
    // queued in a burst with gathered sends: the fair counterpart of the raw writers' CPU.
    const int64_t own = oxa_bench::ThreadCpuNs() - cpu0;
    const int64_t io_ns = state.thread_index() == 0 ? io.Stop() : 0;
    state.counters["caller_cpu_ns"] = benchmark::Counter(static_cast<double>(own), benchmark::Counter::kAvgIterations);
    state.counters["io_cpu_ns"] = benchmark::Counter(static_cast<double>(io_ns), benchmark::Counter::kAvgIterations);
    state.counters["cpu_ns"] =
        benchmark::Counter(static_cast<double>(own + io_ns), benchmark::Counter::kAvgIterations);
    samples.Report(state);
    state.counters["refused"] = benchmark::Counter(static_cast<double>(refused), benchmark::Counter::kAvgThreads);
}

// ---------------------------------------------------------------------------------------------
// Round trip.
// InsertOrder to the OnOrderEvent of its first report, on one session of the library.
void RoundTrip(benchmark::State& state, uint64_t session) {
    if (!DrainSim()) {
        state.SkipWithError("sim did not catch up");
        return;
    }
    g_env->answer_inserts.store(true);
    g_env->spi.stamp.store(true);
    const OrderInsertInfo o = Env::Order();
    Samples samples, calls, out, back;
    ScopedPin pin;
    for (auto _ : state) {
        const int64_t t0 = NowNs();
        const uint64_t id = g_env->api->InsertOrder(&o, session);
        calls.Add(NowNs() - t0);
        if (id == 0 || !WaitOrder(id)) {
            state.SkipWithError("no order event");
            break;
        }
        const int64_t done = g_env->spi.last_ns.load(std::memory_order_relaxed);
        const int64_t seen = g_env->insert_seen_ns.load(std::memory_order_relaxed);
        samples.Add(done - t0);
        out.Add(seen - t0);
        back.Add(done - seen);
    }
    g_env->answer_inserts.store(false);
    g_env->spi.stamp.store(false);
    samples.Report(state);
    // the two legs, split where the sim's handler took the insert
    out.Report(state, "out_");
    back.Report(state, "back_");
    // the call alone when the io thread was idle (it has to be woken), as for a lone order
    calls.Report(state, "call_");
}

void BM_OrderRoundTrip(benchmark::State& state) { RoundTrip(state, g_env->sessions[0]); }

// The margin order's round trip through the same gateway and the same io thread: the margin
// back-end packs the application's record, the report comes back through the margin driver.
void BM_MarginOrderRoundTrip(benchmark::State& state) { RoundTrip(state, g_env->margin_session); }

// Receives n bytes either blocking or by polling (as the library's bench thread waits).
bool Receive(int fd, uint8_t* p, std::size_t n, bool spin) {
    while (n > 0) {
        const ssize_t k = ::recv(fd, p, n, spin ? MSG_DONTWAIT : 0);
        if (k < 0 && spin && (errno == EAGAIN || errno == EWOULDBLOCK)) continue;
        if (k <= 0) return false;
        p += k;
        n -= static_cast<std::size_t>(k);
    }
    return true;
}

// The same exchange through the same simulated gateway, from a bare socket: the library's insert
// frame out, the sim's handler answers with the 194-byte push, read back whole.
void BM_SimPingPong(benchmark::State& state) {
    const bool spin = state.range(0) != 0;
    if (!DrainSim()) {
        state.SkipWithError("sim did not catch up");
        return;
    }
    g_env->answer_inserts.store(true);
    const int fd = Connect(g_env->sim.port());
    std::vector<uint8_t> in(kPushFrame);
    Samples samples, sends, out, back;
    ScopedPin pin;  // the echo thread started unpinned
    for (auto _ : state) {
        const int64_t t0 = NowNs();
        const bool sent = SendAll(fd, g_env->insert_frame.data(), kInsertFrame);
        sends.Add(NowNs() - t0);
        if (!sent || !Receive(fd, in.data(), kPushFrame, spin)) {
            state.SkipWithError("sim ping-pong failed");
            break;
        }
        const int64_t done = NowNs();
        const int64_t seen = g_env->insert_seen_ns.load(std::memory_order_relaxed);
        samples.Add(done - t0);
        out.Add(seen - t0);
        back.Add(done - seen);
    }
    g_env->answer_inserts.store(false);
    ::close(fd);
    samples.Report(state);
    sends.Report(state, "send_");
    out.Report(state, "out_");
    back.Report(state, "back_");
}

// The floor: a thread that reads 99 bytes and writes back a prepared 194-byte push. It notes
// when its read returned, which splits the exchange into the way out (send -> the peer has
// read the frame) and the way back (the peer writes -> the client has read the push), the raw
// counterparts of the library's two legs.
void BM_RawPingPong(benchmark::State& state) {
    if (!DrainSim()) {
        state.SkipWithError("sim did not catch up");
        return;
    }
    const bool spin = state.range(0) != 0;
    auto [c, s] = LoopbackPair();
    const std::vector<uint8_t> reply =
        oxa_sim::encode_frame(oxa_sim::kPush, kMsgOrderPush, 1, OrderRecord(1), 0);
    std::atomic<int64_t> seen_ns{0};
    std::thread echo([s = s, &reply, &seen_ns] {
        PinPeerThread();  // the core the gateway's reader has
        uint8_t req[kInsertFrame];
        while (RecvAll(s, req, sizeof req)) {
            seen_ns.store(NowNs(), std::memory_order_relaxed);
            if (!SendAll(s, reply.data(), reply.size())) break;
        }
    });
    std::vector<uint8_t> in(kPushFrame);
    Samples samples, sends, out, back;
    ScopedPin pin;  // the echo thread started unpinned
    for (auto _ : state) {
        const int64_t t0 = NowNs();
        const bool sent = SendAll(c, g_env->insert_frame.data(), kInsertFrame);
        sends.Add(NowNs() - t0);
        if (!sent || !Receive(c, in.data(), kPushFrame, spin)) {
            state.SkipWithError("raw ping-pong failed");
            break;
        }
        const int64_t done = NowNs();
        // the reply is written after the stamp, and read after the write: the stamp is there
        const int64_t seen = seen_ns.load(std::memory_order_relaxed);
        samples.Add(done - t0);
        out.Add(seen - t0);
        back.Add(done - seen);
    }
    ::shutdown(c, SHUT_RDWR);
    ::shutdown(s, SHUT_RDWR);
    echo.join();
    ::close(c);
    ::close(s);
    samples.Report(state);
    // one send() that wakes a blocked reader: the raw counterpart of a lone InsertOrder
    sends.Report(state, "send_");
    out.Report(state, "out_");
    back.Report(state, "back_");
}

// While a split ping-pong's reader polls on the io thread's core, the library's io thread (which
// polls that core at the top priority while a link is up) waits on the cores no benchmark thread
// has, as an ordinary thread; it goes back to its core and priority at the end.
class IoThreadAside {
public:
    IoThreadAside() {
        if (g_io_cpu < 0) return;
        cpu_set_t rest;
        CPU_ZERO(&rest);
        const int n = static_cast<int>(std::thread::hardware_concurrency());
        for (int c = 0; c < n; ++c)
            if (c != g_io_cpu && c != g_app_cpu && c != g_sim_cpu) CPU_SET(c, &rest);
        if (CPU_COUNT(&rest) == 0) return;
        tids_ = oxa_bench::TasksNamed("tcp_cli_async");
        const sched_param plain{};
        for (pid_t t : tids_) {
            sched_setscheduler(t, SCHED_OTHER, &plain);
            sched_setaffinity(t, sizeof rest, &rest);
        }
    }
    ~IoThreadAside() {
        cpu_set_t one;
        CPU_ZERO(&one);
        CPU_SET(g_io_cpu, &one);
        sched_param top{};
        top.sched_priority = sched_get_priority_max(SCHED_FIFO);
        for (pid_t t : tids_) {
            sched_setaffinity(t, sizeof one, &one);
            sched_setscheduler(t, SCHED_FIFO, &top);
        }
    }
    IoThreadAside(const IoThreadAside&) = delete;
    IoThreadAside& operator=(const IoThreadAside&) = delete;

private:
    std::vector<pid_t> tids_;
};

// The raw counterpart of the library's pinned split: the bench thread writes the insert on fd
// and waits, as the library's caller does, and a reader thread on the io thread's core polls
// the socket and notes when the push is in, as the io thread does before the callback. The
// peer's reply therefore crosses from the peer's core to the io core in both, and the way out
// leaves from the bench thread's core in both. ask_first: the reader asks poll() for readiness
// and then reads, as the library finds its frames without taking the socket's lock (a recv
// that holds it makes the writer's send wait for it); else it polls with recv(MSG_DONTWAIT).
// seen_ns: when the peer took the insert. False when an answer did not come within a second.
bool SplitExchange(benchmark::State& state, int fd, bool ask_first, const std::atomic<int64_t>& seen_ns) {
    IoThreadAside aside;
    struct alignas(64) Done {
        std::atomic<uint64_t> count{0};
        std::atomic<int64_t> ns{0};
    } done;
    std::atomic<bool> stop{false};
    std::thread reader([fd, ask_first, &done, &stop] {
        if (g_io_cpu >= 0) PinTo(g_io_cpu);
        uint8_t in[kPushFrame];
        std::size_t have = 0;
        while (!stop.load(std::memory_order_relaxed)) {
            if (ask_first) {
                pollfd p{fd, POLLIN, 0};
                if (::poll(&p, 1, 0) <= 0) continue;
            }
            const ssize_t k = ::recv(fd, in + have, kPushFrame - have, MSG_DONTWAIT);
            if (k < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) continue;
            if (k <= 0) break;
            have += static_cast<std::size_t>(k);
            if (have < kPushFrame) continue;
            have = 0;
            done.ns.store(NowNs(), std::memory_order_relaxed);
            done.count.fetch_add(1, std::memory_order_release);
        }
    });
    Samples samples, sends, out, back;
    bool ok = true;
    {
        ScopedPin pin;
        uint64_t expect = 0;
        for (auto _ : state) {
            const int64_t t0 = NowNs();
            const bool sent = SendAll(fd, g_env->insert_frame.data(), kInsertFrame);
            sends.Add(NowNs() - t0);
            ++expect;
            const auto deadline = Clock::now() + 1s;
            while (sent && done.count.load(std::memory_order_acquire) != expect && Clock::now() < deadline) {
            }
            if (!sent || done.count.load(std::memory_order_acquire) != expect) {
                ok = false;
                break;
            }
            const int64_t seen = seen_ns.load(std::memory_order_relaxed);
            const int64_t in = done.ns.load(std::memory_order_relaxed);
            samples.Add(in - t0);
            out.Add(seen - t0);
            back.Add(in - seen);
        }
    }
    stop.store(true);
    reader.join();
    if (!ok) return false;
    samples.Report(state);
    sends.Report(state, "send_");
    out.Report(state, "out_");
    back.Report(state, "back_");
    return true;
}

// The split exchange with the raw echo thread. Argument 0: the reader polls with recv; 1: it
// asks poll() first.
void BM_RawSplitPingPong(benchmark::State& state) {
    if (!DrainSim()) {
        state.SkipWithError("sim did not catch up");
        return;
    }
    auto [c, s] = LoopbackPair();
    const std::vector<uint8_t> reply =
        oxa_sim::encode_frame(oxa_sim::kPush, kMsgOrderPush, 1, OrderRecord(1), 0);
    std::atomic<int64_t> seen_ns{0};
    std::thread echo([s = s, &reply, &seen_ns] {
        PinPeerThread();
        uint8_t req[kInsertFrame];
        while (RecvAll(s, req, sizeof req)) {
            seen_ns.store(NowNs(), std::memory_order_relaxed);
            if (!SendAll(s, reply.data(), reply.size())) break;
        }
    });
    const bool ok = SplitExchange(state, c, state.range(0) != 0, seen_ns);
    ::shutdown(c, SHUT_RDWR);
    ::shutdown(s, SHUT_RDWR);
    echo.join();
    ::close(c);
    ::close(s);
    if (!ok) state.SkipWithError("split ping-pong failed");
}

// The split exchange through the same simulated gateway as the library's order (its handler
// encodes and writes the push), the reader asking poll() first: the library's own path, less
// the library.
void BM_SimSplitPingPong(benchmark::State& state) {
    if (!DrainSim()) {
        state.SkipWithError("sim did not catch up");
        return;
    }
    g_env->answer_inserts.store(true);
    const int fd = Connect(g_env->sim.port());
    const bool ok = SplitExchange(state, fd, true, g_env->insert_seen_ns);
    g_env->answer_inserts.store(false);
    ::shutdown(fd, SHUT_RDWR);
    ::close(fd);
    if (!ok) state.SkipWithError("split ping-pong via the gateway failed");
}

// ---------------------------------------------------------------------------------------------
// Push throughput: batches of order pushes written straight onto the socket of the first session.
std::vector<uint8_t> PushBatch(uint32_t first_seq, uint64_t order_id) {
    std::vector<uint8_t> out;
    out.reserve(kPushBatch * kPushFrame);
    const std::vector<uint8_t> record = OrderRecord(order_id);
    for (std::size_t i = 0; i < kPushBatch; ++i) {
        const auto f = oxa_sim::encode_frame(oxa_sim::kPush, kMsgOrderPush, first_seq + i, record, 0);
        out.insert(out.end(), f.begin(), f.end());
    }
    return out;
}

void BM_PushDelivery(benchmark::State& state) {
    if (!DrainSim()) {
        state.SkipWithError("sim did not catch up");
        return;
    }
    auto conn = g_env->sim.connection(g_env->library_conn);
    if (!conn || !conn->is_open()) {
        state.SkipWithError("no connection of the library");
        return;
    }
    const uint64_t order_id = g_env->sessions[0] << 40 | 1;
    oxa_bench::TasksCpu io = IoThreadsCpu();
    io.Start();
    for (auto _ : state) {
        state.PauseTiming();
        const uint32_t first = g_env->seq.fetch_add(kPushBatch) + 1;
        const std::vector<uint8_t> batch = PushBatch(first, order_id);
        const uint64_t target = g_env->spi.events.load(std::memory_order_acquire) + kPushBatch;
        state.ResumeTiming();
        if (!conn->send_raw(batch) || !WaitEvents(g_env->spi, target)) {
            state.SkipWithError("pushes not delivered");
            break;
        }
    }
    // the io thread's CPU per push: read, frame split, check, conversion and callback
    state.counters["cpu_ns"] = benchmark::Counter(static_cast<double>(io.Stop()) / kPushBatch,
                                                  benchmark::Counter::kAvgIterations);
    state.SetItemsProcessed(static_cast<int64_t>(state.iterations() * kPushBatch));
}

void BM_RawReadStream(benchmark::State& state) {
    if (!DrainSim()) {
        state.SkipWithError("sim did not catch up");
        return;
    }
    auto [c, s] = LoopbackPair();
    auto drain = std::make_unique<Drainer>(s);
    const std::vector<uint8_t> batch = PushBatch(1, 1);
    while (drain->tid.load(std::memory_order_acquire) == 0) std::this_thread::yield();
    oxa_bench::TasksCpu reader({drain->tid.load()});
    reader.Start();
    for (auto _ : state) {
        const uint64_t target = drain->bytes.load(std::memory_order_acquire) + batch.size();
        if (!SendAll(c, batch.data(), batch.size())) {
            state.SkipWithError("send failed");
            break;
        }
        const auto deadline = Clock::now() + 1s;
        while (drain->bytes.load(std::memory_order_acquire) < target && Clock::now() < deadline) {
        }
    }
    // the reading thread's CPU per push
    state.counters["cpu_ns"] = benchmark::Counter(static_cast<double>(reader.Stop()) / kPushBatch,
                                                  benchmark::Counter::kAvgIterations);
    state.SetItemsProcessed(static_cast<int64_t>(state.iterations() * kPushBatch));
    ::shutdown(c, SHUT_RDWR);
    drain.reset();
    ::close(c);
}

// The lean reference of a push: the same byte stream read on one thread that does only what a
// push needs: the read, the library's own frame split and header check (CRC included), the
// library's conversion of the record and one virtual call into a TraderSpi. Its CPU per push is
// what the library's io thread is set against.
class LeanPushReader {
public:
    std::atomic<pid_t> tid{0};

    LeanPushReader(int fd, OXA::API::TraderSpi* spi)
        : fd_(fd),
          area_(tcp_framework::client::RECEIVE_BUFFER_SIZE),
          spi_(spi),
          thread_([this] { Run(); }) {}
    ~LeanPushReader() {
        ::shutdown(fd_, SHUT_RDWR);
        thread_.join();
        ::close(fd_);
    }
    uint64_t bad = 0;  // frames the check refused or that were not order pushes; read after the join

private:
    void Run() {
        tid.store(static_cast<pid_t>(::syscall(SYS_gettid)), std::memory_order_release);
        std::vector<uint8_t> chunk(1 << 16);
        tcp_framework::client::FrameReader reader(area_.data(), area_.size());
        for (;;) {
            const ssize_t k = ::recv(fd_, chunk.data(), chunk.size(), 0);
            if (k <= 0) break;
            const uint8_t* data = chunk.data();
            std::size_t left = static_cast<std::size_t>(k);
            while (left > 0) {
                const auto r = reader.take(data, left);
                if (r == tcp_framework::client::FrameReader::Result::NEED_MORE) break;
                if (r != tcp_framework::client::FrameReader::Result::FRAME ||
                    reader.header().message_id != kMsgOrderPush) {
                    ++bad;
                    if (reader.failed()) reader.reset();
                    continue;
                }
                OXAOrderInfo info;
                OXAErrorInfo error{};
                if (!OXA::API::SPOT::ConvertOrderMessage(reader.body(), reader.body_length(),
                                                         OXA::API::SPOT::RecordSource::Push, 0, "OnOrderEvent",
                                                         info)) {
                    ++bad;
                    continue;
                }
                spi_->OnOrderEvent(&info, &error, 0);
            }
        }
    }

    int fd_;
    std::vector<uint8_t> area_;
    OXA::API::TraderSpi* spi_;
    std::thread thread_;
};

void BM_PushLeanReference(benchmark::State& state) {
    if (!DrainSim()) {
        state.SkipWithError("sim did not catch up");
        return;
    }
    auto [c, s] = LoopbackPair();
    Spi spi;  // its own: the library's pushes count into g_env->spi
    auto lean = std::make_unique<LeanPushReader>(s, &spi);
    const std::vector<uint8_t> batch = PushBatch(1, g_env->sessions[0] << 40 | 1);
    while (lean->tid.load(std::memory_order_acquire) == 0) std::this_thread::yield();
    oxa_bench::TasksCpu reader({lean->tid.load()});
    reader.Start();
    for (auto _ : state) {
        const uint64_t target = spi.events.load(std::memory_order_acquire) + kPushBatch;
        if (!SendAll(c, batch.data(), batch.size())) {
            state.SkipWithError("send failed");
            break;
        }
        if (!WaitEvents(spi, target)) {
            state.SkipWithError("pushes not read");
            break;
        }
    }
    // the reading thread's CPU per push: read, frame split, check, conversion and call
    state.counters["cpu_ns"] = benchmark::Counter(static_cast<double>(reader.Stop()) / kPushBatch,
                                                  benchmark::Counter::kAvgIterations);
    state.SetItemsProcessed(static_cast<int64_t>(state.iterations() * kPushBatch));
    ::shutdown(c, SHUT_RDWR);
    lean.reset();
    ::close(c);
    if (spi.events.load() != static_cast<uint64_t>(state.iterations()) * kPushBatch)
        state.SkipWithError("lean reader dropped pushes");
}

// Goal 1's ratio paired batch by batch: a batch through the library, then the same pushes
// through the lean reference, each reading thread's CPU taken from its own clock right around
// its batch. Other tenants' load moves both of a pair alike, so the median of the pairs' ratios
// moves far less than the ratio of two medians taken seconds apart.
void BM_PushPaired(benchmark::State& state) {
    if (!DrainSim()) {
        state.SkipWithError("sim did not catch up");
        return;
    }
    auto conn = g_env->sim.connection(g_env->library_conn);
    const std::vector<pid_t> io = oxa_bench::TasksNamed("tcp_cli_async");
    if (!conn || !conn->is_open() || io.empty()) {
        state.SkipWithError("no connection of the library");
        return;
    }
    auto [c, s] = LoopbackPair();
    Spi spi;
    auto lean = std::make_unique<LeanPushReader>(s, &spi);
    while (lean->tid.load(std::memory_order_acquire) == 0) std::this_thread::yield();
    const pid_t lean_tid = lean->tid.load();
    const uint64_t order_id = g_env->sessions[0] << 40 | 1;
    const std::vector<uint8_t> lean_batch = PushBatch(1, order_id);
    auto io_clock = [&io] {
        int64_t sum = 0;
        for (pid_t t : io) sum += std::max<int64_t>(oxa_bench::TaskClockNs(t), 0);
        return sum;
    };
    std::vector<double> lib_ns, lean_ns, ratios;
    for (auto _ : state) {
        state.PauseTiming();
        const uint32_t first = g_env->seq.fetch_add(kPushBatch) + 1;
        const std::vector<uint8_t> batch = PushBatch(first, order_id);
        state.ResumeTiming();
        const uint64_t target = g_env->spi.events.load(std::memory_order_acquire) + kPushBatch;
        const int64_t io0 = io_clock();
        if (!conn->send_raw(batch) || !WaitEvents(g_env->spi, target)) {
            state.SkipWithError("pushes not delivered");
            break;
        }
        const int64_t io1 = io_clock();
        const uint64_t lean_target = spi.events.load(std::memory_order_acquire) + kPushBatch;
        const int64_t lean0 = oxa_bench::TaskClockNs(lean_tid);
        if (!SendAll(c, lean_batch.data(), lean_batch.size()) || !WaitEvents(spi, lean_target)) {
            state.SkipWithError("pushes not read");
            break;
        }
        const int64_t lean1 = oxa_bench::TaskClockNs(lean_tid);
        const double a = static_cast<double>(io1 - io0) / kPushBatch;
        const double b = static_cast<double>(lean1 - lean0) / kPushBatch;
        lib_ns.push_back(a);
        lean_ns.push_back(b);
        if (b > 0) ratios.push_back(a / b);
    }
    auto median = [](std::vector<double>& v) {
        if (v.empty()) return 0.0;
        std::nth_element(v.begin(), v.begin() + static_cast<std::ptrdiff_t>(v.size() / 2), v.end());
        return v[v.size() / 2];
    };
    state.counters["cpu_ns"] = median(lib_ns);
    state.counters["lean_cpu_ns"] = median(lean_ns);
    state.counters["cpu_ratio"] = median(ratios);
    ::shutdown(c, SHUT_RDWR);
    lean.reset();
    ::close(c);
}

// Where the push time goes: the same pushes handed to the facade's inbound routing on this
// thread, without the socket and the io loop (filter, conversion and callback only).
void BM_PushHandlingOnly(benchmark::State& state) {
    if (!DrainSim()) {
        state.SkipWithError("sim did not catch up");
        return;
    }
    OXA::API::TraderContext context(g_env->api);
    context.node_ids[0].store(static_cast<int32_t>(g_env->sessions[0] >> 16));
    const std::vector<uint8_t> record = OrderRecord(g_env->sessions[0] << 40 | 1);
    const uint64_t first = g_env->spi.events.load();
    for (auto _ : state) {
        const int seq = static_cast<int>(g_env->seq.fetch_add(1) + 1);
        g_env->api->OnRecv(seq, kMsgOrderPush, reinterpret_cast<const char*>(record.data()),
                           static_cast<int>(record.size()), 0, 0, 0, 0, &context);
    }
    if (g_env->spi.events.load() - first != static_cast<uint64_t>(state.iterations())) state.SkipWithError("pushes dropped");
    state.SetItemsProcessed(static_cast<int64_t>(state.iterations()));
}

// The least a push's handling must do, on this thread as BM_PushHandlingOnly: the sequence
// check, the library's own conversion of the record, one virtual call into the application.
void BM_PushHandlingFloor(benchmark::State& state) {
    const std::vector<uint8_t> record = OrderRecord(g_env->sessions[0] << 40 | 1);
    OXA::API::TraderSpi* spi = &g_env->spi;
    benchmark::DoNotOptimize(spi);
    const uint64_t first = g_env->spi.events.load();
    uint32_t expected = 1;
    uint64_t seq_errors = 0;
    for (auto _ : state) {
        const uint32_t seq = expected;  // what the wire would carry
        benchmark::DoNotOptimize(seq);
        seq_errors += seq != expected;
        expected = seq + 1;
        OXAOrderInfo info;
        OXAErrorInfo error{};
        OXA::API::SPOT::ConvertOrderMessage(record.data(), record.size(), OXA::API::SPOT::RecordSource::Push, 0,
                                            "OnOrderPush", info);
        spi->OnOrderEvent(&info, &error, 0);
    }
    if (seq_errors != 0 || g_env->spi.events.load() - first != static_cast<uint64_t>(state.iterations()))
        state.SkipWithError("pushes dropped");
    state.SetItemsProcessed(static_cast<int64_t>(state.iterations()));
}

// Many application threads on one session against one thread: the aggregate rate and each
// caller's own CPU per order (its thread's clock), which a loaded machine moves far less.
void BM_InsertOrderOneSession(benchmark::State& state) {
    if (state.thread_index() == 0 && !DrainSim()) std::fprintf(stderr, "sim did not catch up\n");
    const uint64_t session = g_env->sessions[0];
    const OrderInsertInfo o = Env::Order();
    uint64_t refused = 0;
    const int64_t cpu0 = oxa_bench::ThreadCpuNs();
    for (auto _ : state) refused += g_env->api->InsertOrder(&o, session) == 0;
    state.counters["cpu_ns"] =
        benchmark::Counter(static_cast<double>(oxa_bench::ThreadCpuNs() - cpu0), benchmark::Counter::kAvgIterations);
    state.counters["refused"] = benchmark::Counter(static_cast<double>(refused), benchmark::Counter::kAvgThreads);
    state.SetItemsProcessed(state.iterations());
}

BENCHMARK(BM_RawSend)->Threads(1)->Threads(4)->UseRealTime();
BENCHMARK(BM_InsertOrder)->Threads(1)->Threads(4)->UseRealTime();
BENCHMARK(BM_InsertOrderOneSession)->Threads(1)->Threads(8)->UseRealTime();
// argument 1: the client polls for the answer instead of blocking in recv()
BENCHMARK(BM_RawPingPong)->Arg(0)->Arg(1)->UseRealTime();
BENCHMARK(BM_SimPingPong)->Arg(0)->Arg(1)->UseRealTime();
BENCHMARK(BM_RawSplitPingPong)->Arg(0)->Arg(1)->UseRealTime();
BENCHMARK(BM_SimSplitPingPong)->UseRealTime();
BENCHMARK(BM_OrderRoundTrip)->UseRealTime();
BENCHMARK(BM_MarginOrderRoundTrip)->UseRealTime();
BENCHMARK(BM_RawReadStream)->UseRealTime();
BENCHMARK(BM_PushDelivery)->UseRealTime();
BENCHMARK(BM_PushLeanReference)->UseRealTime();
BENCHMARK(BM_PushPaired)->UseRealTime();
BENCHMARK(BM_PushHandlingOnly)->UseRealTime();
BENCHMARK(BM_PushHandlingFloor)->UseRealTime();

// Keeps the medians (or the single run without repetitions) for the summary.
class RatioReporter : public benchmark::ConsoleReporter {
public:
    struct Fig {
        double p50 = 0, p99 = 0, items = 0, call_p50 = 0, call_p99 = 0, send_p50 = 0, send_p99 = 0;
        double out_p50 = 0, back_p50 = 0, cpu = 0, lean_cpu = 0, cpu_ratio = 0;
    };
    void ReportRuns(const std::vector<Run>& runs) override {
        ConsoleReporter::ReportRuns(runs);
        for (const Run& run : runs) {
            const bool median = run.run_type == Run::RT_Aggregate && run.aggregate_name == "median";
            const bool single = run.run_type == Run::RT_Iteration && run.repetitions <= 1;
            if (!median && !single) continue;
            Fig f;
            auto get = [&](const char* k) {
                auto it = run.counters.find(k);
                return it == run.counters.end() ? 0.0 : static_cast<double>(it->second);
            };
            f.p50 = get("p50_ns");
            f.p99 = get("p99_ns");
            f.items = get("items_per_second");
            f.call_p50 = get("call_p50_ns");
            f.call_p99 = get("call_p99_ns");
            f.send_p50 = get("send_p50_ns");
            f.send_p99 = get("send_p99_ns");
            f.out_p50 = get("out_p50_ns");
            f.back_p50 = get("back_p50_ns");
            f.cpu = get("cpu_ns");
            f.lean_cpu = get("lean_cpu_ns");
            f.cpu_ratio = get("cpu_ratio");
            figs[run.run_name.str()] = f;
        }
    }
    const Fig* Find(const std::string& name) const {
        auto it = figs.find(name);
        return it == figs.end() ? nullptr : &it->second;
    }
    std::map<std::string, Fig> figs;
};

void Ratio(const RatioReporter& r, const std::string& lib, const std::string& base, double goal, bool lower) {
    const auto* a = r.Find(lib);
    const auto* b = r.Find(base);
    if (!a || !b) return;
    if (lower) {
        const double ratio = b->p50 > 0 ? a->p50 / b->p50 : 0;
        std::printf("  %-36s p50 %8.0f ns  p99 %8.0f ns | %-30s p50 %8.0f ns  p99 %8.0f ns | p50 ratio %.2f "
                    "(p99 ratio %.2f) goal <= %.2f: %s\n",
                    lib.c_str(), a->p50, a->p99, base.c_str(), b->p50, b->p99, ratio,
                    b->p99 > 0 ? a->p99 / b->p99 : 0, goal, ratio <= goal ? "met" : "NOT met");
    } else {
        const double ratio = b->items > 0 ? a->items / b->items : 0;
        std::printf("  %-36s %12.0f /s | %-30s %12.0f /s | ratio %.2f goal >= %.2f: %s\n", lib.c_str(), a->items,
                    base.c_str(), b->items, ratio, goal, ratio >= goal ? "met" : "NOT met");
    }
}

}  // namespace

int main(int argc, char** argv) {
    // --io_cpu=N, --app_cpu=M and --sim_cpu=K are ours; the rest is the benchmark library's
    int kept = 1;
    for (int i = 1; i < argc; ++i) {
        if (std::strncmp(argv[i], "--io_cpu=", 9) == 0) {
            g_io_cpu = std::atoi(argv[i] + 9);
        } else if (std::strncmp(argv[i], "--app_cpu=", 10) == 0) {
            g_app_cpu = std::atoi(argv[i] + 10);
        } else if (std::strncmp(argv[i], "--sim_cpu=", 10) == 0) {
            g_sim_cpu = std::atoi(argv[i] + 10);
        } else {
            argv[kept++] = argv[i];
        }
    }
    argc = kept;
    benchmark::Initialize(&argc, argv);
    static Env env;
    g_env = &env;
    if (!env.Start()) {
        std::fprintf(stderr, "set-up against the simulated gateway failed\n");
        return 1;
    }
    RatioReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);

    std::printf("\nmedians, library against its baseline of this run:\n");
    for (const char* t : {"1", "4"}) {
        const std::string s = std::string("/real_time/threads:") + t;
        Ratio(reporter, "BM_InsertOrder" + s, "BM_RawSend" + s, 1.2, true);
    }
    if (const auto *one = reporter.Find("BM_InsertOrderOneSession/real_time/threads:1"),
        *eight = reporter.Find("BM_InsertOrderOneSession/real_time/threads:8");
        one && eight && one->items > 0 && one->cpu > 0) {
        const double ratio = eight->items / one->items;
        std::printf("  one session, 8 threads against 1: %.0f /s against %.0f /s, ratio %.2f goal >= 0.90: %s; "
                    "caller CPU per order %.0f ns against %.0f ns (%.2fx)\n",
                    eight->items, one->items, ratio, ratio >= 0.9 ? "met" : "NOT met", eight->cpu, one->cpu,
                    eight->cpu / one->cpu);
    }
    // The order path against the raw blocking ping-pong of the same sizes, leg by leg.
    const auto* lib = reporter.Find("BM_OrderRoundTrip/real_time");
    const auto* raw = reporter.Find("BM_RawPingPong/0/real_time");
    auto leg = [](const char* what, double a, double b, double goal) {
        const double ratio = b > 0 ? a / b : 0;
        std::printf("  %-52s library p50 %8.0f ns | raw p50 %8.0f ns | ratio %.2f goal <= %.2f: %s\n", what, a, b,
                    ratio, goal, ratio > 0 && ratio <= goal ? "met" : "NOT met");
    };
    if (lib && raw) {
        leg("order out-leg (InsertOrder -> gateway read it)", lib->out_p50, raw->out_p50, 1.2);
        leg("order round trip (InsertOrder -> OnOrderEvent)", lib->p50, raw->p50, 1.3);
        leg("push back-leg (gateway writes -> callback entered)", lib->back_p50, raw->back_p50, 1.3);
        leg("caller's cost of a lone InsertOrder vs one send()", lib->call_p50, raw->send_p50, 1.2);
    }
    // The same legs against the polling ping-pong: its client, like the library's caller here,
    // keeps its CPU while it waits, so the peer's thread is woken on another core in both. On a
    // virtual machine that wake-up alone costs several microseconds the blocking baseline (whose
    // peer runs on the client's freed core) never pays.
    if (const auto* poll = reporter.Find("BM_RawPingPong/1/real_time"); lib && poll) {
        leg("order out-leg, against the polling ping-pong", lib->out_p50, poll->out_p50, 1.2);
        leg("order round trip, against the polling ping-pong", lib->p50, poll->p50, 1.3);
        leg("push back-leg, against the polling ping-pong", lib->back_p50, poll->back_p50, 1.3);
    }
    // the margin order path against the same raw ping-pong
    if (const auto* m = reporter.Find("BM_MarginOrderRoundTrip/real_time"); m && raw) {
        leg("margin order out-leg (InsertOrder -> gateway read it)", m->out_p50, raw->out_p50, 1.2);
        leg("margin order round trip (InsertOrder -> OnOrderEvent)", m->p50, raw->p50, 1.3);
        leg("margin report back-leg (gateway writes -> callback)", m->back_p50, raw->back_p50, 1.3);
    }
    for (const char* base : {"BM_RawPingPong/1/real_time", "BM_SimPingPong/0/real_time", "BM_SimPingPong/1/real_time"})
        Ratio(reporter, "BM_OrderRoundTrip/real_time", base, 1.3, true);
    for (const char* name : {"BM_OrderRoundTrip/real_time", "BM_RawPingPong/0/real_time", "BM_SimPingPong/0/real_time",
                             "BM_SimPingPong/1/real_time"})
        if (const auto* f = reporter.Find(name))
            std::printf("  %-36s legs p50: out %8.0f ns, back %8.0f ns\n", name, f->out_p50, f->back_p50);
    Ratio(reporter, "BM_PushDelivery/real_time", "BM_RawReadStream/real_time", 0.5, false);
    Ratio(reporter, "BM_PushHandlingOnly/real_time", "BM_PushHandlingFloor/real_time", 1 / 1.2, false);
    // CPU per item: what wake-ups and sleeps do not move
    auto cpu = [&](const char* what, const std::string& a, const std::string& b, double goal) {
        const auto* fa = reporter.Find(a);
        const auto* fb = reporter.Find(b);
        if (!fa || !fb || fb->cpu <= 0) return;
        const double ratio = fa->cpu / fb->cpu;
        std::printf("  %-52s library %7.0f ns | reference %7.0f ns | ratio %.2f goal <= %.2f: %s\n", what, fa->cpu,
                    fb->cpu, ratio, goal, ratio <= goal ? "met" : "NOT met");
    };
    std::printf("\nCPU per item (medians):\n");
    for (const char* t : {"1", "4"}) {
        const std::string s = std::string("/real_time/threads:") + t;
        const std::string what = std::string("order CPU, callers + io thread, threads:") + t;
        cpu(what.c_str(), "BM_InsertOrder" + s, "BM_RawSend" + s, 1.2);
    }
    cpu("push CPU of the io thread vs a reading thread", "BM_PushDelivery/real_time", "BM_RawReadStream/real_time",
        2.0);
    cpu("push CPU of the io thread vs the lean reference", "BM_PushDelivery/real_time",
        "BM_PushLeanReference/real_time", 1.2);
    if (const auto* paired = reporter.Find("BM_PushPaired/real_time"); paired && paired->cpu_ratio > 0) {
        std::printf("  %-52s library %7.0f ns | reference %7.0f ns | ratio %.2f goal <= %.2f: %s\n",
                    "push CPU vs the lean reference, paired batch by batch", paired->cpu, paired->lean_cpu,
                    paired->cpu_ratio, 1.2, paired->cpu_ratio <= 1.2 ? "met" : "NOT met");
    }
    if (g_io_cpu >= 0 && lib) {
        std::printf("\npinned io thread (core %d), bench thread core %d, peer thread core %d:\n", g_io_cpu,
                    g_app_cpu, g_sim_cpu);
        if (const auto* poll = reporter.Find("BM_RawPingPong/1/real_time")) {
            leg("pinned push back-leg vs polling raw", lib->back_p50, poll->back_p50, 1.3);
            leg("pinned order round trip vs polling raw", lib->p50, poll->p50, 1.2);
        }
        // the same through the same gateway: its reader's own work is in both
        if (const auto* poll = reporter.Find("BM_SimPingPong/1/real_time")) {
            leg("pinned push back-leg vs polling raw via the gateway", lib->back_p50, poll->back_p50, 1.3);
            leg("pinned order round trip vs polling raw via the gateway", lib->p50, poll->p50, 1.2);
        }
        // against exchanges split the way the library's is: the reader on the io core
        const struct {
            const char* run;
            const char* back;
            const char* round_trip;
        } split[] = {
            {"BM_RawSplitPingPong/0/real_time", "pinned push back-leg vs raw reader on the io core",
             "pinned order round trip vs raw reader on the io core"},
            {"BM_RawSplitPingPong/1/real_time", "pinned push back-leg vs raw poll()+recv on the io core",
             "pinned order round trip vs raw poll()+recv on the io core"},
            {"BM_SimSplitPingPong/real_time", "pinned push back-leg vs the same via the gateway",
             "pinned order round trip vs the same via the gateway"},
        };
        for (const auto& s : split) {
            if (const auto* poll = reporter.Find(s.run)) {
                leg(s.back, lib->back_p50, poll->back_p50, 1.3);
                leg(s.round_trip, lib->p50, poll->p50, 1.2);
            }
        }
    }
    benchmark::Shutdown();
    env.api->Release();
    env.sim.stop();
    return 0;
}
