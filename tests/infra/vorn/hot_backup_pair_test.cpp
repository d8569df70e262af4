// A hot-backup pair on 127.0.0.1: a master and a standby device (group 10) and two client
// members (group 20) that send to both. The devices deliver one sequence, in the order the
// standby's notices give; the standby only after the master acknowledged; lost, late and early
// notices are made good; the survivor of a stopped or killed master finishes its notices, calls
// the state callback once and serves by rotation, delivering every message once in per-source
// order; a device restarted under traffic takes its clients' traffic in sequence again; a
// standby that starts after traffic, within or after the lost-over-time, leaves no device
// holding what it acknowledged, and within it joins the pair: what the master took before is
// the master's alone, the rest comes in one order on both; where the master cannot tell where
// the standby begins, both fall back to single-device mode without holding or repeating. Beside
// a device that knows no start marks the pair holds when started together, either way round,
// and falls back when the standby starts after traffic; marks and count-based notices that
// cross on the way still give one order.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <ostream>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "infra/vorn/AppMsgDeliver.h"
#include "infra/vorn/DeliverNotices.h"
#include "infra/vorn/GroupsManager.h"
#include "infra/vorn/HqtrsClient.h"
#include "infra/vorn/VornSystem.h"
#include "infra/vorn/VornWire.h"
#include "support/BusLive.h"
#include "support/BusSendFaults.h"
#include "support/FakeCoordinator.h"

extern char** environ;

using namespace OXA::VORN;
using namespace oxa_test;
using namespace std::chrono_literals;

namespace {

constexpr int16_t kToPair = 0x100;
constexpr const char* kChildEnv = "OXA_PAIR_CHILD_COORD";

// Lost-over-times: one that no stall of a loaded machine reaches, for tests in which the pair
// lives to the end, and a short one for tests that wait for a partner to be lost (its bound
// still far above the heartbeat interval of 0.2 s).
constexpr int kSteadyLostS = 30;
constexpr int kTakeoverLostS = 3;

// Group 10: the pair (hot-backup, server group), members 1 and 2. Group 20: clients 3 and 4.
// Source positions on a device: 0 the pair's own group (inferior), 1 client 3, 2 client 4.
CoordLayout PairLayout(int lost_s) {
    const std::vector<uint16_t> ports = FreeUdpPorts(4);
    std::string text = "window 256\nlost " + std::to_string(lost_s) + "\ngroup 10 0 0\ngroup 20 1 1\n";
    for (int i = 0; i < 4; ++i)
        text += "member " + std::string(i < 2 ? "10 " : "20 ") + std::to_string(i + 1) + " 127.0.0.1 " +
                std::to_string(ports[static_cast<std::size_t>(i)]) + "\n";
    text += "msg 10 0x100\nmsg 20 0x200\n";
    CoordLayout layout;
    std::string error;
    EXPECT_TRUE(ParseCoordLayout(text, layout, &error)) << error;
    return layout;
}

LiveOptions PairOptions() {
    LiveOptions o;
    o.launch.hqtrs.reply_wait_ms = 1000;  // a loaded run answers late; no request is dropped here
    o.launch.hqtrs.failure_retry_ms = 100;
    o.launch.handler.heartbeat_interval_ns = 200000000;
    o.launch.handler.switch_retry_ns = 300000000;
    return o;
}

// For a member launched while every peer it synchronises with runs: the answers end each pass
// of its start-up synchronisation at once, so a pass may wait as long as a loaded machine needs
// (a pass given up before a late answer leaves the windows apart).
LiveOptions PeersUp(LiveOptions o = PairOptions()) {
    o.launch.groups.timing.sync_reply_wait_ns = 30000000000;
    return o;
}

using Seq = std::vector<std::pair<int16_t, int64_t>>;  // (source member, number)

Seq SequenceOf(const LiveMember& m) {
    Seq out;
    for (const LiveDelivery& d : m.Deliveries()) out.emplace_back(d.src_member, CountOf(d.data));
    return out;
}

std::vector<int64_t> NumbersFrom(const Seq& s, int16_t member) {
    std::vector<int64_t> out;
    for (const auto& e : s)
        if (e.first == member) out.push_back(e.second);
    return out;
}

std::vector<int64_t> Range(int64_t first, int64_t count) {
    std::vector<int64_t> v;
    for (int64_t i = first; i < first + count; ++i) v.push_back(i);
    return v;
}

bool WaitUntil(const std::function<bool()>& done, std::chrono::milliseconds timeout) {
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    while (!done()) {
        if (std::chrono::steady_clock::now() >= deadline) return false;
        std::this_thread::sleep_for(2ms);
    }
    return true;
}

// Sends numbers first.. from a client to the pair, keeping at most 32 unacknowledged towards
// each device that runs (the master while master_up says so, the standby while standby_up
// does), so a loaded run never fills a live device's window; pause between sends. The
// numbers whose sends were taken.
std::vector<int64_t> SendToPair(LiveMember& client, int64_t first, int64_t count, std::chrono::microseconds pause,
                                const std::atomic<bool>* master_up = nullptr,
                                const std::atomic<bool>* standby_up = nullptr) {
    std::vector<int64_t> taken;
    for (int64_t n = first; n < first + count; ++n) {
        if (!master_up || master_up->load()) WaitOutstanding(client.Sys(), 10, 1, 32, 3000ms);
        if (!standby_up || standby_up->load()) WaitOutstanding(client.Sys(), 10, 2, 32, 3000ms);
        if (client.Send(kToPair, CountedBody(static_cast<uint64_t>(n)), 10, -1, true, static_cast<int32_t>(n)))
            taken.push_back(n);
        if (pause.count()) std::this_thread::sleep_for(pause);
    }
    return taken;
}

// The last lines a member logged (its logger writes them a moment later).
std::string LogTail(const LiveMember& m, std::size_t lines = 12) {
    std::this_thread::sleep_for(100ms);
    const std::string dir = BusTestDir() + "/g" + std::to_string(m.GroupId()) + "m" + std::to_string(m.MemberId());
    std::vector<std::string> all;
    std::error_code ec;
    for (const auto& e : std::filesystem::recursive_directory_iterator(dir, ec)) {
        if (!e.is_regular_file()) continue;
        std::ifstream f(e.path());
        for (std::string l; std::getline(f, l);) all.push_back(l);
    }
    std::string out;
    for (std::size_t i = all.size() > lines ? all.size() - lines : 0; i < all.size(); ++i) out += all[i] + "\n";
    return out;
}

struct Pair {
    explicit Pair(int lost_s = kSteadyLostS) : coord(PairLayout(lost_s)) { EXPECT_TRUE(coord.Start()); }
    // One member; a failure says why in the member's last log lines.
    ::testing::AssertionResult Launch(LiveMember& m, const LiveOptions& o = PairOptions()) {
        if (m.Launch(coord, o)) return ::testing::AssertionSuccess();
        return ::testing::AssertionFailure() << "member " << m.MemberId() << " failed:\n" << LogTail(m);
    }
    // Master first, so the coordinator grants it the role; then the standby and the clients,
    // whose peers then all run.
    ::testing::AssertionResult LaunchAll(const LiveOptions& o = PairOptions()) {
        for (LiveMember* m : {&master, &standby, &c3, &c4}) {
            ::testing::AssertionResult r = Launch(*m, m->GroupId() == 20 ? PeersUp(o) : o);
            if (!r) return r;
        }
        return ::testing::AssertionSuccess();
    }
    FakeCoordinator coord;
    LiveMember master{10, 1}, standby{10, 2}, c3{20, 3}, c4{20, 4};
};

std::shared_ptr<BusSendFaults> Hook(LiveMember& m) {
    auto f = std::make_shared<BusSendFaults>();
    m.Sys().SendPath().SetHook(f);
    return f;
}

// Where a member receives on 127.0.0.1.
sockaddr_in AddressOf(LiveMember& m) {
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_port = htons(m.Sys().Identity().port);
    to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    return to;
}

// A header as device member_id of the pair (member-table index member_id - 1) sends it to
// its own group.
VornHeader FromDevice(int16_t member_id, uint8_t type, int32_t seq = 0) {
    VornHeader h;
    h.sequence = seq;
    h.type = type;
    h.src_group_id = 10;
    h.src_group_index = 0;
    h.src_member_id = member_id;
    h.src_member_index = static_cast<int16_t>(member_id - 1);
    h.dst_group_id = 10;
    h.dst_member_id = -1;
    return h;
}

// Ends a traffic thread when a test leaves early (a failed assertion) as well as at its end.
struct JoinOnExit {
    std::thread& t;
    std::atomic<bool>& stop;
    ~JoinOnExit() {
        stop.store(true);
        if (t.joinable()) t.join();
    }
};

// ---------------------------------------------------------------------------------------

TEST(HotBackupPair, BothDevicesDeliverOneSequence) {
    Pair p;
    ASSERT_TRUE(p.LaunchAll());
    ASSERT_EQ(1, p.master.Sys().DeviceIdentity());
    ASSERT_EQ(2, p.standby.Sys().DeviceIdentity());
    ASSERT_NE(nullptr, p.master.Sys().Deliver()->Notices());
    EXPECT_EQ(3u, p.master.Sys().Deliver()->PositionCount());
    EXPECT_EQ(0, p.master.Sys().Deliver()->InferiorPosition());
    EXPECT_EQ(2u, ThreadNames("vorn_control").size()) << "one control thread per device";

    const int64_t n = 400;
    std::thread a([&] { EXPECT_EQ(Range(0, n), SendToPair(p.c3, 0, n, 200us)); });
    std::thread b([&] { EXPECT_EQ(Range(0, n), SendToPair(p.c4, 0, n, 0us)); });
    a.join();
    b.join();
    ASSERT_TRUE(p.master.WaitCount(2 * n, 15000ms));
    ASSERT_TRUE(p.standby.WaitCount(2 * n, 15000ms));
    const Seq m = SequenceOf(p.master), s = SequenceOf(p.standby);
    EXPECT_EQ(m, s) << "the same messages in the same order on both devices";
    EXPECT_EQ(Range(0, n), NumbersFrom(m, 3));
    EXPECT_EQ(Range(0, n), NumbersFrom(m, 4));
    CDeliverNotices* mn = p.master.Sys().Deliver()->Notices();
    CDeliverNotices* sn = p.standby.Sys().Deliver()->Notices();
    // counted once the callback has returned
    EXPECT_TRUE(WaitUntil([&] { return mn->DeliveredByNotice() == static_cast<uint64_t>(2 * n); }, 2000ms));
    EXPECT_TRUE(WaitUntil([&] { return sn->DeliveredByNotice() == static_cast<uint64_t>(2 * n); }, 2000ms));
    EXPECT_LT(sn->NoticesSent(), static_cast<uint64_t>(2 * n)) << "a notice carries several pairs when it can";
    EXPECT_EQ(0u, mn->PairsDropped());
    EXPECT_EQ(0, p.standby.StateCalls());
    EXPECT_EQ(0, p.master.StateCalls());
}

// One message, with one datagram of the pair's conversation lost or held back.
struct TimingCase {
    const char* name;
    enum Who { kClient3, kStandby, kMaster } who;
    BusSendRule rule;
    bool standby_waits;  // the standby must not deliver while the rule holds
};

void PrintTo(const TimingCase& c, std::ostream* os) { *os << c.name; }

class HotBackupPairTiming : public ::testing::TestWithParam<TimingCase> {};

TEST_P(HotBackupPairTiming, BothDevicesDeliverTheMessage) {
    const TimingCase& c = GetParam();
    Pair p;
    ASSERT_TRUE(p.LaunchAll());
    LiveMember& who = c.who == TimingCase::kClient3 ? p.c3 : (c.who == TimingCase::kStandby ? p.standby : p.master);
    auto faults = Hook(who);
    faults->Add(c.rule);
    ASSERT_EQ(1u, p.c3.Send(kToPair, CountedBody(7), 10, -1, true, 7));
    ASSERT_TRUE(p.master.WaitCount(1, 5000ms)) << "the master delivers once message and notice are both there";
    if (c.standby_waits) {
        std::this_thread::sleep_for(300ms);
        EXPECT_EQ(0u, p.standby.Count()) << "nothing before the master's acknowledgement";
        EXPECT_GT(p.standby.Sys().Deliver()->Notices()->ProbesSent(), 0u) << "the standby probes meanwhile";
        faults->Clear();
    }
    ASSERT_TRUE(p.standby.WaitCount(1, 5000ms));
    EXPECT_EQ(SequenceOf(p.master), SequenceOf(p.standby));
    EXPECT_EQ((Seq{{int16_t(3), int64_t(7)}}), SequenceOf(p.master));
}

BusSendRule Rule(int type, int64_t seq, int dst_member, SendVerdict::Action action, int times, uint32_t delay_us = 0) {
    BusSendRule r;
    r.type = type;
    r.sequence = seq;
    r.dst_member = dst_member;
    r.verdict.action = action;
    r.verdict.delay_us = delay_us;
    r.times = times;
    return r;
}

INSTANTIATE_TEST_SUITE_P(
    Cases, HotBackupPairTiming,
    ::testing::Values(
        // the client's first copy to the master is lost: the notice is there first, and the
        // message is delivered once the client's resend arrives
        TimingCase{"NoticeBeforeMessage", TimingCase::kClient3, Rule(kPktApp, 0, 1, SendVerdict::kDrop, 1), false},
        // the notice comes late: its arrival alone has to wake the master's deliver thread
        TimingCase{"NoticeAfterMessage", TimingCase::kStandby,
                   Rule(kPktDeliverNotice, 0, 1, SendVerdict::kDelay, 1, 300000), false},
        // every acknowledgement lost until the rule goes: the standby holds the message
        TimingCase{"StandbyWaitsForTheAck", TimingCase::kMaster, Rule(kPktNoticeAck, -1, -2, SendVerdict::kDrop, -1),
                   true}),
    [](const ::testing::TestParamInfo<TimingCase>& i) { return std::string(i.param.name); });

// Notices lost on their way to the master are asked for again (a gap: NAK) or found by the
// standby's probe (the newest one: nothing after it shows the loss).
struct LossCase {
    const char* name;
    int64_t first, last;  // first sending of these notice sequences lost
    int64_t messages;
    bool by_nak;
};

void PrintTo(const LossCase& c, std::ostream* os) { *os << c.name; }

class HotBackupPairNoticeLoss : public ::testing::TestWithParam<LossCase> {};

TEST_P(HotBackupPairNoticeLoss, LostNoticesAreMadeGood) {
    const LossCase& c = GetParam();
    Pair p;
    ASSERT_TRUE(p.LaunchAll());
    auto faults = Hook(p.standby);
    faults->DropRun(kPktDeliverNotice, c.first, c.last);
    EXPECT_EQ(Range(0, c.messages), SendToPair(p.c3, 0, c.messages, 3000us));
    ASSERT_TRUE(p.master.WaitCount(static_cast<std::size_t>(c.messages), 5000ms));
    ASSERT_TRUE(p.standby.WaitCount(static_cast<std::size_t>(c.messages), 5000ms));
    EXPECT_EQ(SequenceOf(p.master), SequenceOf(p.standby));
    EXPECT_EQ(Range(0, c.messages), NumbersFrom(SequenceOf(p.master), 3));
    EXPECT_GE(p.standby.Sys().Deliver()->Notices()->NoticesResent(), 1u);
    if (c.by_nak)
        EXPECT_GT(p.master.Sys().Deliver()->Notices()->NaksSent(), 0u);
    else
        EXPECT_GT(p.standby.Sys().Deliver()->Notices()->ProbesSent(), 0u);
}

INSTANTIATE_TEST_SUITE_P(Cases, HotBackupPairNoticeLoss,
                         ::testing::Values(LossCase{"NewestByProbe", 0, 0, 1, false},
                                           LossCase{"GapByNak", 1, 3, 30, true}),
                         [](const ::testing::TestParamInfo<LossCase>& i) { return std::string(i.param.name); });

// A NAK naming a notice that has left the standby's send window (its slot holds a later one)
// ends that resend with the "Packet Lost" line, which reads the window's counters while the
// control thread moves them: the thread sanitizer build runs this path under traffic.
TEST(HotBackupPair, ANakForANoticeThatLeftTheWindowIsLoggedAsLost) {
    Pair p;
    ASSERT_TRUE(p.LaunchAll());
    CDeliverNotices* notices = p.standby.Sys().Deliver()->Notices();
    ASSERT_NE(nullptr, notices);
    const int64_t n = 600;
    std::atomic<bool> stop{false};
    std::thread traffic([&] {
        for (int64_t i = 0; i < n && !stop.load(); i += 100) SendToPair(p.c3, i, 100, 1000us);
    });
    JoinOnExit join{traffic, stop};
    // the window holds 256 notices: past them, notice 0's slot holds a later one
    ASSERT_TRUE(WaitUntil([&] { return notices->NoticesSent() > 300; }, 20000ms));
    const int fd = ::socket(AF_INET, SOCK_DGRAM, 0);
    ASSERT_GE(fd, 0);
    sockaddr_in to = AddressOf(p.standby);
    uint8_t buf[kControlDatagramMax];
    const std::size_t len = BuildRange(buf, sizeof buf, FromDevice(1, kPktNoticeNak), 0, 0);
    ASSERT_GT(len, 0u);
    for (int k = 0; k < 5; ++k) {
        // right behind an acknowledgement, as a NAK that the acknowledgement overtook
        const int64_t acked = notices->NoticesAcknowledged();
        ASSERT_TRUE(WaitUntil([&] { return notices->NoticesAcknowledged() != acked; }, 5000ms));
        ASSERT_EQ(static_cast<ssize_t>(len), ::sendto(fd, buf, len, 0, reinterpret_cast<sockaddr*>(&to), sizeof to));
    }
    ::close(fd);
    stop.store(true);
    traffic.join();
    EXPECT_FALSE(notices->Desynced());
    EXPECT_NE(std::string::npos,
              LogTail(p.standby, 1000000).find("Send Nak Packet (0) To Member ( 1 ) Fail: Packet Lost <W:"));
}

// A forged notice naming a position the source list does not have: the pair is dropped and
// the valid pair beside it still delivers; a notice of odd pair length is not taken at all.
TEST(HotBackupPair, NoticePositionsAreCheckedAgainstTheSourceList) {
    Pair p;  // the forged notices must not make the silent standby count as lost
    // no standby runs: the notices below are the only ones the master gets
    ASSERT_TRUE(p.Launch(p.master));
    ASSERT_TRUE(p.Launch(p.c3));
    CDeliverNotices* notices = p.master.Sys().Deliver()->Notices();
    ASSERT_NE(nullptr, notices);
    const int fd = ::socket(AF_INET, SOCK_DGRAM, 0);
    ASSERT_GE(fd, 0);
    sockaddr_in to = AddressOf(p.master);
    auto send_notice = [&](int32_t seq, std::vector<uint8_t> pairs, bool odd) {
        uint8_t buf[kControlDatagramMax];
        std::size_t n =
            BuildDeliverNotice(buf, sizeof buf, FromDevice(2, kPktDeliverNotice, seq), pairs.data(), pairs.size());
        ASSERT_GT(n, 0u);
        if (odd) {
            // one pair byte more than a whole pair, and a payload length saying so
            buf[n] = 1;
            ++n;
            const int32_t len = static_cast<int32_t>(pairs.size() + 1);
            std::memcpy(buf + 19, &len, sizeof len);
        }
        ASSERT_EQ(static_cast<ssize_t>(n), ::sendto(fd, buf, n, 0, reinterpret_cast<sockaddr*>(&to), sizeof to));
        std::this_thread::sleep_for(20ms);  // taken in this order
    };
    send_notice(0, {99, 1, 1, 1}, false);  // position 99 of 3, then client 3's next message
    send_notice(1, {1, 1}, true);         // three pair bytes: never enters the window
    ASSERT_EQ(1u, p.c3.Send(kToPair, CountedBody(0), 10, -1, true, 0));
    ASSERT_TRUE(p.master.WaitCount(1, 5000ms));
    EXPECT_TRUE(WaitUntil([&] { return notices->PairsDropped() == 1; }, 2000ms));
    EXPECT_EQ(1, notices->NoticesAcknowledged()) << "the odd notice took no place in the window";
    ASSERT_EQ(1u, p.c3.Send(kToPair, CountedBody(1), 10, -1, true, 1));
    std::this_thread::sleep_for(200ms);
    EXPECT_EQ(1u, p.master.Count()) << "the second message waits for its notice";
    send_notice(1, {1, 1}, false);
    ASSERT_TRUE(p.master.WaitCount(2, 5000ms));
    EXPECT_EQ((Seq{{int16_t(3), int64_t(0)}, {int16_t(3), int64_t(1)}}), SequenceOf(p.master));
    ::close(fd);
}

// The standby takes over when the master stops: it finishes the notices it holds, calls the
// state callback once (on its deliver thread, as master) and serves by rotation; every
// message the clients sent is delivered once, in per-source order, and what the master had
// delivered is the start of the standby's sequence.
TEST(HotBackupPair, StandbyTakesOverWhenTheMasterStops) {
    Pair p(kTakeoverLostS);
    ASSERT_TRUE(p.LaunchAll());
    const int64_t n = 600;
    std::atomic<bool> half{false}, up{true};
    std::vector<int64_t> taken3, taken4;
    std::thread a([&] {
        taken3 = SendToPair(p.c3, 0, n / 2, 500us, &up);
        half.store(true);
        auto more = SendToPair(p.c3, n / 2, n / 2, 500us, &up);
        taken3.insert(taken3.end(), more.begin(), more.end());
    });
    std::thread b([&] { taken4 = SendToPair(p.c4, 0, n, 500us, &up); });
    const bool halfway = WaitUntil([&] { return half.load(); }, 20000ms);
    up.store(false);
    const std::size_t before = p.master.Count();
    p.master.Stop();
    a.join();
    b.join();
    ASSERT_TRUE(halfway);
    EXPECT_EQ(Range(0, n), taken3);
    EXPECT_EQ(Range(0, n), taken4);
    ASSERT_TRUE(WaitUntil([&] { return p.standby.Sys().Deliver()->Switched(); }, 10000ms));
    ASSERT_TRUE(p.standby.WaitCount(2 * n, 15000ms));
    std::this_thread::sleep_for(100ms);
    const Seq s = SequenceOf(p.standby), m = SequenceOf(p.master);
    EXPECT_EQ(Range(0, n), NumbersFrom(s, 3)) << "nothing lost or twice across the switch";
    EXPECT_EQ(Range(0, n), NumbersFrom(s, 4));
    ASSERT_GE(m.size(), before);
    ASSERT_GE(s.size(), before);
    EXPECT_TRUE(std::equal(m.begin(), m.begin() + static_cast<std::ptrdiff_t>(before), s.begin()))
        << "the master's deliveries before its stop open the standby's sequence";
    EXPECT_EQ(1, p.standby.StateCalls());
    EXPECT_EQ(1u, p.standby.StateIdentity());
    EXPECT_TRUE(p.standby.StateOnDeliverThread());
    EXPECT_EQ(1, p.standby.Sys().DeviceIdentity());
    EXPECT_TRUE(WaitUntil([] { return ThreadNames("vorn_control").empty(); }, 3000ms))
        << "both control threads ended";
}

// A master whose standby never starts: once the lost-over-time has passed since it first held
// a message it switches to single-device mode and delivers every message it acknowledged, in
// order and once, calling the state callback once.
TEST(HotBackupPair, AMasterWhoseStandbyNeverStartsDeliversWhatItAcknowledged) {
    Pair p(kTakeoverLostS);
    ASSERT_TRUE(p.Launch(p.master));
    ASSERT_TRUE(p.Launch(p.c3));
    ASSERT_EQ(1, p.master.Sys().DeviceIdentity());
    const int64_t n = 20;
    const int64_t sent_ns = MonotonicNs();
    for (int64_t i = 0; i < n; ++i)
        ASSERT_EQ(1u, p.c3.Send(kToPair, CountedBody(static_cast<uint64_t>(i)), 10, -1, true, static_cast<int32_t>(i)));
    EXPECT_TRUE(WaitUntil([&] { return Outstanding(p.c3.Sys(), 10, 1) == 0; }, 3000ms))
        << "the master acknowledged all";
    ASSERT_TRUE(p.master.WaitCount(static_cast<std::size_t>(n), 10000ms)) << LogTail(p.master);
    std::this_thread::sleep_for(100ms);
    EXPECT_EQ(Range(0, n), NumbersFrom(SequenceOf(p.master), 3)) << "in order, once";
    EXPECT_EQ(static_cast<std::size_t>(n), p.master.Count());
    EXPECT_GE(p.master.Deliveries().front().at_ns - sent_ns, kTakeoverLostS * 1000000000LL)
        << "held for the standby the whole lost-over-time";
    EXPECT_EQ('2', p.master.Sys().Hqtrs().Mode());
    EXPECT_TRUE(p.master.Sys().Deliver()->Switched());
    EXPECT_EQ(1, p.master.StateCalls());
    EXPECT_EQ(1u, p.master.StateIdentity());
}

// A standby that starts later than the lost-over-time after its master, but before any
// traffic, still makes the pair: the master had nothing to hold for it meanwhile.
TEST(HotBackupPair, AStandbyLaterThanTheLostOverTimeButBeforeTrafficMakesThePair) {
    Pair p(kTakeoverLostS);
    ASSERT_TRUE(p.Launch(p.master));
    // the time really given: past the lost-over-time since the master's launch
    const int64_t launched_ns = MonotonicNs();
    while (MonotonicNs() - launched_ns < kTakeoverLostS * 1000000000LL + 500000000) std::this_thread::sleep_for(50ms);
    ASSERT_TRUE(p.Launch(p.standby));
    ASSERT_TRUE(p.Launch(p.c3, PeersUp()));
    EXPECT_EQ('1', p.master.Sys().Hqtrs().Mode());
    EXPECT_EQ(2, p.standby.Sys().DeviceIdentity());
    ASSERT_NE(nullptr, p.standby.Sys().Deliver()->Notices());
    EXPECT_EQ(Range(0, 50), SendToPair(p.c3, 0, 50, 500us));
    ASSERT_TRUE(p.master.WaitCount(50, 10000ms));
    ASSERT_TRUE(p.standby.WaitCount(50, 10000ms));
    EXPECT_EQ(SequenceOf(p.master), SequenceOf(p.standby));
    // counted once the callback has returned
    CDeliverNotices* notices = p.standby.Sys().Deliver()->Notices();
    EXPECT_TRUE(WaitUntil([&] { return notices->DeliveredByNotice() == 50u; }, 2000ms)) << "delivered as the pair";
}

// The entries of m that s holds too, in m's order: what both devices hold.
Seq Shared(const Seq& m, const Seq& s) {
    Seq out;
    for (const auto& e : m)
        if (std::find(s.begin(), s.end(), e) != s.end()) out.push_back(e);
    return out;
}

// A standby that starts while its master already holds traffic from two clients: its lists
// begin where each client stood when it synchronised, and it tells the master so by its start
// marks. Within the lost-over-time the pair goes on: the master delivers what it took before
// alone, and the messages both devices hold come in one order on both (the notices'). After
// it the master runs alone already and the standby finds single-device mode. Either way, with
// the clients quiet afterwards, each device delivers every message it acknowledged, once, in
// per-source order, and holds none back. A standby whose first heartbeat is lost joins the
// pair all the same.
struct LateCase {
    const char* name;
    bool within;                // the standby starts within the lost-over-time
    bool first_heartbeat_lost;  // the standby's first heartbeat never reaches the master
};

void PrintTo(const LateCase& c, std::ostream* os) { *os << c.name; }

class HotBackupPairLateStandby : public ::testing::TestWithParam<LateCase> {};

TEST_P(HotBackupPairLateStandby, EachDeviceDeliversWhatItAcknowledgedOnce) {
    const LateCase& c = GetParam();
    Pair p(c.within ? kSteadyLostS : kTakeoverLostS);
    ASSERT_TRUE(p.Launch(p.master));
    ASSERT_TRUE(p.Launch(p.c3));
    ASSERT_TRUE(p.Launch(p.c4));
    const int64_t before = 150, after = 100;
    std::atomic<bool> master_up{true}, standby_up{false};
    auto both = [&](int64_t first, int64_t count) {
        std::thread a(
            [&] { EXPECT_EQ(Range(first, count), SendToPair(p.c3, first, count, 0us, &master_up, &standby_up)); });
        EXPECT_EQ(Range(first, count), SendToPair(p.c4, first, count, 100us, &master_up, &standby_up));
        a.join();
    };
    both(0, before);
    ASSERT_TRUE(WaitUntil([&] { return Outstanding(p.c3.Sys(), 10, 1) == 0 && Outstanding(p.c4.Sys(), 10, 1) == 0; },
                          5000ms))
        << "the master acknowledged all";
    if (!c.within) {
        ASSERT_TRUE(WaitUntil([&] { return p.master.Sys().Deliver()->Switched(); }, 20000ms));
    }
    LiveOptions standby = PeersUp();
    std::shared_ptr<BusSendFaults> faults;
    if (c.first_heartbeat_lost) {
        faults = std::make_shared<BusSendFaults>();
        faults->Add(Rule(kPktHeartbeat, -1, 1, SendVerdict::kDrop, 1));
        standby.send_hook = faults;
    }
    ASSERT_TRUE(p.Launch(p.standby, standby));
    if (faults) {
        EXPECT_TRUE(WaitUntil([&] { return faults->Fired() == 1; }, 5000ms)) << "the first heartbeat was lost";
    }
    if (!c.within) {
        EXPECT_EQ(nullptr, p.standby.Sys().Deliver()->Notices()) << "no pair to join";
    }
    standby_up.store(true);
    both(before, after);
    const std::size_t total = static_cast<std::size_t>(2 * (before + after));
    // well inside the lost-over-time of the first case: nobody waits it out
    ASSERT_TRUE(p.master.WaitCount(total, 15000ms)) << p.master.Count() << "\n" << LogTail(p.master);
    ASSERT_TRUE(p.standby.WaitCount(static_cast<std::size_t>(2 * after), 15000ms))
        << p.standby.Count() << "\n" << LogTail(p.standby);
    std::this_thread::sleep_for(200ms);
    const Seq m = SequenceOf(p.master), s = SequenceOf(p.standby);
    for (int16_t client : {int16_t(3), int16_t(4)}) {
        EXPECT_EQ(Range(0, before + after), NumbersFrom(m, client)) << "every message the master acknowledged, once";
        EXPECT_EQ(Range(before, after), NumbersFrom(s, client)) << "every message the standby acknowledged, once";
    }
    if (c.within) {
        EXPECT_EQ(s, Shared(m, s)) << "the messages both devices hold, in the same order on both";
        CDeliverNotices* mn = p.master.Sys().Deliver()->Notices();
        CDeliverNotices* sn = p.standby.Sys().Deliver()->Notices();
        ASSERT_NE(nullptr, sn);
        EXPECT_EQ(static_cast<uint64_t>(2 * before), mn->DeliveredAlone()) << "what came before, by the master alone";
        EXPECT_TRUE(WaitUntil([&] { return mn->DeliveredByNotice() == static_cast<uint64_t>(2 * after) &&
                                           sn->DeliveredByNotice() == static_cast<uint64_t>(2 * after); },
                              2000ms))
            << "the rest as the pair";
        EXPECT_FALSE(p.master.Sys().Deliver()->Switched());
        EXPECT_FALSE(p.standby.Sys().Deliver()->Switched());
        EXPECT_EQ('1', p.master.Sys().Hqtrs().Mode());
        EXPECT_EQ('1', p.coord.Mode(10));
    } else {
        EXPECT_TRUE(p.master.Sys().Deliver()->Switched());
        EXPECT_EQ('2', p.master.Sys().Hqtrs().Mode());
        EXPECT_EQ('2', p.standby.Sys().Hqtrs().Mode());
    }
}

INSTANTIATE_TEST_SUITE_P(Cases, HotBackupPairLateStandby,
                         ::testing::Values(LateCase{"WithinTheLostOverTime", true, false},
                                           LateCase{"WithinTheLostOverTimeFirstHeartbeatLost", true, true},
                                           LateCase{"AfterTheLostOverTime", false, false}),
                         [](const ::testing::TestParamInfo<LateCase>& i) { return std::string(i.param.name); });

// The first copy of a client's message 0 to the master is lost; the standby starts (its list
// begins at message 1) and tells the master it holds nothing yet while the master holds
// nothing either; then message 0 reaches the master, and 1-9 follow. The standby's first
// message is 1, so 0 is the master's alone: the master delivers 0-9, the standby 1-9, the
// shared ones in one order, and the pair goes on.
TEST(HotBackupPair, AMessageTheMasterGotLateBeforeTheStandbysFirstIsTheMastersAlone) {
    Pair p;
    ASSERT_TRUE(p.Launch(p.master));
    LiveOptions client = PairOptions();
    client.launch.groups.timing.rack_max = 1000;  // the client keeps asking until the master has 0
    ASSERT_TRUE(p.Launch(p.c3, client));
    ASSERT_TRUE(p.Launch(p.c4));
    auto faults = Hook(p.c3);
    faults->Add(Rule(kPktApp, 0, 1, SendVerdict::kDrop, -1));  // every copy to the master, for now
    ASSERT_EQ(1u, p.c3.Send(kToPair, CountedBody(0), 10, -1, true, 0));
    ASSERT_TRUE(p.Launch(p.standby, PeersUp()));
    CDeliverNotices* mn = p.master.Sys().Deliver()->Notices();
    ASSERT_NE(nullptr, mn);
    ASSERT_TRUE(WaitUntil([&] { return mn->StartMark(1) == kMarkNothingHeld; }, 5000ms))
        << "the standby holds nothing of client 3 yet";
    EXPECT_EQ(0, p.master.Sys().Deliver()->Appended(1)) << "nor does the master";
    faults->Clear();
    ASSERT_TRUE(WaitUntil([&] { return Outstanding(p.c3.Sys(), 10, 1) == 0; }, 10000ms)) << "0 reached the master";
    EXPECT_EQ(Range(1, 9), SendToPair(p.c3, 1, 9, 500us));
    ASSERT_TRUE(p.master.WaitCount(10, 10000ms)) << p.master.Count() << "\n" << LogTail(p.master);
    ASSERT_TRUE(p.standby.WaitCount(9, 10000ms)) << p.standby.Count() << "\n" << LogTail(p.standby);
    std::this_thread::sleep_for(200ms);
    const Seq m = SequenceOf(p.master), s = SequenceOf(p.standby);
    EXPECT_EQ(Range(0, 10), NumbersFrom(m, 3));
    EXPECT_EQ(Range(1, 9), NumbersFrom(s, 3));
    EXPECT_EQ(s, Shared(m, s)) << "the same order on both";
    EXPECT_EQ(1u, mn->DeliveredAlone());
    EXPECT_FALSE(p.master.Sys().Deliver()->Switched());
    EXPECT_EQ('1', p.coord.Mode(10));
}

// When the master cannot tell where the standby's list begins, the pair falls back to single-
// device mode: each device then delivers what it acknowledged, once, in per-source order, and
// holds nothing back.
struct FallbackCase {
    const char* name;
    enum Road {
        kSameBytes,          // the same bytes sent before and after the standby's start
        kSameBytesLateCopy,  // ... the later copy reaching the master after the mark was resolved
        kNeverResolved,      // a mark the master never resolves nor the standby sees acknowledged
    } road;
    std::vector<int64_t> master, standby;  // the numbers each device delivers
};

void PrintTo(const FallbackCase& c, std::ostream* os) { *os << c.name; }

class HotBackupPairFallback : public ::testing::TestWithParam<FallbackCase> {};

TEST_P(HotBackupPairFallback, NoMessageIsHeldNorDeliveredTwice) {
    const FallbackCase& c = GetParam();
    const bool same_bytes = c.road != FallbackCase::kNeverResolved;
    Pair p(same_bytes ? kSteadyLostS : kTakeoverLostS);
    ASSERT_TRUE(p.Launch(p.master));
    LiveOptions client = PairOptions();
    client.launch.groups.timing.rack_max = 1000;  // the client keeps asking until the master has it
    ASSERT_TRUE(p.Launch(p.c3, client));
    ASSERT_TRUE(p.Launch(p.c4));
    if (same_bytes) {
        ASSERT_EQ(1u, p.c3.Send(kToPair, CountedBody(5), 10, -1, true, 5));
        ASSERT_TRUE(WaitUntil([&] { return Outstanding(p.c3.Sys(), 10, 1) == 0; }, 5000ms));
    }
    LiveOptions standby = PeersUp();
    if (c.road == FallbackCase::kSameBytesLateCopy) {
        // with the standby's first heartbeat lost the master keeps the first copy for the
        // standby's marks instead of taking it as its own at once
        auto heartbeat = std::make_shared<BusSendFaults>();
        heartbeat->Add(Rule(kPktHeartbeat, -1, 1, SendVerdict::kDrop, 1));
        standby.send_hook = heartbeat;
    }
    ASSERT_TRUE(p.Launch(p.standby, standby));
    if (c.road == FallbackCase::kSameBytes) {
        ASSERT_EQ(1u, p.c3.Send(kToPair, CountedBody(5), 10, -1, true, 5));
        EXPECT_EQ(Range(6, 2), SendToPair(p.c3, 6, 2, 500us));
    } else if (c.road == FallbackCase::kSameBytesLateCopy) {
        auto faults = Hook(p.c3);
        faults->Add(Rule(kPktApp, 1, 1, SendVerdict::kDrop, -1));  // the second copy to the master, for now
        ASSERT_EQ(1u, p.c3.Send(kToPair, CountedBody(5), 10, -1, true, 5));
        CDeliverNotices* mn = p.master.Sys().Deliver()->Notices();
        ASSERT_TRUE(WaitUntil([&] { return mn->MarksResolved() == 1; }, 5000ms))
            << "resolved at the only copy the master holds";
        faults->Clear();
        ASSERT_TRUE(WaitUntil([&] { return Outstanding(p.c3.Sys(), 10, 1) == 0; }, 10000ms));
        EXPECT_EQ(Range(6, 2), SendToPair(p.c3, 6, 2, 500us));
    } else {
        // the standby's marks never reach the master, which is told of another first message
        // instead: a mark it never resolves, and marks the standby never sees acknowledged
        auto faults = Hook(p.standby);
        faults->Add(Rule(kPktStartMark, -1, 1, SendVerdict::kDrop, -1));
        const int fd = ::socket(AF_INET, SOCK_DGRAM, 0);
        ASSERT_GE(fd, 0);
        sockaddr_in to = AddressOf(p.master);
        uint8_t buf[kControlDatagramMax];
        const std::size_t len =
            BuildStartMark(buf, sizeof buf, FromDevice(2, kPktStartMark, 1), 0x5eed5eed5eed5eedULL, kMarkFirstMessage);
        ASSERT_EQ(static_cast<ssize_t>(len), ::sendto(fd, buf, len, 0, reinterpret_cast<sockaddr*>(&to), sizeof to));
        ::close(fd);
        ASSERT_TRUE(WaitUntil([&] { return p.master.Sys().Deliver()->Notices()->StartMark(1) == kMarkFirstMessage; },
                              5000ms));
        EXPECT_EQ(Range(0, 10), SendToPair(p.c3, 0, 10, 500us));
    }
    EXPECT_TRUE(WaitUntil([&] { return p.master.Sys().Deliver()->Switched() && p.standby.Sys().Deliver()->Switched(); },
                          20000ms))
        << "both devices left the pair\n"
        << LogTail(p.master, 30) << LogTail(p.standby, 30);
    ASSERT_TRUE(p.master.WaitCount(c.master.size(), 10000ms)) << LogTail(p.master, 30);
    ASSERT_TRUE(p.standby.WaitCount(c.standby.size(), 10000ms)) << LogTail(p.standby, 30);
    std::this_thread::sleep_for(200ms);
    EXPECT_EQ(c.master, NumbersFrom(SequenceOf(p.master), 3)) << "none held, none twice";
    EXPECT_EQ(c.standby, NumbersFrom(SequenceOf(p.standby), 3));
    EXPECT_EQ(c.master.size(), p.master.Count());
    EXPECT_EQ(c.standby.size(), p.standby.Count());
    EXPECT_EQ('2', p.coord.Mode(10));
}

INSTANTIATE_TEST_SUITE_P(
    Cases, HotBackupPairFallback,
    ::testing::Values(FallbackCase{"SameBytesAcrossTheStart", FallbackCase::kSameBytes, {5, 5, 6, 7}, {5, 6, 7}},
                      FallbackCase{"SameBytesTheLaterCopyLate", FallbackCase::kSameBytesLateCopy, {5, 5, 6, 7},
                                   {5, 6, 7}},
                      FallbackCase{"MarkNeverResolved", FallbackCase::kNeverResolved, Range(0, 10), Range(0, 10)}),
    [](const ::testing::TestParamInfo<FallbackCase>& i) { return std::string(i.param.name); });

// A master that leaves the pair out of step tells its standby with its heartbeats; when the
// first of them is lost the standby hears it from the ones after, and leaves the pair too,
// long before it could time the master out (30 s).
TEST(HotBackupPair, AStandbyHearsItsMasterLeftWhenTheFirstWordOfItIsLost) {
    Pair p;
    ASSERT_TRUE(p.Launch(p.master));
    LiveOptions client = PairOptions();
    client.launch.groups.timing.rack_max = 1000;
    ASSERT_TRUE(p.Launch(p.c3, client));
    ASSERT_TRUE(p.Launch(p.c4));
    ASSERT_EQ(1u, p.c3.Send(kToPair, CountedBody(5), 10, -1, true, 5));
    ASSERT_TRUE(WaitUntil([&] { return Outstanding(p.c3.Sys(), 10, 1) == 0; }, 5000ms));
    ASSERT_TRUE(p.Launch(p.standby, PeersUp()));
    // from here the master's heartbeats to the standby are lost, until the master has left
    auto quiet = Hook(p.master);
    quiet->Add(Rule(kPktHeartbeat, -1, 2, SendVerdict::kDrop, -1));
    // the same bytes again: where the standby's list begins cannot be told
    ASSERT_EQ(1u, p.c3.Send(kToPair, CountedBody(5), 10, -1, true, 5));
    EXPECT_EQ(Range(6, 2), SendToPair(p.c3, 6, 2, 500us));
    ASSERT_TRUE(WaitUntil([&] { return p.master.Sys().Deliver()->Switched(); }, 15000ms))
        << "the master left the pair\n"
        << LogTail(p.master, 30);
    ASSERT_TRUE(WaitUntil([&] { return quiet->Fired() > 0; }, 5000ms));
    quiet->Clear();
    EXPECT_TRUE(WaitUntil([&] { return p.standby.Sys().Deliver()->Switched(); }, 10000ms))
        << "the standby heard it\n"
        << LogTail(p.standby, 30);
    EXPECT_NE(std::string::npos, LogTail(p.standby, 1000000).find("Partner Left The Pair"));
    ASSERT_TRUE(p.master.WaitCount(4, 10000ms)) << LogTail(p.master, 30);
    ASSERT_TRUE(p.standby.WaitCount(3, 10000ms)) << LogTail(p.standby, 30);
    std::this_thread::sleep_for(200ms);
    EXPECT_EQ((std::vector<int64_t>{5, 5, 6, 7}), NumbersFrom(SequenceOf(p.master), 3)) << "none held, none twice";
    EXPECT_EQ((std::vector<int64_t>{5, 6, 7}), NumbersFrom(SequenceOf(p.standby), 3));
    EXPECT_EQ('2', p.coord.Mode(10));
}

// The master in another process, killed: the standby notices the loss, switches and takes
// every client message once, in order.
TEST(HotBackupPairChild, RunMaster) {
    const char* coord = std::getenv(kChildEnv);
    if (!coord) GTEST_SKIP() << "runs only as the master of HotBackupPair.StandbyTakesOverWhenTheMasterIsKilled";
    const std::string text = coord;
    const std::size_t colon = text.find(':');
    ASSERT_NE(std::string::npos, colon);
    LiveMember master(10, 1);
    LiveOptions o = PairOptions();
    o.record = false;
    ASSERT_TRUE(master.Launch(text.substr(0, colon), static_cast<uint16_t>(std::stoi(text.substr(colon + 1))), o));
    // killed by the parent long before this ends
    for (int i = 0; i < 600; ++i) std::this_thread::sleep_for(100ms);
}

TEST(HotBackupPair, StandbyTakesOverWhenTheMasterIsKilled) {
    Pair p(kTakeoverLostS);
    const std::string env = std::string(kChildEnv) + "=" + p.coord.Ip() + ":" + std::to_string(p.coord.Port());
    std::vector<std::string> args = {"/proc/self/exe", "--gtest_filter=HotBackupPairChild.RunMaster"};
    std::vector<char*> argv;
    for (auto& s : args) argv.push_back(&s[0]);
    argv.push_back(nullptr);
    std::vector<std::string> envs = {env};
    for (char** e = environ; *e; ++e) envs.emplace_back(*e);
    std::vector<char*> envp;
    for (auto& s : envs) envp.push_back(&s[0]);
    envp.push_back(nullptr);
    posix_spawn_file_actions_t quiet;
    posix_spawn_file_actions_init(&quiet);
    posix_spawn_file_actions_addopen(&quiet, 1, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&quiet, 2, "/dev/null", O_WRONLY, 0);
    pid_t child = -1;
    const int spawned = ::posix_spawn(&child, "/proc/self/exe", &quiet, nullptr, argv.data(), envp.data());
    posix_spawn_file_actions_destroy(&quiet);
    ASSERT_EQ(0, spawned);
    struct Reap {
        pid_t pid;
        ~Reap() {
            if (pid > 0) {
                ::kill(pid, SIGKILL);
                ::waitpid(pid, nullptr, 0);
            }
        }
    } reap{child};
    // the child is master once the coordinator granted it and it sends its heartbeats
    ASSERT_TRUE(WaitUntil([&] { return p.coord.Primary(10) == 1 && p.coord.Count(kCoordHeartbeat) > 0; }, 20000ms));
    const LiveOptions o = PairOptions();
    ASSERT_TRUE(p.Launch(p.standby, o));
    ASSERT_EQ(2, p.standby.Sys().DeviceIdentity());
    ASSERT_TRUE(p.Launch(p.c3, PeersUp(o)));
    ASSERT_TRUE(p.Launch(p.c4, PeersUp(o)));
    const int64_t n = 300;
    std::vector<int64_t> t3 = SendToPair(p.c3, 0, n, 300us), t4 = SendToPair(p.c4, 0, n, 300us);
    ASSERT_TRUE(p.standby.WaitCount(static_cast<std::size_t>(n), 10000ms)) << "the child acknowledges notices";
    std::atomic<bool> up{false};
    ::kill(child, SIGKILL);
    ::waitpid(child, nullptr, 0);
    reap.pid = -1;
    std::thread a([&] {
        auto more = SendToPair(p.c3, n, n, 300us, &up);
        t3.insert(t3.end(), more.begin(), more.end());
    });
    auto more = SendToPair(p.c4, n, n, 300us, &up);
    t4.insert(t4.end(), more.begin(), more.end());
    a.join();
    EXPECT_EQ(Range(0, 2 * n), t3);
    EXPECT_EQ(Range(0, 2 * n), t4);
    ASSERT_TRUE(WaitUntil([&] { return p.standby.Sys().Deliver()->Switched(); }, 10000ms));
    ASSERT_TRUE(p.standby.WaitCount(static_cast<std::size_t>(4 * n), 15000ms));
    std::this_thread::sleep_for(100ms);
    const Seq s = SequenceOf(p.standby);
    EXPECT_EQ(Range(0, 2 * n), NumbersFrom(s, 3));
    EXPECT_EQ(Range(0, 2 * n), NumbersFrom(s, 4));
    EXPECT_EQ(1, p.standby.StateCalls());
    EXPECT_TRUE(p.standby.StateOnDeliverThread());
    EXPECT_EQ('2', p.coord.Mode(10));
    EXPECT_EQ(2, p.coord.Primary(10));
}

// A device restarted while the clients keep sending (the old master, after the standby took
// over): its start-up synchronisation learns where each client stands before it takes their
// traffic, so it delivers every message sent to it from then on, in sequence, none twice.
TEST(HotBackupPair, RestartedDeviceResynchronisesUnderTraffic) {
    Pair p(kTakeoverLostS);
    ASSERT_TRUE(p.LaunchAll());
    std::atomic<bool> stop{false}, up{true};
    // begun: sends under way or done; a send under way when the launch returns may have
    // reached the device before its start-up synchronisation, the next one cannot
    std::atomic<int64_t> sent3{0}, begun3{0};
    std::thread traffic([&] {
        for (int64_t i = 0; !stop.load() && i < 20000; ++i) {
            begun3.store(i + 1);
            SendToPair(p.c3, i, 1, 1000us, &up);
            sent3.store(i + 1);
        }
    });
    const JoinOnExit join{traffic, stop};
    ASSERT_TRUE(WaitUntil([&] { return sent3.load() > 100; }, 10000ms));
    up.store(false);
    p.master.Stop();
    ASSERT_TRUE(WaitUntil([&] { return p.standby.Sys().Deliver()->Switched(); }, 10000ms));
    p.master.Clear();
    ASSERT_TRUE(p.Launch(p.master, PeersUp()));
    const int64_t launched_at = begun3.load();
    up.store(true);
    EXPECT_EQ(2, p.master.Sys().DeviceIdentity()) << "the survivor stays master";
    EXPECT_EQ(nullptr, p.master.Sys().Deliver()->Notices()) << "single-device mode: rotation";
    ASSERT_TRUE(WaitUntil([&] { return sent3.load() > launched_at + 200; }, 10000ms));
    stop.store(true);
    traffic.join();
    const int64_t total = sent3.load();
    ASSERT_TRUE(WaitUntil([&] { return !NumbersFrom(SequenceOf(p.master), 3).empty() &&
                                       NumbersFrom(SequenceOf(p.master), 3).back() == total - 1; },
                          10000ms));
    const std::vector<int64_t> got = NumbersFrom(SequenceOf(p.master), 3);
    EXPECT_LE(got.front(), launched_at) << "in sequence from its start-up on";
    EXPECT_EQ(Range(got.front(), total - got.front()), got) << "no gap, nothing twice";
    ASSERT_TRUE(p.standby.WaitCount(static_cast<std::size_t>(total), 10000ms));
    EXPECT_EQ(Range(0, total), NumbersFrom(SequenceOf(p.standby), 3));
}

}  // namespace

namespace {

// A device restarted while its partner is still active (within the lost-over-time): the
// notice streams no longer match, the standby sees it and both devices leave the notice
// protocol for single-device mode instead of waiting for ever; the device that ran on
// delivers every message once in order, the restarted one everything from its start-up on.
struct RestartCase {
    const char* name;
    bool restart_master;
};

void PrintTo(const RestartCase& c, std::ostream* os) { *os << c.name; }

class HotBackupPairRestart : public ::testing::TestWithParam<RestartCase> {};

TEST_P(HotBackupPairRestart, NeitherDeviceHangs) {
    const RestartCase& c = GetParam();
    Pair p(kTakeoverLostS);
    ASSERT_TRUE(p.LaunchAll());
    LiveMember& restarted = c.restart_master ? p.master : p.standby;
    LiveMember& survivor = c.restart_master ? p.standby : p.master;
    std::atomic<bool> stop{false}, master_up{true}, standby_up{true};
    std::atomic<bool>& up = c.restart_master ? master_up : standby_up;
    std::atomic<int64_t> sent{0}, begun{0};  // as in RestartedDeviceResynchronisesUnderTraffic
    std::thread traffic([&] {
        for (int64_t i = 0; !stop.load() && i < 20000; ++i) {
            begun.store(i + 1);
            SendToPair(p.c3, i, 1, 1000us, &master_up, &standby_up);
            sent.store(i + 1);
        }
    });
    const JoinOnExit join{traffic, stop};
    ASSERT_TRUE(WaitUntil([&] { return sent.load() > 100 && survivor.Count() > 20; }, 10000ms));
    up.store(false);
    restarted.Stop();
    restarted.Clear();
    std::this_thread::sleep_for(300ms);  // a process takes its time to come back
    ASSERT_TRUE(p.Launch(restarted, PeersUp()));
    const int64_t launched_at = begun.load();
    up.store(true);
    ASSERT_NE(nullptr, restarted.Sys().Deliver()->Notices()) << "restarted into the active pair";
    EXPECT_TRUE(WaitUntil([&] { return survivor.Sys().Deliver()->Switched() && restarted.Sys().Deliver()->Switched(); },
                          20000ms))
        << "both devices left the notice protocol\n"
        << LogTail(survivor, 30) << LogTail(restarted, 30);
    EXPECT_TRUE(WaitUntil([&] { return sent.load() > launched_at + 200; }, 10000ms));
    stop.store(true);
    traffic.join();
    const int64_t total = sent.load();
    auto last_is = [&](LiveMember& m) {
        const std::vector<int64_t> got = NumbersFrom(SequenceOf(m), 3);
        return !got.empty() && got.back() == total - 1;
    };
    ASSERT_TRUE(WaitUntil([&] { return last_is(survivor) && last_is(restarted); }, 10000ms));
    EXPECT_EQ(Range(0, total), NumbersFrom(SequenceOf(survivor), 3)) << "nothing lost or twice on the survivor";
    const std::vector<int64_t> got = NumbersFrom(SequenceOf(restarted), 3);
    EXPECT_LE(got.front(), launched_at) << "in sequence from its start-up on\n" << LogTail(restarted, 60);
    EXPECT_EQ(Range(got.front(), total - got.front()), got) << "no gap, nothing twice";
    EXPECT_EQ('2', survivor.Sys().Hqtrs().Mode());
    EXPECT_EQ('2', restarted.Sys().Hqtrs().Mode());
}

INSTANTIATE_TEST_SUITE_P(Cases, HotBackupPairRestart,
                         ::testing::Values(RestartCase{"Standby", false}, RestartCase{"Master", true}),
                         [](const ::testing::TestParamInfo<RestartCase>& i) { return std::string(i.param.name); });

}  // namespace

namespace {

// ---- beside a device without start marks -------------------------------------------------
//
// One device of the pair plays a version that knows no start marks (sends none, drops those it
// gets, counts every position from the start of its list). Started together, the pair holds
// either way round: every message comes once, in one order on both devices, by notice, and
// nothing waits for the lost-over-time (30 s; every wait here is bounded well below it). A
// standby started after its master took traffic cannot be placed in the master's lists by such
// a partner: both devices leave the pair for single-device mode, each delivering every message
// it acknowledged once, in per-source order.
struct MixedCase {
    const char* name;
    bool master_marks;   // false: the master knows no marks; else the standby
    bool late;           // the standby starts after the clients sent the master traffic
};

void PrintTo(const MixedCase& c, std::ostream* os) { *os << c.name; }

class HotBackupPairMixed : public ::testing::TestWithParam<MixedCase> {};

TEST_P(HotBackupPairMixed, EachDeviceDeliversWhatItAcknowledgedOnce) {
    const MixedCase& c = GetParam();
    Pair p(kSteadyLostS);
    // a late standby finds its clients up (and waits for their answers as long as it takes)
    LiveOptions master = PairOptions(), standby = c.late ? PeersUp() : PairOptions();
    (c.master_marks ? standby : master).launch.notices.start_marks = false;
    // this version's standby beside a master that ignores its marks: how long it waits for
    // an acknowledgement before it gives up on them (the lost-over-time, unless set)
    standby.launch.notices.timing.mark_wait_ns = 1000000000;
    ASSERT_TRUE(p.Launch(p.master, master));
    std::atomic<bool> master_up{true}, standby_up{false};
    auto both = [&](int64_t first, int64_t count) {
        std::thread a(
            [&] { EXPECT_EQ(Range(first, count), SendToPair(p.c3, first, count, 0us, &master_up, &standby_up)); });
        EXPECT_EQ(Range(first, count), SendToPair(p.c4, first, count, 100us, &master_up, &standby_up));
        a.join();
    };
    const int64_t before = c.late ? 100 : 0, after = 200;
    if (c.late) {
        ASSERT_TRUE(p.Launch(p.c3));
        ASSERT_TRUE(p.Launch(p.c4));
        both(0, before);
        ASSERT_TRUE(WaitUntil([&] { return Outstanding(p.c3.Sys(), 10, 1) == 0 && Outstanding(p.c4.Sys(), 10, 1) == 0; },
                              5000ms))
            << "the master acknowledged all";
        ASSERT_TRUE(p.Launch(p.standby, standby));
    } else {
        ASSERT_TRUE(p.Launch(p.standby, standby));
        ASSERT_TRUE(p.Launch(p.c3, PeersUp()));
        ASSERT_TRUE(p.Launch(p.c4, PeersUp()));
    }
    CDeliverNotices* mn = p.master.Sys().Deliver()->Notices();
    CDeliverNotices* sn = p.standby.Sys().Deliver()->Notices();
    ASSERT_NE(nullptr, mn);
    ASSERT_NE(nullptr, sn);
    standby_up.store(true);
    both(before, after);
    const std::size_t total = static_cast<std::size_t>(2 * (before + after));
    ASSERT_TRUE(p.master.WaitCount(total, 15000ms)) << p.master.Count() << "\n" << LogTail(p.master);
    ASSERT_TRUE(p.standby.WaitCount(static_cast<std::size_t>(2 * after), 15000ms))
        << p.standby.Count() << "\n" << LogTail(p.standby);
    if (!c.late) {
        // this version's standby stops asking a master that ignores its marks, and goes on
        EXPECT_TRUE(WaitUntil([&] { return c.master_marks || LogTail(p.standby, 1000000).find(
                                                 "Deliver-Start-Marks Not Acknowledged By Member ( 1 )") !=
                                                 std::string::npos; },
                              10000ms));
        both(before + after, 20);
        ASSERT_TRUE(p.master.WaitCount(total + 40, 15000ms)) << LogTail(p.master);
        ASSERT_TRUE(p.standby.WaitCount(total + 40, 15000ms)) << LogTail(p.standby);
    } else {
        EXPECT_TRUE(WaitUntil([&] { return p.master.Sys().Deliver()->Switched() && p.standby.Sys().Deliver()->Switched(); },
                              15000ms))
            << "both devices left the pair\n"
            << LogTail(p.master, 30) << LogTail(p.standby, 30);
    }
    std::this_thread::sleep_for(200ms);
    const Seq m = SequenceOf(p.master), s = SequenceOf(p.standby);
    const int64_t sent = c.late ? before + after : after + 20;
    for (int16_t client : {int16_t(3), int16_t(4)}) {
        EXPECT_EQ(Range(0, sent), NumbersFrom(m, client)) << "every message the master acknowledged, once";
        EXPECT_EQ(Range(before, sent - before), NumbersFrom(s, client)) << "every message the standby acknowledged, once";
    }
    if (c.late) {
        EXPECT_EQ('2', p.coord.Mode(10));
        return;
    }
    EXPECT_EQ(m, s) << "one order on both devices";
    EXPECT_TRUE(WaitUntil([&] { return mn->DeliveredByNotice() == 2 * static_cast<uint64_t>(sent) &&
                                       sn->DeliveredByNotice() == 2 * static_cast<uint64_t>(sent); },
                          2000ms))
        << "as the pair";
    EXPECT_EQ(0u, mn->DeliveredAlone());
    EXPECT_FALSE(p.master.Sys().Deliver()->Switched());
    EXPECT_FALSE(p.standby.Sys().Deliver()->Switched());
    EXPECT_EQ('1', p.coord.Mode(10));
    // this version's device counted both clients from the start of its lists
    CDeliverNotices* own = c.master_marks ? mn : sn;
    EXPECT_TRUE(own->CountedFromStart(1));
    EXPECT_TRUE(own->CountedFromStart(2));
    if (!c.master_marks) {
        EXPECT_FALSE(sn->MarksKnown());
    }
}

INSTANTIATE_TEST_SUITE_P(Cases, HotBackupPairMixed,
                         ::testing::Values(MixedCase{"JointStartMasterWithoutMarks", false, false},
                                           MixedCase{"JointStartStandbyWithoutMarks", true, false},
                                           MixedCase{"LateStartMasterWithoutMarks", false, true},
                                           MixedCase{"LateStartStandbyWithoutMarks", true, true}),
                         [](const ::testing::TestParamInfo<MixedCase>& i) { return std::string(i.param.name); });

// A pair of this version started together: the standby names a client's messages by count from
// its first one as soon as the mark naming that message has gone, and the master serves a
// notice only once it knows where the standby begins, however marks and notices cross. A
// client's marks lost (its first-message mark, or that and the "nothing held" before it): the
// notices naming it wait at the master for their resend (the standby goes on, its notices
// acknowledged). Every mark held back until the notices are in: the master, told of no mark,
// counts from the start of its lists, which the marks confirm when they come. Either way one
// order on both devices, each message once, and the pair holds.
struct CrossCase {
    const char* name;
    int64_t mark_position;  // the start marks held back: this position's, -1 every one
    int pass;               // ... after this many of them went
};

// Drops the start marks of one position (-1: all) after the first few went, until released.
class HoldMarks : public SendHook {
public:
    HoldMarks(int64_t position, int pass) : m_position(position), m_pass(pass) {}
    SendVerdict OnSend(const SendKey& key, const sockaddr_in&) override {
        SendVerdict v;
        if (key.type != kPktStartMark || (m_position >= 0 && key.sequence != m_position) || m_released.load())
            return v;
        if (m_passed.fetch_add(1) >= m_pass) v.action = SendVerdict::kDrop;
        return v;
    }
    void Release() { m_released.store(true); }

private:
    const int64_t m_position;
    const int m_pass;
    std::atomic<int> m_passed{0};
    std::atomic<bool> m_released{false};
};

void PrintTo(const CrossCase& c, std::ostream* os) { *os << c.name; }

class HotBackupPairMarksCrossNotices : public ::testing::TestWithParam<CrossCase> {};

TEST_P(HotBackupPairMarksCrossNotices, OneOrderOnBothDevices) {
    const CrossCase& c = GetParam();
    Pair p;
    auto hold = std::make_shared<HoldMarks>(c.mark_position, c.pass);
    LiveOptions standby = PairOptions();
    standby.send_hook = hold;
    ASSERT_TRUE(p.Launch(p.master));
    ASSERT_TRUE(p.Launch(p.standby, standby));
    ASSERT_TRUE(p.Launch(p.c3, PeersUp()));
    ASSERT_TRUE(p.Launch(p.c4, PeersUp()));
    CDeliverNotices* mn = p.master.Sys().Deliver()->Notices();
    CDeliverNotices* sn = p.standby.Sys().Deliver()->Notices();
    ASSERT_NE(nullptr, mn);
    ASSERT_NE(nullptr, sn);
    const int64_t n = 100;
    std::thread a([&] { EXPECT_EQ(Range(0, n), SendToPair(p.c3, 0, n, 200us)); });
    EXPECT_EQ(Range(0, n), SendToPair(p.c4, 0, n, 0us));
    a.join();
    // the notices are acknowledged while the marks are held
    ASSERT_TRUE(p.standby.WaitCount(2 * n, 15000ms)) << p.standby.Count() << "\n" << LogTail(p.standby);
    if (c.mark_position >= 0) {
        EXPECT_TRUE(NumbersFrom(SequenceOf(p.master), 3).empty()) << "client 3's messages wait for its mark";
        EXPECT_EQ(c.pass ? kMarkNothingHeld : 0, mn->StartMark(1));
    } else {
        ASSERT_TRUE(p.master.WaitCount(2 * n, 15000ms)) << p.master.Count() << "\n" << LogTail(p.master);
        EXPECT_TRUE(mn->CountedFromStart(1));
        EXPECT_TRUE(mn->CountedFromStart(2));
    }
    hold->Release();
    ASSERT_TRUE(p.master.WaitCount(2 * n, 15000ms)) << p.master.Count() << "\n" << LogTail(p.master);
    EXPECT_TRUE(WaitUntil([&] { return sn->StartMark(1) == kMarkFirstMessage && sn->StartMark(2) == kMarkFirstMessage; },
                          5000ms))
        << "the master took both marks";
    EXPECT_EQ(SequenceOf(p.master), SequenceOf(p.standby)) << "one order on both devices";
    EXPECT_EQ(Range(0, n), NumbersFrom(SequenceOf(p.master), 3));
    EXPECT_EQ(Range(0, n), NumbersFrom(SequenceOf(p.master), 4));
    EXPECT_TRUE(WaitUntil([&] { return mn->DeliveredByNotice() == static_cast<uint64_t>(2 * n); }, 2000ms));
    EXPECT_FALSE(mn->Desynced());
    EXPECT_FALSE(sn->Desynced());
    EXPECT_EQ('1', p.coord.Mode(10));
}

INSTANTIATE_TEST_SUITE_P(Cases, HotBackupPairMarksCrossNotices,
                         ::testing::Values(CrossCase{"AClientsFirstMessageMarkLost", 1, 1},
                                           CrossCase{"AClientsMarksLost", 1, 0},
                                           CrossCase{"EveryMarkAfterTheNotices", -1, 0}),
                         [](const ::testing::TestParamInfo<CrossCase>& i) { return std::string(i.param.name); });

// A master whose partner had sent no mark when a notice named a position counts that position
// from the start of its list; a first-message mark that comes later must name the first
// message of that list: one that does is taken (the pair goes on), one that names another
// message shows the two lists began apart, and the master leaves the pair.
TEST(HotBackupPair, AMarkAfterCountingFromTheStartMustNameTheListsFirstMessage) {
    Pair p;
    // no standby runs: the datagrams below play it
    ASSERT_TRUE(p.Launch(p.master));
    ASSERT_TRUE(p.Launch(p.c3));
    CDeliverNotices* notices = p.master.Sys().Deliver()->Notices();
    ASSERT_NE(nullptr, notices);
    const int fd = ::socket(AF_INET, SOCK_DGRAM, 0);
    ASSERT_GE(fd, 0);
    sockaddr_in to = AddressOf(p.master);
    auto send = [&](const uint8_t* buf, std::size_t n) {
        ASSERT_GT(n, 0u);
        ASSERT_EQ(static_cast<ssize_t>(n), ::sendto(fd, buf, n, 0, reinterpret_cast<sockaddr*>(&to), sizeof to));
    };
    uint8_t buf[kControlDatagramMax];
    const uint8_t pair[2] = {1, 1};
    send(buf, BuildDeliverNotice(buf, sizeof buf, FromDevice(2, kPktDeliverNotice, 0), pair, sizeof pair));
    ASSERT_EQ(1u, p.c3.Send(kToPair, CountedBody(0), 10, -1, true, 0));
    ASSERT_TRUE(p.master.WaitCount(1, 5000ms));
    EXPECT_TRUE(notices->CountedFromStart(1));
    const std::vector<uint8_t> first = CountedBody(0);
    const uint64_t fp = MessageFingerprint(kToPair, 0, first.data(), first.size());
    send(buf, BuildStartMark(buf, sizeof buf, FromDevice(2, kPktStartMark, 1), fp, kMarkFirstMessage));
    send(buf, BuildDeliverNotice(buf, sizeof buf, FromDevice(2, kPktDeliverNotice, 1), pair, sizeof pair));
    ASSERT_EQ(1u, p.c3.Send(kToPair, CountedBody(1), 10, -1, true, 1));
    ASSERT_TRUE(p.master.WaitCount(2, 5000ms)) << "the mark named the list's first message";
    EXPECT_FALSE(notices->Desynced());
    send(buf, BuildStartMark(buf, sizeof buf, FromDevice(2, kPktStartMark, 1), fp + 1, kMarkFirstMessage));
    EXPECT_TRUE(WaitUntil([&] { return notices->Desynced(); }, 5000ms));
    // the line is written just after the flag is set
    EXPECT_TRUE(WaitUntil(
        [&] {
            return LogTail(p.master, 1000000).find("Start Mark Differs From The Counted Start") != std::string::npos;
        },
        5000ms));
    ::close(fd);
}

}  // namespace
