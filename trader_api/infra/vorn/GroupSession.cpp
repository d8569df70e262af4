/*
 * Runs one group's side of a sequenced, acknowledged datagram protocol: Init builds one peer
 * window per member, each holding a send window and either its own receive window or, in
 * hot-backup mode, a pointer to one receive window shared by the whole group. Application sends
 * take m_sendMutex, give each target member the next sequence of its send window, keep the packet
 * in that window's slot and hand it to the sink, while the own member's copy is looped back into a
 * local receive window instead. A periodic AckNakTick turns receive-window state into ACKs or NAKs
 * and send-window state into RACKs. Handlers for incoming ACKs, NAKs, RACKs and position requests
 * or replies take a member position that the caller has already resolved. SetLoopback must be
 * called before a self-addressed message can be delivered.
 */
#include "infra/vorn/GroupSession.h"

#include <algorithm>
#include <cerrno>
#include <new>

#include "infra/utility/SystemFunctions.h"
#include "infra/vorn/Event.h"
#include "infra/vorn/HqtrsClient.h"
#include "infra/vorn/VornSystem.h"
#include "infra/vorn/VornThreads.h"

namespace OXA {
namespace VORN {

namespace {

// Makes one member's window of slots, saying its size first; false, said, when memory fails.
template <class Window>
bool MakeMemberWindow(CVornSystem& sys, std::unique_ptr<Window>& out, const char* which, int16_t group_id,
                      int16_t member_id, uint32_t slots) {
    // The size is noted before allocating, so a failing size is always in the log.
    sys.Note("Init Group(%d) Member(%d) %s-Window-Slot Size(%d)", group_id, member_id, which, static_cast<int>(slots));
    try {
        // reset runs only after new succeeds; on bad_alloc the pointer keeps what it held and
        // false is returned.
        out.reset(new Window(slots));
    } catch (const std::bad_alloc&) {
        sys.Note("Init Group(%d) Member ( %d ) %s Window Slot Fail", group_id, member_id, which);
        return false;
    }
    return true;
}

// Message ids print as their 16 bits.
inline int IdText(int16_t msg_id) { return static_cast<uint16_t>(msg_id); }

// True when a line of a per-datagram kind may go now.
inline bool Logging(CRateLimit& limit) { return limit.Allow(MonotonicNs()); }

}  // namespace

// Division truncates toward zero, so 1500000000 gives 1 s and 500000000 ns, and a negative input
// gives a negative tv_nsec.
timespec ToTimespec(int64_t ns) {
    timespec ts;
    ts.tv_sec = static_cast<time_t>(ns / 1000000000);
    ts.tv_nsec = static_cast<long>(ns % 1000000000);
    return ts;
}

// context.sys is dereferenced here, so it must be set before any session is built.
CGroupSession::CGroupSession(GroupContext& context) : m_ctx(context), m_sys(*context.sys) {}

// Must run once before any other call; setup.group must be non-null, and a false return can leave
// m_members partly built.
bool CGroupSession::Init(const SessionSetup& setup) {
    const HqtrsGroupInfo& g = *setup.group;
    m_groupId = g.group_id;
    m_groupIndex = setup.group_index;
    m_groupMode = g.group_mode;
    m_svrType = g.svr_type;
    m_own = setup.own;
    // -1 for any group other than the own one.
    m_ownMemberId = m_own ? m_sys.Identity().member_id : -1;
    m_multicastConfig = setup.multicast_config;
    m_multicastMode = setup.multicast_mode;
    m_multicastAddr = setup.multicast_addr;
    m_firstMemberIndex = setup.first_member_index;
    m_sink = setup.sink;

    try {
        // The shared window is made before the members so that each member can point its recv at
        // it.
        if (HotBackup()) m_groupRecv.reset(new CRecvWindow(setup.group_recv_slots));
    } catch (const std::bad_alloc&) {
        m_sys.Note("Init Group(%d) Recv Window Slot Fail", m_groupId);
        return false;
    }

    // The largest member id decides the size of the id lookup table.
    int16_t max_id = 0;
    for (const MemberSetup& ms : setup.members) {
        std::unique_ptr<VornPeerWindow> w(new VornPeerWindow());
        w->group_id = m_groupId;
        w->member_id = ms.info->member_id;
        w->member_index = ms.member_index;
        // position is the member's index in m_members, the handle every other method takes.
        w->position = static_cast<int>(m_members.size());
        w->addr = ms.addr;
        w->routed = ms.routed;
        w->accept_any = ms.accept_any;
        w->partition = ms.partition;
        w->source.group_id = m_groupId;
        w->source.member_id = w->member_id;
        // source is the record that each received buffer from this member is stamped with.
        w->source.user_data = m_sys.UserData();
        w->source.partition_id = ms.partition;
        if (!MakeMemberWindow(m_sys, w->send, "Send", m_groupId, w->member_id, ms.send_slots)) return false;
        if (HotBackup()) {
            // In hot-backup mode recv is a non-owning pointer into m_groupRecv and own_recv stays
            // empty.
            w->recv = m_groupRecv.get();
        } else {
            if (!MakeMemberWindow(m_sys, w->own_recv, "Recv", m_groupId, w->member_id, ms.recv_slots)) return false;
            w->recv = w->own_recv.get();
        }
        // A single unrouted member keeps SendMsg from multicasting to the whole group.
        if (!w->routed) m_allRouted = false;
        if (w->member_id > max_id) max_id = w->member_id;
        m_members.push_back(std::move(w));
    }
    if (HotBackup())
        m_sys.Note("Init HotBackup-Group(%d) Recv-Window-Slot Size(%d)", m_groupId,
                   static_cast<int>(setup.group_recv_slots));

    // Ids are masked into a power-of-two table: with a size of 8 the mask is 7 and id 5 lands in
    // slot 5.
    const uint64_t size = API::NextPowerOfTwo(static_cast<uint64_t>(max_id));
    m_byIdMask = static_cast<uint32_t>(size - 1);
    m_byId.assign(size, -1);
    for (const auto& w : m_members)
        if (w->member_id >= 0) m_byId[static_cast<uint32_t>(w->member_id) & m_byIdMask] = w->position;
    return true;
}

// A nonnegative id is looked up by slot and accepted only if that slot's member really has that
// id, so a collision or an absent id yields -1; negative ids fall back to a linear scan.
int CGroupSession::FindMember(int16_t member_id) const {
    if (member_id >= 0) {
        const int pos = m_byId[static_cast<uint32_t>(member_id) & m_byIdMask];
        return (pos >= 0 && m_members[static_cast<std::size_t>(pos)]->member_id == member_id) ? pos : -1;
    }
    for (const auto& w : m_members)
        if (w->member_id == member_id) return w->position;
    return -1;
}

// Set under the send mutex so that a concurrent Loopback sees all three fields change together.
void CGroupSession::SetLoopback(CBufferPool* pool, CRecvWindow* window, const VornMsgSource* source) {
    std::lock_guard<std::mutex> lock(m_sendMutex);
    m_loopPool = pool;
    m_loopWindow = window;
    m_loopSource = source;
}

// Stamps this group's id into the header; member -1 is used for application packets that name no
// single receiver.
VornHeader CGroupSession::HeaderTo(uint8_t type, int32_t seq, int16_t member) const {
    return m_sys.OwnHeader(type, seq, m_groupId, member);
}

// Unrouted members are always skipped; a partition of -1 filters nothing, and an accept_any member
// takes every partition, otherwise the partitions must match.
bool CGroupSession::Skipped(const VornPeerWindow& w, int16_t partition) const {
    if (!w.routed) return true;
    return partition != -1 && !w.accept_any && w.partition != partition;
}

// ---- sending ------------------------------------------------------------------------------

int CGroupSession::SendMsg(int32_t tag, int16_t member, int16_t msg_id, const void* data, uint32_t length,
                           int16_t partition, int* reached) {
    // Cleared first so that every early return reports 0 members reached.
    if (reached) *reached = 0;
    // Returns 0 only for a rejected call; 1 means accepted, even when no member took the message.
    if (length > static_cast<uint32_t>(kMaxAppData) || (length && !data)) return 0;
    std::lock_guard<std::mutex> lock(m_sendMutex);
    std::size_t first = 0;
    std::size_t last = m_members.size();
    // Member -1 addresses the whole group.
    if (member == -1) {
        // Multicast needs 4 spare bytes per member for its sequence, plus every member routed:
        // with 10 members, kMaxAppData minus length must be at least 40. length is already at most
        // kMaxAppData, so the difference is never negative.
        if (m_multicastMode && static_cast<std::size_t>(kMaxAppData - static_cast<int32_t>(length)) >= 4 * m_members.size() &&
            m_allRouted) {
            const int n = SendMulticastLocked(tag, msg_id, data, length, partition);
            if (reached) *reached = n;
            return 1;
        }
        // A member excluded by partition cannot take a multicast: such a group is served
        // member by member.
    } else {
        // FindMember returns -1 for an unknown id, so the send is refused before any window is
        // touched.
        const int pos = FindMember(member);
        if (pos < 0) {
            m_sys.Note("Directed-Route Msg(id: %#x) To Group (%d) Member (%d) Fail: Member-Id Invalid.", IdText(msg_id),
                       m_groupId, member);
            return 0;
        }
        // A directed send runs the loop below over just this one position.
        first = static_cast<std::size_t>(pos);
        last = first + 1;
    }
    int n = 0;
    for (std::size_t i = first; i < last; ++i) {
        VornPeerWindow& w = *m_members[i];
        if (Skipped(w, partition)) continue;
        // The own member is never sent over the wire; its copy goes straight into the local
        // loopback window.
        n += IsSelf(w) ? Loopback(tag, msg_id, data, length) : SendToMember(w, tag, msg_id, data, length);
    }
    if (reached) *reached = n;
    return 1;
}

// Unlike SendMsg, this path multicasts without checking m_multicastMode or m_allRouted.
int CGroupSession::SendMulticast(int32_t tag, int16_t msg_id, const void* data, uint32_t length, int16_t partition,
                                 int* reached) {
    if (reached) *reached = 0;
    if (length > static_cast<uint32_t>(kMaxAppData) || (length && !data)) return 0;
    std::lock_guard<std::mutex> lock(m_sendMutex);
    const int n = SendMulticastLocked(tag, msg_id, data, length, partition);
    if (reached) *reached = n;
    return 1;
}

// A member that is not abandoned is always usable. An abandoned one becomes usable again only once
// its resync counter differs from the value remembered at Abandon, or its peer has acknowledged
// past acked_at_abandon.
bool CGroupSession::Usable(VornPeerWindow& w) {
    if (w.slot_state.load(std::memory_order_acquire) != kSlotAbandoned) return true;
    const int32_t counter = w.resync.load(std::memory_order_acquire);
    if (counter == w.remembered && w.send->Acked() <= w.acked_at_abandon) return false;
    w.remembered = counter;
    w.slot_state.store(kSlotNormal, std::memory_order_release);
    m_sys.Note("Group ( %d ) Member ( %d ) Send Window[%d] Slot Statue Back To 'normal'.", m_groupId, w.member_id,
               counter);
    return true;
}

// Called with m_sendMutex held, so the busy wait below also stalls every other sender of this
// group. It refuses when the window was never synced and has seen no ack, or when the jam wait is
// not positive.
bool CGroupSession::MakeRoom(VornPeerWindow& w) {
    CSendWindow& s = *w.send;
    const int jam_us = m_sys.JamWaitUs();
    if (!(s.Synced() || s.Acked() >= 0) || jam_us <= 0) return false;
    // The RACK carries the last sequence sent, prompting the peer to acknowledge.
    SendControl(SinkChannel::kApp, w.position, kPktRack, WireSeq(s.Next() - 1));
    m_sys.Note("Warning: Group ( %d ) Member ( %d ) Send-Window Jams ...", m_groupId, w.member_id);
    IVornClock& clock = *m_ctx.clock;
    const int64_t start = clock.NowNs();
    int64_t waited = 0;
    for (;;) {
        // RefreshBase reclaims slots that acknowledgements have freed since the last check.
        s.RefreshBase();
        if (!s.Full()) break;
        // Stops waiting if the window loses sync and its ack level goes back to -1, as after a
        // position reset.
        if (!s.Synced() && s.Acked() == -1) break;
        waited = clock.NowNs() - start;
        // The wait is given in microseconds: 500 us allows 500000 ns.
        if (waited > static_cast<int64_t>(jam_us) * 1000) break;
        CpuRelax();
    }
    m_sys.Note("Group ( %d ) Member ( %d ) Send-Window Jams ... %d - %lld(ns)", m_groupId, w.member_id,
               WireSeq(s.Next()), static_cast<long long>(waited));
    return !s.Full();
}

// Records the resync counter and the ack level so that Usable can later notice progress.
void CGroupSession::Abandon(VornPeerWindow& w) {
    w.remembered = w.resync.load(std::memory_order_acquire);
    w.acked_at_abandon = w.send->Acked();
    w.slot_state.store(kSlotAbandoned, std::memory_order_release);
    m_sys.Note("Send Fail: Group ( %d ) Member ( %d ) Send Window[%d] Slot Is Blocking, Update Window Slot Statue To "
               "'abandon'.",
               m_groupId, w.member_id, w.remembered);
}

// Returns 1 once the packet is stored in the send window and handed to the sink, otherwise 0.
int CGroupSession::SendToMember(VornPeerWindow& w, int32_t tag, int16_t msg_id, const void* data, uint32_t length) {
    if (!Usable(w)) return 0;
    CSendWindow& s = *w.send;
    // Slots are reclaimed only when the window looks full.
    if (s.Full()) s.RefreshBase();
    if (s.Full() && !MakeRoom(w)) {
        Abandon(w);
        return 0;
    }
    uint8_t* slot = s.NextSlot();
    const std::size_t n =
        BuildApp(slot, kAppBufferSize, HeaderTo(kPktApp, WireSeq(s.Next()), -1), msg_id, tag, data, length);
    // A build failure leaves the window untouched, so the sequence is not consumed.
    if (!n) return 0;
    s.Advance();
    // The sink's result is not checked: the slot stays in the window, so ResendRange can still
    // serve a NAK for it.
    m_sink->Send(SinkChannel::kApp, slot, n, w.addr, m_groupId, w.member_id);
    return 1;
}

// Runs under m_sendMutex from SendMsg; m_loopSeq advances only when a buffer is actually queued.
int CGroupSession::Loopback(int32_t tag, int16_t msg_id, const void* data, uint32_t length) {
    if (!m_loopPool || !m_loopWindow) return 0;
    VornBuffer* b = m_loopPool->Get();
    if (!b) return 0;
    const std::size_t n =
        BuildApp(b->data, b->capacity, HeaderTo(kPktApp, WireSeq(m_loopSeq), -1), msg_id, tag, data, length);
    // The message must leave kTailSize bytes free after it; otherwise the buffer goes back to the
    // pool.
    if (!n || n + kTailSize > b->capacity) {
        VornBuffer::Release(b);
        return 0;
    }
    ++m_loopSeq;
    b->length = static_cast<uint32_t>(n);
    // The receive stamp names the own member as source, as though the message had arrived from the
    // network.
    b->StampReceive(ToTimespec(m_ctx.clock->NowNs()), m_loopSource);
    m_loopWindow->AppendUnsequenced(b);
    // The counter is bumped and the event set to wake the delivering thread.
    m_ctx.loopback.fetch_add(1, std::memory_order_relaxed);
    if (m_ctx.deliver_event) m_ctx.deliver_event->Set();
    return 1;
}

// Needs m_sendMutex held. Each member draws its own sequence from its own send window, and one
// datagram carries the payload together with every member's sequence.
int CGroupSession::SendMulticastLocked(int32_t tag, int16_t msg_id, const void* data, uint32_t length,
                                       int16_t partition) {
    const std::size_t count = m_members.size();
    // The 4-byte sequence of every member must fit beside the header and payload, which also keeps
    // count within the sequences array below.
    if (count == 0 || count > (kMaxDatagram - kAppHeaderSize - length) / 4) return 0;
    int32_t sequences[(kMaxDatagram - kAppHeaderSize) / 4];
    int n = 0;
    for (std::size_t i = 0; i < count; ++i) {
        // Preset to -1 so that any member skipped on any path stays marked as skipped.
        sequences[i] = -1;
        VornPeerWindow& w = *m_members[i];
        // a member the partition filter leaves out is listed as skipped
        if (Skipped(w, partition) || !Usable(w)) continue;
        CSendWindow& s = *w.send;
        if (s.Full()) s.RefreshBase();
        if (s.Full() && !MakeRoom(w)) {
            Abandon(w);
            continue;
        }
        // a member's sequence of -1 on the wire reads as "skipped": it gets that message by NAK
        const int32_t seq = WireSeq(s.Next());
        // Each member's copy is stored as a plain application packet under its own sequence, so a
        // later NAK can resend it member by member.
        if (!BuildApp(s.NextSlot(), kAppBufferSize, HeaderTo(kPktApp, seq, -1), msg_id, tag, data, length)) continue;
        s.Advance();
        sequences[i] = seq;
        ++n;
    }
    // No datagram goes out when no member could be sequenced.
    if (n == 0) return 0;
    uint8_t datagram[kMaxDatagram];
    // The header's sequence is 0 because the real ones travel in the per-member array.
    const std::size_t len = BuildMulticastApp(datagram, sizeof datagram, HeaderTo(kPktMulticastApp, 0, -1), msg_id,
                                              tag, data, length, sequences, count);
    // A sink failure is not reported; n still counts the members sequenced.
    if (len) m_sink->Send(SinkChannel::kApp, datagram, len, m_multicastAddr, m_groupId, -1);
    return n;
}

// ---- the handler --------------------------------------------------------------------------

void CGroupSession::SendControl(SinkChannel channel, int position, uint8_t type, int32_t seq) {
    // position is used unchecked and must be a valid index.
    const VornPeerWindow& w = *m_members[static_cast<std::size_t>(position)];
    uint8_t buf[kHeaderSize];
    const std::size_t n = BuildControl(buf, sizeof buf, HeaderTo(type, seq, w.member_id));
    if (n) m_sink->Send(channel, buf, n, w.addr, m_groupId, w.member_id);
}

// A failure is logged only for an errno other than EAGAIN, and only when the rate limit allows.
void CGroupSession::SendAck(int position, int32_t seq) {
    const VornPeerWindow& w = *m_members[static_cast<std::size_t>(position)];
    uint8_t buf[kHeaderSize];
    const std::size_t n = BuildControl(buf, sizeof buf, HeaderTo(kPktAck, seq, w.member_id));
    if (!n) return;
    if (m_sink->Send(SinkChannel::kSync, buf, n, w.addr, m_groupId, w.member_id) < 0 && errno != EAGAIN &&
        Logging(m_ctx.control_log))
        m_sys.Note("[Snd] [%s] [%d] [To] [%d] [%d] [Fail] [%d]", "ACK", seq, m_groupId, w.member_id, errno);
}

void CGroupSession::SendNak(int position, int32_t first, int32_t last) {
    const VornPeerWindow& w = *m_members[static_cast<std::size_t>(position)];
    uint8_t buf[kRangeSize];
    const std::size_t n = BuildRange(buf, sizeof buf, HeaderTo(kPktNak, 0, w.member_id), first, last);
    if (!n) return;
    // errno is read straight after the send, before Logging or Note can change it.
    const bool failed = m_sink->Send(SinkChannel::kSync, buf, n, w.addr, m_groupId, w.member_id) < 0 && errno != EAGAIN;
    const int error = errno;
    if (!Logging(m_ctx.control_log)) return;
    if (failed)
        m_sys.Note("Send %s ( %d-%d ) To Group ( %d ) Member ( %d ) Fail: error = %d", "NAK", first, last, m_groupId,
                   w.member_id, error);
    else
        m_sys.Note("Snd %s:%d-%d To g.%d m.%d.", "NAK", first, last, m_groupId, w.member_id);
}

// Position -1, used for the hot-backup group window, sends to every member except the own one.
void CGroupSession::AckOrNakAll(int position, bool ack, int32_t a, int32_t b) {
    if (position >= 0) {
        if (ack)
            SendAck(position, a);
        else
            SendNak(position, a, b);
        return;
    }
    for (const auto& w : m_members) {
        if (IsSelf(*w)) continue;
        if (ack)
            SendAck(w->position, a);
        else
            SendNak(w->position, a, b);
    }
}

// An ACK takes precedence. When the window has advanced past last_acked, it ACKs once the interval
// has passed, when the advance exceeds the watermark, or when the window moved backwards: with
// last_acked 9, next expected 15 and a watermark of 4, 14 - 9 = 5 > 4 sends ACK 14 at once.
// Otherwise a gap from n to g is NAKed when the interval has passed or n falls outside the range
// last NAKed.
bool CGroupSession::AckNakDecide(CRecvWindow& window, int position, int64_t now) {
    AckNakState& st = window.acknak;
    const int64_t n = window.NextExpected();
    const int64_t g = window.GapEnd();
    // nothing taken yet: next expected - 1 is the -1 the state starts from
    if (n - 1 != st.last_acked) {
        const int64_t a = n - 1;
        if (now - st.ack_ns >= m_ctx.timing.ack_interval_ns || a - st.last_acked > m_ctx.ack_watermark ||
            a < st.last_acked) {
            AckOrNakAll(position, true, WireSeq(a), 0);
            st.ack_ns = now;
            st.last_acked = a;
            return true;
        }
        return false;
    }
    if (g >= n && (now - st.nak_ns >= m_ctx.timing.nak_interval_ns || n < st.nak_first || n > st.nak_last)) {
        AckOrNakAll(position, false, WireSeq(n), WireSeq(g));
        st.nak_ns = now;
        st.nak_first = n;
        st.nak_last = g;
        return true;
    }
    return false;
}

// Handles the send side. An abandoned peer gets a probe RACK every reprobe interval, the first
// tick only starting the timer. Otherwise a RACK goes out only while sent messages remain
// unacknowledged.
bool CGroupSession::RackTick(VornPeerWindow& w, int64_t now) {
    CSendWindow& s = *w.send;
    const int64_t next = s.Next();
    if (w.slot_state.load(std::memory_order_acquire) == kSlotAbandoned) {
        // an abandoned peer is asked now and then whether it is back
        if (!w.probing) {
            w.probing = true;
            w.probe_ns = now;
            return false;
        }
        if (now - w.probe_ns < m_ctx.timing.reprobe_interval_ns) return false;
        w.probe_ns = now;
        SendControl(SinkChannel::kSync, w.position, kPktRack, WireSeq(next - 1));
        return true;
    }
    w.probing = false;
    const int64_t a = s.Acked();
    if (a >= next - 1) return false;
    // Any movement of the ack level resets the timer and the count, and this tick sends nothing.
    if (a != w.rack_seen) {
        w.rack_seen = a;
        w.rack_ns = now;
        w.rack_timed = true;
        w.rack_count = 0;
        return false;
    }
    if (!w.rack_timed) {
        w.rack_ns = now;
        w.rack_timed = true;
        return false;
    }
    // With next 120, acked 99, immediate 0 and a threshold of 16, 120 - 99 - 1 = 20 > 16, so RACK
    // 119 goes out and immediate becomes 119; on the next tick 120 - 119 - 1 = 0 sends nothing.
    const int64_t immediate = s.immediate_rack.load(std::memory_order_relaxed);
    if (next - std::max(immediate, a) - 1 > m_ctx.timing.immediate_rack_outstanding) {
        SendControl(SinkChannel::kSync, w.position, kPktRack, WireSeq(next - 1));
        s.immediate_rack.store(next - 1, std::memory_order_relaxed);
        return true;
    }
    // Periodic RACKs stop after rack_max until the ack level moves.
    if (now - w.rack_ns >= m_ctx.timing.rack_interval_ns && w.rack_count < m_ctx.timing.rack_max) {
        SendControl(SinkChannel::kSync, w.position, kPktRack, WireSeq(next - 1));
        w.rack_ns = now;
        ++w.rack_count;
        return true;
    }
    return false;
}

bool CGroupSession::AckNakTick(int64_t sec, int64_t nsec) {
    // sec 2 and nsec 5 give 2000000005 ns.
    const int64_t now = sec * 1000000000 + nsec;
    bool sent = false;
    if (HotBackup()) {
        // The own hot-backup group skips ACK/NAK when Hqtrs Mode() returns '2' or when the group
        // has one member.
        const bool skip = m_own && (m_sys.Hqtrs().Mode() == '2' || m_members.size() == 1);
        // Each call is placed before || sent so that every window is still evaluated after an
        // earlier one has sent.
        if (!skip && m_groupRecv) sent = AckNakDecide(*m_groupRecv, -1, now) || sent;
    } else {
        for (const auto& w : m_members)
            if (!IsSelf(*w)) sent = AckNakDecide(*w->recv, w->position, now) || sent;
    }
    for (const auto& w : m_members)
        if (!IsSelf(*w)) sent = RackTick(*w, now) || sent;
    return sent;
}

void CGroupSession::ResendRange(int32_t first, int32_t last, int position) {
    if (m_sys.DeviceIdentity() != 1) return;  // a standby does not resend
    VornPeerWindow& w = *m_members[static_cast<std::size_t>(position)];
    std::lock_guard<std::mutex> lock(m_sendMutex);
    CSendWindow& s = *w.send;
    const int64_t next = s.Next();
    const int64_t acked = s.Acked();
    // only what the window still holds and the peer has not acknowledged
    const int64_t lo = std::max<int64_t>({UnwrapSeq(first, next - 1), acked + 1, next - s.Slots()});
    const int64_t hi = std::min<int64_t>(UnwrapSeq(last, next - 1), next - 1);
    for (int64_t seq = lo; seq <= hi; ++seq) {
        const uint8_t* data = nullptr;
        std::size_t length = 0;
        const CSendWindow::Stored st = s.At(seq, data, length);
        // Resending stops at the first slot that is missing or overwritten; later sequences are
        // not sent.
        if (st == CSendWindow::Stored::kMissing) {
            if (Logging(m_ctx.control_log))
                m_sys.Note("Send Nak Packet (%d) To Group ( %d ) Member ( %d ) Fail: Packet Not Exist",
                           WireSeq(seq), m_groupId, w.member_id);
            break;
        }
        if (st == CSendWindow::Stored::kOther) {
            if (Logging(m_ctx.control_log))
                m_sys.Note("Send Nak Packet (%d) To Group ( %d ) Member ( %d ) Fail: Packet Lost <W:%d:A:%d:R:%d>",
                           WireSeq(seq), m_groupId, w.member_id, WireSeq(next), WireSeq(acked),
                           WireSeq(s.Base()));
            break;
        }
        m_sink->Send(SinkChannel::kSync, data, length, w.addr, m_groupId, w.member_id);
    }
    // The line logs the range that was asked for, not the clamped one.
    if (Logging(m_ctx.control_log))
        m_sys.Note("Snd Nak-Packet: %d-%d To g.%d m.%d.", first, last, m_groupId, w.member_id);
}

// r is the peer's last sent sequence. With next expected 50, r = 47 gives ACK 49, and r = 60 gives
// NAK 50-60, which is recorded so that AckNakDecide does not repeat it at once.
void CGroupSession::AnswerRack(int position, int32_t r, int64_t now_ns) {
    VornPeerWindow& w = *m_members[static_cast<std::size_t>(position)];
    CRecvWindow& window = *w.recv;
    if (Logging(m_ctx.control_log))
        m_sys.Note("Rcv RACK:%d from g.%d m.%d(%d)", r, m_groupId, w.member_id, w.member_index);
    const int64_t n = window.NextExpected();
    const int64_t rack = UnwrapSeq(r, n - 1);
    if (rack < n) {
        SendAck(position, WireSeq(n - 1));
        return;
    }
    SendNak(position, WireSeq(n), r);
    window.acknak.nak_first = n;
    window.acknak.nak_last = rack;
    window.acknak.nak_ns = now_ns;
}

// ---- the receiver -------------------------------------------------------------------------

void CGroupSession::OnAck(int position, int32_t seq) { m_members[static_cast<std::size_t>(position)]->send->RaiseAcked(seq); }

// The window is reset before NextExpected is read, so the reply reports the position after the
// reset. A plain request is answered to its sender's address, a resync request to the member's
// configured address.
void CGroupSession::OnSendPositionRequest(int position, uint8_t type, const sockaddr_in& from) {
    VornPeerWindow& w = *m_members[static_cast<std::size_t>(position)];
    w.recv->Reset();
    w.recv_synced.store(1, std::memory_order_release);
    const int32_t c = WireSeq(w.recv->NextExpected() - 1);
    const bool plain = type == kPktSendPos;
    uint8_t buf[kHeaderSize];
    const std::size_t n =
        BuildControl(buf, sizeof buf, HeaderTo(plain ? kPktSendPos : kPktSendPosResyncReply, c, w.member_id));
    if (n) m_sink->Send(SinkChannel::kReply, buf, n, plain ? from : w.addr, m_groupId, w.member_id);
}

// Replies with the last sequence sent, then treats everything as acknowledged and synced.
void CGroupSession::OnRecvPositionRequest(int position, uint8_t type, const sockaddr_in& from) {
    VornPeerWindow& w = *m_members[static_cast<std::size_t>(position)];
    std::lock_guard<std::mutex> lock(m_sendMutex);
    CSendWindow& s = *w.send;
    const int32_t c = WireSeq(s.Next() - 1);
    const bool plain = type == kPktRecvPos;
    uint8_t buf[kHeaderSize];
    const std::size_t n =
        BuildControl(buf, sizeof buf, HeaderTo(plain ? kPktRecvPos : kPktRecvPosResyncReply, c, w.member_id));
    if (n) m_sink->Send(SinkChannel::kReply, buf, n, plain ? from : w.addr, m_groupId, w.member_id);
    s.AcknowledgeAll();
    s.SetSynced(true);
    // fetch_add returns the old value, so counter is the new one. A member already abandoned keeps
    // its old remembered value, and that mismatch lets Usable revive it on the next send.
    const int32_t counter = w.resync.fetch_add(1, std::memory_order_acq_rel) + 1;
    if (w.slot_state.load(std::memory_order_acquire) == kSlotNormal) w.remembered = counter;
    m_sys.Note("Group ( %d ) Member ( %d ) Update Send Window[%d] Slot Statue To 'normal'.", m_groupId, w.member_id,
               counter);
}

// Moves the send window to the peer's receive position c. Storing 1 into resync is also what
// WindowSync reads as an answered send-position request.
void CGroupSession::ApplySendPositionReply(int position, int32_t c) {
    VornPeerWindow& w = *m_members[static_cast<std::size_t>(position)];
    std::lock_guard<std::mutex> lock(m_sendMutex);
    w.send->Reposition(c);
    w.send->SetSynced(true);
    w.slot_state.store(kSlotNormal, std::memory_order_release);
    w.resync.store(1, std::memory_order_release);
    m_sys.Note("Group ( %d ) Member ( %d ) Update Send Window Slot Statue To 'normal'.", m_groupId, w.member_id);
}

// c is the peer's last sent sequence, so the next expected one becomes c + 1: 41 gives 42 and -1
// gives 0.
void CGroupSession::ApplyRecvPositionReply(int position, int32_t c) {
    VornPeerWindow& w = *m_members[static_cast<std::size_t>(position)];
    if (!HotBackup()) {
        w.recv->Reset(static_cast<int64_t>(c) + 1);
    } else {
        bool other_synced = false;
        for (const auto& o : m_members)
            if (o->position != position && o->recv_synced.load(std::memory_order_acquire) == 1) other_synced = true;
        // a device that has sent nothing yet does not take the pair's stream back
        if (!(c == -1 && other_synced)) m_groupRecv->Reset(static_cast<int64_t>(c) + 1);
    }
    w.recv_synced.store(1, std::memory_order_release);
}

// Returns the sink's result, or -1 when the header could not be built.
ssize_t CGroupSession::SendPositionRequest(int position, uint8_t type) {
    const VornPeerWindow& w = *m_members[static_cast<std::size_t>(position)];
    uint8_t buf[kHeaderSize];
    const std::size_t n = BuildControl(buf, sizeof buf, HeaderTo(type, 0, w.member_id));
    if (!n) return -1;
    return m_sink->Send(SinkChannel::kSync, buf, n, w.addr, m_groupId, w.member_id);
}

}  // namespace VORN
}  // namespace OXA
