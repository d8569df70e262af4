// Drives one device of a hot-backup pair (master or standby, by the first input byte) through
// its deliver notices with a script of hostile datagrams: raw bytes, and well-formed notices,
// notice ACKs, NAKs, probes, start marks and mark ACKs with fuzzed sequences, positions, pair
// bytes, fingerprints and kinds, interleaved with app messages entering the source lists (in
// order, ahead of a gap, or again; drawn from a small set of contents, so a mark's fingerprint
// may fit none, one or several held messages), handler ticks and the deliver thread's passes,
// finishing ones included. No bus thread runs: the fuzzing thread plays receiver, handler and
// deliver thread, so an input replays the same way every time.
//
// What must hold whatever arrives:
// - every datagram sits in a heap block of exactly its size, so a read past it is caught;
// - each position's messages are delivered in list order, each once, and a stop delivers all
//   the lists hold;
// - a pass returns what it delivered, and every delivery counts once, alone or by notice;
// - the master delivers alone only where a start mark came, never the message a first-message
//   mark names while it stays in step, by notice no more than the notices named, beginning
//   with the message the first-message mark names, nothing where the standby said it holds
//   nothing (either unless a notice named the position before the mark), and leaves the pair
//   when a position's first message changes; it acknowledges only marks it took;
// - it counts a position from the start of its list, with no mark for it, only while the
//   partner has sent no mark at all, and then leaves the pair when a first-message mark names
//   another message than that list's first;
// - with its start marks off (a device of a version without them) it acknowledges none, keeps
//   none and delivers nothing alone;
// - the standby, which built and sent nothing (its control thread does not run), delivers
//   nothing by notice, counts no acknowledgement and no mark, and resends nothing.
#include <algorithm>
#include <array>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <map>
#include <memory>
#include <unordered_map>
#include <vector>

#include "BusFuzzSupport.h"
#include "infra/vorn/AppMsgDeliver.h"
#include "infra/vorn/DeliverNotices.h"
#include "infra/vorn/GroupsManager.h"
#include "infra/vorn/VornSystem.h"
#include "infra/vorn/VornThreads.h"
#include "infra/vorn/VornWindow.h"
#include "infra/vorn/VornWire.h"

using namespace OXA::VORN;

namespace {

// Group 10 is the pair (hot-backup, member 1 is this device, member 2 the partner, which the
// table leaves out so that the delivery set-up starts no control thread of its own); group 20
// holds clients 3 and 4, group 30 client 5. Positions: 0 the pair's group list (the inferior
// one), 1 to 3 the clients.
constexpr int16_t kPairGroup = 10;
constexpr int16_t kOwnMember = 1;
constexpr int16_t kPartner = 2;
constexpr int kPositions = 4;
constexpr int16_t kMsgId = 0x100;

class Sink : public IDgramSink {
public:
    ssize_t Send(SinkChannel, const uint8_t*, std::size_t length, const sockaddr_in&, int16_t, int16_t) override {
        return static_cast<ssize_t>(length);
    }
};

VornLayout MakeLayout() {
    return bus_fuzz::MakeLayout(4, {{kPairGroup, '0', '0', 1}, {20, '1', '1', 2}, {30, '1', '1', 1}},
                                {{kOwnMember, kPairGroup}, {3, 20}, {4, 20}, {5, 30}});
}

using Reader = bus_fuzz::ScriptReader;

// The contents messages are drawn from: few, so fingerprints collide on purpose.
uint64_t ContentFingerprint(uint8_t content) {
    const uint8_t d = content >> 2;
    return MessageFingerprint(kMsgId, content & 3, &d, 1);
}

// One delivery seen during a pass, with the counters as they stood when it was made.
struct Delivery {
    int pos;
    uint64_t fp;
    uint64_t alone;
    uint64_t notice;
    char mark;
};

struct Held {
    int pos;
    int64_t seq;
    uint64_t fp;
};

struct Run {
    bool master = true;
    bool marks = true;
    CDeliverNotices* notices = nullptr;
    CAppMsgDeliver* deliver = nullptr;
    std::unordered_map<const void*, Held> held;  // by the data pointer the callback gets
    int64_t next_delivered[kPositions] = {0};
    bool in_pass = false;
    std::vector<Delivery> pass_log;
    // ---- the master's start marks as this harness saw them accepted
    bool first_known[kPositions] = {false};
    uint64_t first_fp[kPositions] = {0};
    bool named[kPositions] = {false};                 // some notice named the position
    bool nothing_before_named[kPositions] = {false};  // '0' taken before any notice named it
    bool first_before_named[kPositions] = {false};    // '1' taken before any notice named it
    std::vector<uint64_t> alone_fps[kPositions];
    bool any_mark = false;                 // the partner's mark was taken
    bool counted[kPositions] = {false};    // counted from the list's start
    uint64_t list_first_fp[kPositions] = {0};
    bool list_first_known[kPositions] = {false};
    int64_t by_notice[kPositions] = {0};
    // the most each notice sequence can name of a position (the window keeps one per sequence)
    std::map<int32_t, std::array<int64_t, kPositions>> named_by_seq;
    int64_t notices_fed = 0;
    // the mark being handed over, for the acknowledgement it may cause
    char cur_kind = 0;
    uint64_t cur_fp = 0;
};

Run* g_run = nullptr;

void OnDeliver(uint32_t, uint32_t, const void* data, uint32_t, uint64_t, const VornMsgSource*) {
    Run& r = *g_run;
    auto it = r.held.find(data);
    if (it == r.held.end()) __builtin_trap();  // a message nobody appended
    const Held h = it->second;
    r.held.erase(it);
    if (h.seq != r.next_delivered[h.pos]) __builtin_trap();  // out of list order, skipped or twice
    if (r.next_delivered[h.pos] == 0) {
        r.list_first_fp[h.pos] = h.fp;
        r.list_first_known[h.pos] = true;
    }
    ++r.next_delivered[h.pos];
    if (r.in_pass)
        r.pass_log.push_back({h.pos, h.fp, r.notices->DeliveredAlone(), r.notices->DeliveredByNotice(),
                              r.notices->StartMark(h.pos)});
}

class Hook : public SendHook {
public:
    SendVerdict OnSend(const SendKey& key, const sockaddr_in&) override {
        Run& r = *g_run;
        switch (key.type) {
            case kPktStartMarkAck: {
                // only a mark that was taken, and not one that changed a position's first message
                if (!r.master || !r.marks || key.sequence < 0 || key.sequence >= kPositions) __builtin_trap();
                const int p = key.sequence;
                if (r.notices->StartMark(p) == 0 && !r.notices->CountedFromStart(p)) __builtin_trap();
                if (r.cur_kind == kMarkFirstMessage && r.first_known[p] && r.cur_fp != r.first_fp[p]) __builtin_trap();
                break;
            }
            case kPktNoticeAck:
            case kPktNoticeNak:
                if (!r.master) __builtin_trap();
                break;
            default:
                // notices, marks and probes: the master sends none, and the standby (whose
                // control thread does not run) built none, so it has none to resend
                __builtin_trap();
        }
        SendVerdict v;
        v.action = SendVerdict::kDrop;
        return v;
    }
};

// What a datagram handed to the receiver path may name, noted before it is handed over.
void NoteNotice(Run& r, const uint8_t* data, std::size_t length) {
    VornHeader h;
    if (!ReadHostHeader(data, length, h) || h.type != kPktDeliverNotice) return;
    ++r.notices_fed;
    std::array<int64_t, kPositions> sum{};
    for (std::size_t i = kHeaderSize; i + 1 < length; i += 2) {
        if (data[i] >= kPositions) continue;
        r.named[data[i]] = true;
        sum[data[i]] += data[i + 1];
    }
    auto it = r.named_by_seq.find(h.sequence);
    if (it == r.named_by_seq.end()) {
        r.named_by_seq.emplace(h.sequence, sum);
    } else {
        for (int p = 0; p < kPositions; ++p) it->second[p] = std::max(it->second[p], sum[p]);
    }
}

int64_t NoticeBound(const Run& r, int pos) {
    int64_t b = 0;
    for (const auto& e : r.named_by_seq) b += e.second[pos];
    return b;
}

// The receiver: a datagram of the pair's own group is heard first, then acted on.
void Receive(Run& r, const uint8_t* bytes, std::size_t length) {
    std::unique_ptr<uint8_t[]> block(new uint8_t[length ? length : 1]);
    if (length) std::memcpy(block.get(), bytes, length);
    const uint8_t* data = block.get();
    VornHeader h;
    const bool header = ReadHostHeader(data, length, h);
    if (header && h.src_group_id == kPairGroup) r.notices->Heard(h.src_group_id, h.src_member_id, false);
    NoteNotice(r, data, length);

    // a start mark the master should take: what it then says of the position
    uint64_t fp = 0;
    char kind = 0;
    const bool mark = r.master && r.marks && header && h.type == kPktStartMark && h.src_group_id == kPairGroup &&
                      h.src_member_id == kPartner && ReadStartMark(data, length, fp, kind) && h.sequence >= 0 &&
                      h.sequence < kPositions;
    const int pos = mark ? h.sequence : 0;
    const char before = mark ? r.notices->StartMark(pos) : 0;
    const bool was_desynced = r.notices->Desynced();
    r.cur_kind = mark ? kind : 0;
    r.cur_fp = fp;
    r.notices->OnReceived(data, length);
    r.cur_kind = 0;
    if (!mark) return;
    if (kind == kMarkNothingHeld || kind == kMarkFirstMessage) r.any_mark = true;
    const char after = r.notices->StartMark(pos);
    if (r.counted[pos]) {
        // counted from the list's start: a mark changes nothing, and one naming another first
        // message takes the device out of step
        if (after != 0 || !r.notices->CountedFromStart(pos)) __builtin_trap();
        if (kind == kMarkFirstMessage && r.list_first_known[pos] && fp != r.list_first_fp[pos] &&
            !r.notices->Desynced())
            __builtin_trap();
        if (kind == kMarkFirstMessage && fp == r.list_first_fp[pos] && r.notices->Desynced() != was_desynced)
            __builtin_trap();
        return;
    }
    if (kind == kMarkFirstMessage) {
        if (after != kMarkFirstMessage) __builtin_trap();
        if (r.first_known[pos]) {
            // the standby names one first message per position in its life
            if (fp != r.first_fp[pos] && !r.notices->Desynced()) __builtin_trap();
        } else {
            r.first_known[pos] = true;
            r.first_fp[pos] = fp;
            r.first_before_named[pos] = !r.named[pos];
        }
    } else if (before == 0) {
        if (after != kMarkNothingHeld) __builtin_trap();
        r.nothing_before_named[pos] = !r.named[pos];
    } else if (after != before) {
        __builtin_trap();  // a late "nothing held" changes nothing
    }
}

// The handler: a queued notice NAK or probe (heard by the receiver before it was queued).
void Handle(Run& r, const uint8_t* bytes, std::size_t length) {
    std::unique_ptr<uint8_t[]> block(new uint8_t[length ? length : 1]);
    if (length) std::memcpy(block.get(), bytes, length);
    VornHeader h;
    if (ReadHostHeader(block.get(), length, h) && h.src_group_id == kPairGroup)
        r.notices->Heard(h.src_group_id, h.src_member_id, h.type == kPktHeartbeat);
    r.notices->OnHandler(block.get(), length);
}

// Sorts the deliveries of one pass into batches (each batch is followed by one counter rising
// by exactly its size) and checks each against what the marks and notices allow.
void CheckPass(Run& r, std::size_t total, bool finishing, uint64_t a0, uint64_t n0) {
    const uint64_t a1 = r.notices->DeliveredAlone(), n1 = r.notices->DeliveredByNotice();
    if (r.pass_log.size() != total || (a1 - a0) + (n1 - n0) != total) __builtin_trap();
    if (!r.master && total) __builtin_trap();  // the standby delivers acknowledged notices only
    const std::size_t n = r.pass_log.size();
    for (std::size_t i = 0; i < n;) {
        std::size_t j = i;
        while (j < n && r.pass_log[j].alone == r.pass_log[i].alone && r.pass_log[j].notice == r.pass_log[i].notice) ++j;
        const uint64_t k = j - i;
        const uint64_t next_a = j < n ? r.pass_log[j].alone : a1;
        const uint64_t next_n = j < n ? r.pass_log[j].notice : n1;
        const uint64_t da = next_a - r.pass_log[i].alone, dn = next_n - r.pass_log[i].notice;
        const bool alone = da == k && dn == 0;
        if (!alone && !(dn == k && da == 0)) __builtin_trap();
        for (std::size_t x = i; x < j; ++x) {
            const Delivery& d = r.pass_log[x];
            if (alone) {
                if (d.mark == 0 || !r.marks) __builtin_trap();  // alone only where the standby said where it begins
                r.alone_fps[d.pos].push_back(d.fp);
            } else {
                // the notices count from the standby's first message
                if (r.by_notice[d.pos] == 0 && r.first_before_named[d.pos] && d.fp != r.first_fp[d.pos])
                    __builtin_trap();
                if (++r.by_notice[d.pos] > NoticeBound(r, d.pos)) __builtin_trap();
                if (d.mark == kMarkNothingHeld && r.nothing_before_named[d.pos]) __builtin_trap();
            }
        }
        i = j;
    }
    // counted from the start only while no mark had come from the partner
    for (int p = 0; p < kPositions; ++p) {
        const bool counted = r.notices->CountedFromStart(p);
        if (counted && !r.counted[p] && (r.any_mark || !r.master || !r.marks)) __builtin_trap();
        if (r.counted[p] && !counted) __builtin_trap();
        r.counted[p] = counted;
    }
    if (finishing || !r.master || r.notices->Desynced()) return;
    // in step: the standby's first message was never this device's alone
    for (int p = 0; p < kPositions; ++p) {
        if (!r.first_known[p] || r.notices->StartMark(p) != kMarkFirstMessage) continue;
        const auto& fps = r.alone_fps[p];
        if (std::find(fps.begin(), fps.end(), r.first_fp[p]) != fps.end()) __builtin_trap();
    }
}

int32_t FuzzSeq(Reader& in, const Run& r) {
    const uint8_t mode = in.Byte();
    switch (mode % 5) {
        case 0: return static_cast<int8_t>(in.Byte());
        case 1: return in.Byte() % 16;
        case 2: return in.Int32();
        case 3: return static_cast<int32_t>(r.notices->NoticesAcknowledged()) + static_cast<int8_t>(in.Byte()) % 4;
        default: return static_cast<int32_t>(r.notices_fed) - 1 + static_cast<int8_t>(in.Byte()) % 3;
    }
}

// A header as the partner (mostly), this device or a client would write it, in either byte
// order; the receiver rewrites it to host order before the notices see it.
VornHeader FuzzHeader(Reader& in, uint8_t type, int32_t seq) {
    const uint8_t who = in.Byte();
    VornHeader h;
    h.type = type;
    h.sequence = seq;
    h.byte_order = (who & 0x80) ? CharOfOrder(ByteOrder::Big) : CharOfOrder(ByteOrder::Little);
    switch (who % 8) {
        case 6: h.src_group_id = kPairGroup; h.src_member_id = kOwnMember; h.src_member_index = 0; break;
        case 7: h.src_group_id = 20; h.src_member_id = 3; h.src_member_index = 2; break;
        default: h.src_group_id = kPairGroup; h.src_member_id = kPartner; h.src_member_index = 1; break;
    }
    h.src_group_index = h.src_group_id == kPairGroup ? 0 : 1;
    h.dst_group_id = kPairGroup;
    h.dst_member_id = (who & 0x40) ? -1 : kOwnMember;
    return h;
}

void FeedBuilt(Run& r, uint8_t* buf, std::size_t n, bool handler) {
    if (!n) return;
    NormalizeHeader(buf, n);
    if (handler)
        Handle(r, buf, n);
    else
        Receive(r, buf, n);
}

// A start mark or its ACK: any position, kind '0', '1' or another character.
void FeedMark(Run& r, Reader& in, uint8_t type) {
    const uint8_t sel = in.Byte();
    int32_t pos = sel % 6;  // 4 and 5 lie outside the lists
    if (sel & 0x80) pos = in.Int32();
    const uint8_t how = in.Byte();
    const char kind = (how & 3) == 0 ? kMarkNothingHeld : (how & 3) == 3 ? static_cast<char>(in.Byte()) : kMarkFirstMessage;
    const uint64_t fp = (how & 4) ? in.Int64() : ContentFingerprint(in.Byte() % 16);
    const VornHeader h = FuzzHeader(in, type, pos);
    uint8_t buf[kStartMarkSize];
    std::size_t n = BuildStartMark(buf, sizeof buf, h, fp, kMarkFirstMessage);
    if (n) buf[kStartMarkSize - 1] = static_cast<uint8_t>(kind);
    FeedBuilt(r, buf, n, false);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    Reader in{data, size};
    const uint8_t config = in.Byte();
    const bool master = !(config & 1);
    const bool marks = !(config & 0x20);

    CVornSystem sys;
    sys.SetOwnIds(kPairGroup, kOwnMember);
    sys.SetPartitions({0, 0, 0, 0});
    sys.SetDeviceIdentity(master ? 1 : 2);
    bus_fuzz::StepClock clock;
    Sink sink;
    std::unique_ptr<CGroupsManager> mgr(new CGroupsManager(sys));
    GroupsOptions o;
    o.sink = &sink;
    o.clock = &clock;
    o.netmask = [](const char*) { return 0u; };
    if (!mgr->Init(MakeLayout(), 0, o)) __builtin_trap();
    std::unique_ptr<CAppMsgDeliver> deliver(new CAppMsgDeliver(sys, *mgr));
    if (!deliver->Init(&OnDeliver, 0) || deliver->PositionCount() != kPositions || deliver->Notices())
        __builtin_trap();

    // the windows that fill each position's list, in the order the delivery set-up took them
    CRecvWindow* windows[kPositions] = {nullptr};
    const VornMsgSource* sources[kPositions] = {nullptr};
    static const VornMsgSource kGroupSource{};
    {
        int p = 0;
        for (std::size_t gi = 0; gi < mgr->GroupCount(); ++gi) {
            CGroupSession& g = mgr->Group(gi);
            if (g.HotBackup()) {
                windows[p] = g.GroupWindow();
                sources[p++] = &kGroupSource;
                continue;
            }
            for (std::size_t m = 0; m < g.MemberCount(); ++m) {
                windows[p] = g.Member(m).recv;
                sources[p++] = &g.Member(m).source;
            }
        }
        if (p != kPositions) __builtin_trap();
    }

    Run run;
    run.master = master;
    run.marks = marks;
    g_run = &run;
    sys.SendPath().SetHook(std::make_shared<Hook>());

    sockaddr_in partner{};
    MakeAddress("127.0.0.1", 7002, partner);
    std::unique_ptr<CDeliverNotices> notices(new CDeliverNotices(sys, *deliver));
    if (!notices->Init(master ? CDeliverNotices::Role::kMaster : CDeliverNotices::Role::kStandby,
                       2u << ((config >> 3) & 3), partner, kPartner))
        __builtin_trap();
    NoticeTiming timing;
    timing.wait_ms = 1;
    timing.probe_interval_ns = 1000000;
    timing.nak_interval_ns = 1000000;
    timing.restart_proof_ns = (config & 4) ? 1 : INT64_MAX / 4;
    // 1 ns: a mark waits out its time between two passes; else never within an input
    timing.mark_wait_ns = (config & 2) ? 1 : INT64_MAX / 4;
    NoticeOptions options;
    options.timing = timing;
    options.start_marks = marks;
    notices->SetOptions(options);
    run.notices = notices.get();
    run.deliver = deliver.get();

    bool sticky_finishing = false;
    bool switched = false;
    auto pass = [&](bool finish_now) {
        if (switched) {
            deliver->RotationRound();
            return;
        }
        sticky_finishing = sticky_finishing || finish_now;
        const bool finishing = sticky_finishing || notices->Desynced();
        const uint64_t a0 = notices->DeliveredAlone(), n0 = notices->DeliveredByNotice();
        run.pass_log.clear();
        run.in_pass = true;
        bool done = false;
        const std::size_t total = notices->Pass(finishing, &done);
        run.in_pass = false;
        CheckPass(run, total, finishing, a0, n0);
        if (done) {
            switched = true;
            deliver->RotationRound();
        }
    };

    int ops = 0;
    while (in.n && ++ops < 4096) {
        const uint8_t op = in.Byte();
        switch (op % 13) {
            case 0: {  // raw bytes, possibly behind a header of the partner's
                const uint8_t how = in.Byte();
                const std::size_t len = in.Byte() % 81;
                const uint8_t* raw;
                if (!in.Take(len, raw)) break;
                std::vector<uint8_t> buf(raw, raw + len);
                if ((how & 3) == 1 && len >= kHeaderSize) {
                    const uint8_t type = static_cast<uint8_t>(64 + in.Byte() % 7);
                    const int32_t seq = FuzzSeq(in, run);
                    const VornHeader h = FuzzHeader(in, type, seq);
                    uint8_t head[kHeaderSize];
                    if (BuildControl(head, sizeof head, h) == kHeaderSize) {
                        std::memcpy(buf.data(), head, kHeaderSize);
                        NormalizeHeader(buf.data(), len);
                        // the payload length last, in host order like the rest of the header now
                        const int32_t payload = (how & 4) ? static_cast<int32_t>(len - kHeaderSize) : in.Int32();
                        std::memcpy(buf.data() + kHeaderSize - 4, &payload, 4);
                    }
                }
                if (how & 8)
                    Handle(run, buf.data(), len);
                else
                    Receive(run, buf.data(), len);
                break;
            }
            case 1: {  // a deliver notice
                const int32_t seq = FuzzSeq(in, run);
                const std::size_t pairs = 1 + in.Byte() % 24;
                uint8_t bytes[kMaxNoticePairBytes];
                for (std::size_t i = 0; i < pairs; ++i) {
                    const uint8_t a = in.Byte(), b = in.Byte();
                    bytes[2 * i] = (a & 0x80) ? a : a % 6;
                    bytes[2 * i + 1] = (b & 0x80) ? b : b % 4;
                }
                const VornHeader h = FuzzHeader(in, kPktDeliverNotice, seq);
                uint8_t buf[kHeaderSize + kMaxNoticePairBytes];
                FeedBuilt(run, buf, BuildDeliverNotice(buf, sizeof buf, h, bytes, 2 * pairs), false);
                break;
            }
            case 2: {  // a notice ACK
                const VornHeader h = FuzzHeader(in, kPktNoticeAck, FuzzSeq(in, run));
                uint8_t buf[kHeaderSize];
                FeedBuilt(run, buf, BuildControl(buf, sizeof buf, h), false);
                break;
            }
            case 3: {  // a notice NAK
                const int32_t first = FuzzSeq(in, run);
                int32_t last;
                if (in.Byte() & 1) {
                    last = FuzzSeq(in, run);
                } else {  // a few after first, wrapping as the wire's numbers do
                    last = static_cast<int32_t>(static_cast<uint32_t>(first) + in.Byte() % 8);
                }
                const VornHeader h = FuzzHeader(in, kPktNoticeNak, 0);
                uint8_t buf[kRangeSize];
                FeedBuilt(run, buf, BuildRange(buf, sizeof buf, h, first, last), true);
                break;
            }
            case 4: {  // a probe
                const VornHeader h = FuzzHeader(in, kPktNoticeProbe, FuzzSeq(in, run));
                uint8_t buf[kHeaderSize];
                FeedBuilt(run, buf, BuildControl(buf, sizeof buf, h), true);
                break;
            }
            case 5:
                FeedMark(run, in, kPktStartMark);
                break;
            case 6:
                FeedMark(run, in, kPktStartMarkAck);
                break;
            case 7:
            case 8: {  // an app message into a source window: in order, ahead of a gap, or again
                const int pos = in.Byte() % kPositions;
                const uint8_t how = in.Byte();
                const uint8_t content = in.Byte() % 16;
                CRecvWindow* w = windows[pos];
                const int64_t next = w->NextExpected();
                int64_t seq = next;
                if (how % 8 == 5 || how % 8 == 6) seq = next + 1 + (how >> 3) % 6;
                if (how % 8 == 7) seq = next - 1 - (how >> 3) % 3;
                VornBuffer* b = mgr->AppPool().Get();
                if (!b) __builtin_trap();
                VornHeader h;
                h.type = kPktApp;
                h.sequence = WireSeq(seq);
                h.src_group_id = kPairGroup;
                h.dst_group_id = kPairGroup;
                h.byte_order = (how & 0x80) ? CharOfOrder(ByteOrder::Big) : CharOfOrder(ByteOrder::Little);
                const uint8_t d = content >> 2;
                const std::size_t n = BuildApp(b->data, b->capacity, h, kMsgId, content & 3, &d, 1);
                uint64_t fp = 0;
                if (!n || !NormalizeHeader(b->data, n) || !AppFingerprint(b->data, n, fp) ||
                    fp != ContentFingerprint(content))
                    __builtin_trap();  // one content, one fingerprint, whatever the byte order
                b->length = static_cast<uint32_t>(n);
                b->StampReceive(ToTimespec(clock.NowNs()), sources[pos]);
                const CRecvWindow::Outcome out = w->Accept(b, h.sequence);
                if (out == CRecvWindow::Outcome::kDelivered || out == CRecvWindow::Outcome::kBuffered) {
                    const void* key = b->data + kAppHeaderSize;
                    // a buffer still listed cannot come back from the pool
                    if (!run.held.emplace(key, Held{pos, seq, fp}).second) __builtin_trap();
                } else {
                    VornBuffer::Release(b);
                }
                break;
            }
            case 9: {  // the handler's tick
                clock.now += static_cast<int64_t>(in.Byte()) * 1000000;
                notices->HandlerTick(clock.now);
                break;
            }
            case 10:
            case 11:  // the deliver thread (a finishing pass now and then: single-device mode or a stop)
                pass(in.Byte() % 16 == 0);
                break;
            default: {  // the partner's first datagram or heartbeat, or its word that it left the pair
                const uint8_t how = in.Byte();
                if (how % 16 == 15)
                    notices->PartnerLeft();
                else
                    notices->Heard(kPairGroup, (how & 2) ? kOwnMember : kPartner, how & 1);
                break;
            }
        }

        // the counters never run ahead of what the lists took
        int64_t appended = 0;
        for (int p = 0; p < kPositions; ++p) appended += deliver->Appended(p);
        if (static_cast<int64_t>(notices->DeliveredAlone() + notices->DeliveredByNotice()) > appended)
            __builtin_trap();
        if (master) {
            if (notices->NoticesAcknowledged() > run.notices_fed) __builtin_trap();
            uint64_t firsts = 0;
            for (int p = 0; p < kPositions; ++p) {
                firsts += notices->StartMark(p) == kMarkFirstMessage;
                if (!marks && (notices->StartMark(p) != 0 || notices->CountedFromStart(p))) __builtin_trap();
            }
            if (notices->MarksResolved() > firsts) __builtin_trap();
            if (!marks && notices->DeliveredAlone() != 0) __builtin_trap();
        } else {
            // it sent nothing, so nothing can have been acknowledged
            if (notices->NoticesAcknowledged() != 0 || notices->NoticesSent() || notices->MarksSent())
                __builtin_trap();
            for (int p = 0; p < kPositions; ++p)
                if (notices->StartMark(p) != 0) __builtin_trap();
        }
    }

    // the stop: the deliver thread finishes the notices and hands out what the lists still hold
    if (!switched) {
        const uint64_t a0 = notices->DeliveredAlone(), n0 = notices->DeliveredByNotice();
        run.pass_log.clear();
        run.in_pass = true;
        const std::size_t total = notices->Pass(true);
        run.in_pass = false;
        CheckPass(run, total, true, a0, n0);
    }
    deliver->RotationRound();
    std::size_t behind_gaps = 0;
    for (int p = 0; p < kPositions; ++p) {
        if (deliver->Pending(p) != 0 || run.next_delivered[p] != deliver->Appended(p)) __builtin_trap();
        behind_gaps += windows[p]->Buffered();
    }
    if (run.held.size() != behind_gaps) __builtin_trap();

    notices.reset();
    deliver.reset();
    mgr.reset();
    sys.SendPath().SetHook(nullptr);
    g_run = nullptr;
    return 0;
}
