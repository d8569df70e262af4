#include "infra/vorn/DeliverNotices.h"

#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <climits>
#include <cstring>
#include <random>

#include "infra/vorn/AppMsgDeliver.h"
#include "infra/vorn/HqtrsClient.h"
#include "infra/vorn/VornSystem.h"
#include "infra/vorn/VornWindow.h"

namespace OXA {
namespace VORN {

namespace {

constexpr const char* kPoolName = "batch_deliver_notice_pool";

bool PairBytesFit(std::size_t n) { return n >= 2 && n <= kMaxNoticePairBytes && n % 2 == 0; }

}  // namespace

CDeliverNotices::CDeliverNotices(CVornSystem& system, CAppMsgDeliver& deliver) : m_sys(system), m_deliver(deliver) {}

CDeliverNotices::~CDeliverNotices() {
    Stop();
    // the lists give their buffers back to the pool, which goes last
    m_recv.reset();
    if (m_fd >= 0) ::close(m_fd);
}

bool CDeliverNotices::Init(Role role, uint32_t slots, const sockaddr_in& partner, int16_t partner_id) {
    m_role = role;
    m_partner = partner;
    m_partnerId = partner_id;
    m_groupId = m_sys.Identity().group_id;
    if (slots < 2) slots = 2;  // one slot would never have room
    const std::size_t count = slots;
    m_pool.reset(new CBufferPool(m_sys, kPoolName, kControlBufferSize, count));
    if (!m_pool->Ok()) {
        m_sys.Note("Init Deliver-Notice Cache Pool ( size: %d byte ) Fail ...", static_cast<int>(count * kControlBufferSize));
        return false;
    }
    m_pool->LockInMemory();  // a refusal costs latency, not correctness
    m_fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    if (m_fd < 0) {
        m_sys.Note("Creat Deliver-Notice Sync Socket Fail.");
        return false;
    }
    const char* device = m_sys.EtherName();
    if (device[0] &&
        ::setsockopt(m_fd, SOL_SOCKET, SO_BINDTODEVICE, device, static_cast<socklen_t>(std::strlen(device))) != 0)
        m_sys.Note("Socket ( %d ) Bind Device ( %s ) Fail.", 0, device);
    m_positions = m_deliver.PositionCount();
    if (role == Role::kMaster) {
        m_recv.reset(new CRecvWindow(slots));
        m_in.reset(new MarkIn[m_positions ? m_positions : 1]);
    } else {
        m_out.reset(new MarkOut[m_positions ? m_positions : 1]);
        m_mask = slots - 1;
        m_slots.assign(slots, Slot());
        m_noticed.assign(m_deliver.PositionCount(), 0);
        if (!m_deliver.PositionCount()) {
            m_sys.Note("Creat Deliver-Notice Send Window Fail.");
            return false;
        }
        std::random_device rd;
        m_start = rd() % m_deliver.PositionCount();
    }
    return true;
}

bool CDeliverNotices::Start(int core) {
    m_controlEnded.store(false, std::memory_order_release);
    const bool ok = m_thread.Start("vorn_control", core, [this](bool pinned) {
        if (pinned)
            m_sys.Note("Control Thread(%s) F-M Start, Bind CPU Core Id(%d) ...", "vorn_control",
                       m_sys.ThreadCore(VornThread::kControl));
        else
            m_sys.Note("Control Thread(%s) Start ...", "vorn_control");
        if (m_role == Role::kMaster)
            MasterLoop(pinned);
        else
            StandbyLoop(pinned);
        m_controlEnded.store(true, std::memory_order_release);
        // the deliver thread may be waiting to finish what it holds
        m_deliver.Event().Set();
        m_ackEvent.Set();
    });
    if (!ok) m_controlEnded.store(true, std::memory_order_release);
    return ok;
}

void CDeliverNotices::Stop() {
    m_thread.RequestStop();
    m_controlEvent.Set();
    m_spaceEvent.Set();
    m_deliver.Event().Set();
    m_thread.Join();
    m_controlEnded.store(true, std::memory_order_release);
}

bool CDeliverNotices::SingleDevice() const {
    return m_sys.Hqtrs().Mode() == '2' || m_desync.load(std::memory_order_acquire);
}

void CDeliverNotices::OutOfStep(const char* why) {
    if (m_desync.exchange(true, std::memory_order_acq_rel)) return;
    m_sys.Note("Deliver-Notice Streams Out Of Step ( %s ), Leave Hot-Backup Delivery.", why);
    m_controlEvent.Set();
    m_spaceEvent.Set();
    m_deliver.Event().Set();
}

void CDeliverNotices::Wait(CEvent& event, bool pinned) {
    if (pinned)
        CpuRelax();
    else
        event.TimedWait(m_timing.wait_ms);
}

void CDeliverNotices::ExitLines() {
    if (m_sys.Hqtrs().Mode() == '2')
        m_sys.Note("Switch to Single-Device Mode, Exit Control Thread.");
    else if (Desynced())
        m_sys.Note("Deliver-Notice Streams Out Of Step, Exit Control Thread.");
    m_sys.Note("Control Thread ( %s ) Stop ...", "vorn_control");
}

ssize_t CDeliverNotices::SendToPartner(const uint8_t* data, std::size_t length) {
    if (m_fd < 0 || !length) return -1;
    return m_sys.SendPath().SendTo(m_fd, data, length, m_partner, m_groupId, m_partnerId);
}

// The counters count before the datagram leaves: whoever sees what it caused sees it counted.
void CDeliverNotices::SendControl(uint8_t type, int32_t seq) {
    uint8_t buf[kHeaderSize];
    const std::size_t n = BuildControl(buf, sizeof buf, m_sys.OwnHeader(type, seq, m_groupId, -1));
    if (type == kPktNoticeAck) m_acksSent.fetch_add(1, std::memory_order_relaxed);
    if (type == kPktNoticeProbe) m_probesSent.fetch_add(1, std::memory_order_relaxed);
    SendToPartner(buf, n);
}

void CDeliverNotices::SendNak(int32_t first, int32_t last) {
    uint8_t buf[kRangeSize];
    const std::size_t n = BuildRange(buf, sizeof buf, m_sys.OwnHeader(kPktNoticeNak, 0, m_groupId, -1), first, last);
    m_naksSent.fetch_add(1, std::memory_order_relaxed);
    SendToPartner(buf, n);
}

CDeliveryList* CDeliverNotices::Notices() { return m_role == Role::kMaster ? &m_recv->List() : &m_built; }

int64_t CDeliverNotices::NoticesAcknowledged() const {
    return m_role == Role::kMaster ? m_recv->NextExpected() : m_ackedCount.load(std::memory_order_acquire);
}

char CDeliverNotices::StartMark(int position) const {
    if (position < 0 || static_cast<std::size_t>(position) >= m_positions) return 0;
    const std::size_t p = static_cast<std::size_t>(position);
    if (m_role == Role::kMaster) {
        const int kind = m_in[p].kind.load(std::memory_order_acquire);
        return kind == kInFirstMessage ? kMarkFirstMessage : kind == kInNothingHeld ? kMarkNothingHeld : 0;
    }
    const int state = m_out[p].state.load(std::memory_order_acquire);
    return state == kOutFirstAcked ? kMarkFirstMessage : state == kOutNothingAcked ? kMarkNothingHeld : 0;
}

bool CDeliverNotices::CountedFromStart(int position) const {
    if (position < 0 || static_cast<std::size_t>(position) >= m_positions) return false;
    const std::size_t p = static_cast<std::size_t>(position);
    if (m_role == Role::kMaster) return m_in[p].kind.load(std::memory_order_acquire) == kInCounted;
    return m_out[p].state.load(std::memory_order_acquire) >= kOutFirstSent &&
           m_out[p].from_start.load(std::memory_order_relaxed);
}

// ---- master ------------------------------------------------------------------------------

void CDeliverNotices::MasterLoop(bool pinned) {
    int64_t last_ack = -1;
    int64_t nak_first = -1, nak_last = -1;
    int64_t nak_ns = 0;
    bool nak_sent = false;
    while (!Stopping() && !SingleDevice()) {
        const int64_t n = m_recv->NextExpected();
        const int64_t g = m_recv->GapEnd();
        if (n > 0 && (n - 1 != last_ack || m_reack.exchange(false, std::memory_order_acq_rel))) {
            SendControl(kPktNoticeAck, WireSeq(n - 1));
            last_ack = n - 1;
        }
        if (g >= n) {
            const int64_t now = MonotonicNs();
            if (n > nak_last || (nak_sent && now - nak_ns > m_timing.nak_interval_ns)) {
                SendNak(WireSeq(n), WireSeq(g));
                nak_first = n;
                nak_last = g;
                nak_ns = now;
                nak_sent = true;
            }
        }
        (void)nak_first;
        Wait(m_controlEvent, pinned);
    }
    ExitLines();
}

// ---- standby -----------------------------------------------------------------------------

bool CDeliverNotices::Unnoticed(int position) const {
    return MayNotice(position) && m_deliver.Appended(position) > m_noticed[static_cast<std::size_t>(position)];
}

// ---- start marks -------------------------------------------------------------------------

int64_t CDeliverNotices::MarkWaitNs() const {
    if (m_timing.mark_wait_ns > 0) return m_timing.mark_wait_ns;
    const int32_t lost_s = m_sys.Hqtrs().Digest().lost_over_time_s;
    return static_cast<int64_t>(lost_s > 1 ? lost_s : 1) * 1000000000;
}

void CDeliverNotices::SendMark(uint8_t type, int position, uint64_t fingerprint, char kind) {
    uint8_t buf[kStartMarkSize];
    const std::size_t n =
        BuildStartMark(buf, sizeof buf, m_sys.OwnHeader(type, position, m_groupId, -1), fingerprint, kind);
    SendToPartner(buf, n);
}

bool CDeliverNotices::MayNotice(int position) const {
    if (!m_marks) return true;  // by count from the list's start
    const MarkOut& o = m_out[static_cast<std::size_t>(position)];
    const int state = o.state.load(std::memory_order_acquire);
    // nothing is noticed before the master can know where this list begins: from the
    // acknowledged mark, or, for a list that begins with its source's first message, from
    // the start of its own list as well, once the mark that says so has gone
    return state == kOutFirstAcked || (state == kOutFirstSent && o.from_start.load(std::memory_order_relaxed));
}

void CDeliverNotices::UpdateMarks() {
    for (std::size_t p = 0; p < m_positions; ++p) {
        MarkOut& o = m_out[p];
        const int state = o.state.load(std::memory_order_acquire);
        if (state >= kOutFirstSent) continue;
        const int pos = static_cast<int>(p);
        const int64_t now = MonotonicNs();
        if (m_deliver.Appended(pos) > 0) {
            // nothing of the position is delivered before its mark is acknowledged, so the
            // front is the first message the list took
            VornBuffer* first = m_deliver.Taken(pos) == 0 ? m_deliver.FrontOf(pos) : nullptr;
            uint64_t fp = 0;
            VornHeader h;
            if (!first || !AppFingerprint(first->data, first->length, fp)) continue;
            // its source's first message to this device: the source sent the pair nothing
            // before it, so the partner's list of it cannot begin earlier
            o.from_start.store(ReadHostHeader(first->data, first->length, h) && h.sequence == 0,
                               std::memory_order_relaxed);
            o.fingerprint.store(fp, std::memory_order_relaxed);
            o.sent_ns.store(now, std::memory_order_relaxed);
            o.state.store(kOutFirstSent, std::memory_order_release);
            m_marksSent.fetch_add(1, std::memory_order_relaxed);
            SendMark(kPktStartMark, pos, fp, kMarkFirstMessage);
            m_sys.Note("Send Deliver-Start-Mark: Position ( %d ) Kind ( %c ) Fingerprint ( %016llx ).", pos,
                       kMarkFirstMessage, static_cast<unsigned long long>(fp));
        } else if (state == kOutNone && m_deliver.HeldBehindGap(pos) == 0) {
            // a message held behind a gap will be the first one: no "nothing held" before it
            o.sent_ns.store(now, std::memory_order_relaxed);
            o.state.store(kOutNothingSent, std::memory_order_release);
            m_marksSent.fetch_add(1, std::memory_order_relaxed);
            SendMark(kPktStartMark, pos, 0, kMarkNothingHeld);
        }
    }
}

void CDeliverNotices::OnMarkAck(const VornHeader& h, const uint8_t* data, std::size_t length) {
    uint64_t fp = 0;
    char kind = 0;
    if (!ReadStartMark(data, length, fp, kind) || h.sequence < 0 || static_cast<std::size_t>(h.sequence) >= m_positions)
        return;
    MarkOut& o = m_out[static_cast<std::size_t>(h.sequence)];
    m_marksKnown.store(true, std::memory_order_release);
    if (kind == kMarkFirstMessage) {
        int expected = kOutFirstSent;
        if (o.fingerprint.load(std::memory_order_relaxed) == fp &&
            o.state.compare_exchange_strong(expected, kOutFirstAcked, std::memory_order_acq_rel))
            m_deliver.Event().Set();  // the control thread may notice the position now
    } else {
        int expected = kOutNothingSent;
        o.state.compare_exchange_strong(expected, kOutNothingAcked, std::memory_order_acq_rel);
    }
}

void CDeliverNotices::OnMark(const VornHeader& h, const uint8_t* data, std::size_t length) {
    uint64_t fp = 0;
    char kind = 0;
    if (!ReadStartMark(data, length, fp, kind) || h.sequence < 0 ||
        static_cast<std::size_t>(h.sequence) >= m_positions) {
        m_noticesDropped.fetch_add(1, std::memory_order_relaxed);
        if (m_log.Allow(MonotonicNs()))
            m_sys.Note("Recv Deliver-Start-Mark Invalid: Position (%d), Discard.", h.sequence);
        return;
    }
    m_partnerMarks.store(true, std::memory_order_release);
    const int pos = h.sequence;
    MarkIn& m = m_in[static_cast<std::size_t>(pos)];
    {
        std::lock_guard<std::mutex> lock(m_markMutex);
        const int cur = m.kind.load(std::memory_order_acquire);
        if (cur == kInCounted) {
            // counted from the list's start before the mark came: the standby's first message
            // must be the first one of this list
            if (kind == kMarkFirstMessage && m.fingerprint.load(std::memory_order_relaxed) != fp) {
                OutOfStep("Start Mark Differs From The Counted Start");
                return;
            }
        } else if (kind == kMarkNothingHeld) {
            // a resend, or one overtaken by the first-message mark, changes nothing
            if (cur == kInNone) {
                // what it held when the standby's first heartbeat came, which goes once the
                // synchronisation that placed its lists is over: a message taken after that
                // may be one the standby is about to take, and waits for its marks (all of
                // them when that heartbeat was lost or came late)
                const int64_t appended = m_deliver.Appended(pos);
                const int64_t heard = m.held_at_heard.load(std::memory_order_acquire);
                const int64_t held = !m_heardAtStart.load(std::memory_order_acquire) ? 0
                                     : heard >= 0 && heard < appended ? heard
                                                                      : appended;
                m.held_at_mark.store(held, std::memory_order_relaxed);
                m.kind.store(kInNothingHeld, std::memory_order_release);
                m_sys.Note("Recv Deliver-Start-Mark: Position ( %d ) Kind ( %c ), Held ( %lld ).", pos, kind,
                           static_cast<long long>(held));
            }
        } else if (cur == kInFirstMessage) {
            // the standby names one first message per position in its life: another one is a
            // standby that restarted
            if (m.fingerprint.load(std::memory_order_relaxed) != fp) {
                OutOfStep("Start Mark Changed");
                return;
            }
        } else {
            m.fingerprint.store(fp, std::memory_order_relaxed);
            m.kind.store(kInFirstMessage, std::memory_order_release);
            m_sys.Note("Recv Deliver-Start-Mark: Position ( %d ) Kind ( %c ) Fingerprint ( %016llx ), Held ( %lld ).",
                       pos, kind, static_cast<unsigned long long>(fp), static_cast<long long>(m_deliver.Appended(pos)));
        }
    }
    // acknowledged once it is recorded: a notice naming the position comes only after this
    SendMark(kPktStartMarkAck, pos, fp, kind);
    m_deliver.Event().Set();
}

std::size_t CDeliverNotices::DeliverAlone(int position, int64_t count, bool keep) {
    std::size_t total = 0;
    MarkIn& m = m_in[static_cast<std::size_t>(position)];
    for (int64_t i = 0; i < count; ++i) {
        VornBuffer* b = m_deliver.FrontOf(position);
        if (!b) break;
        if (keep) {
            // the fingerprint before delivery, which rewrites the message id and tag in place
            uint64_t fp = 0;
            if (AppFingerprint(b->data, b->length, fp)) {
                constexpr std::size_t kKept = 8192;  // the newest ones: those near the standby's start
                if (m.alone.size() < kKept)
                    m.alone.push_back(fp);
                else
                    m.alone[m.alone_next++ % kKept] = fp;
            }
        }
        const int got = m_deliver.DeliverOne(position, 1);
        if (got <= 0) break;
        total += static_cast<std::size_t>(got);
    }
    m_alone.fetch_add(total, std::memory_order_relaxed);
    return total;
}

void CDeliverNotices::Resolve(int position, MarkIn& m, int64_t now_ns) {
    const uint64_t fp = m.fingerprint.load(std::memory_order_relaxed);
    if (!m.checked_alone) {
        m.checked_alone = true;
        m.wait_ns = 0;
        // the standby holds a message this device already delivered alone
        if (std::find(m.alone.begin(), m.alone.end(), fp) != m.alone.end()) {
            OutOfStep("Start Mark Names A Message Delivered Alone");
            return;
        }
    }
    const int64_t taken = m_deliver.Taken(position);
    if (m.scan_taken != taken) {
        m.scan_at = nullptr;
        m.scanned = taken;
        m.scan_taken = taken;
        m.matches = 0;
        m.match_at = -1;
    }
    const int64_t appended = m_deliver.Appended(position);
    while (m.scanned < appended) {
        VornBuffer* b = m.scan_at ? m.scan_at->next.load(std::memory_order_acquire) : m_deliver.FrontOf(position);
        if (!b) break;
        uint64_t f = 0;
        if (AppFingerprint(b->data, b->length, f) && f == fp && ++m.matches == 1) m.match_at = m.scanned;
        m.scan_at = b;
        ++m.scanned;
    }
    if (m.matches > 1) {
        OutOfStep("Start Mark Ambiguous");
        return;
    }
    // a copy of the same message may still wait behind a gap
    if (m.matches == 1 && m_deliver.HeldBehindGap(position) == 0) {
        m.resolved = true;
        m.start = m.match_at;
        m.guard = m.scanned;
        m.alone.clear();
        m.alone.shrink_to_fit();
        m_marksResolved.fetch_add(1, std::memory_order_relaxed);
        m_sys.Note("Deliver-Start-Mark Resolved: Position ( %d ) Standby Begins At ( %lld ), ( %lld ) Delivered Alone.",
                   position, static_cast<long long>(m.start), static_cast<long long>(m.start - taken));
        return;
    }
    if (m_deliver.Pending(position) <= 0) {
        m.wait_ns = 0;
        return;
    }
    if (m.wait_ns == 0)
        m.wait_ns = now_ns;
    else if (now_ns - m.wait_ns >= MarkWaitNs())
        OutOfStep("Start Mark Unresolved");
}

std::size_t CDeliverNotices::MasterMarks(int64_t now_ns) {
    std::size_t total = 0;
    for (std::size_t p = 0; p < m_positions && !SingleDevice(); ++p) {
        MarkIn& m = m_in[p];
        const int pos = static_cast<int>(p);
        const int kind = m.kind.load(std::memory_order_acquire);
        if (kind == kInFirstMessage && !m.resolved) Resolve(pos, m, now_ns);
        if (SingleDevice()) break;
        const int64_t taken = m_deliver.Taken(pos);
        if (m.resolved) {
            if (taken < m.start) total += DeliverAlone(pos, m.start - taken, false);
            if (!Guard(pos, m)) break;
            continue;
        }
        if (kind != kInNothingHeld) continue;
        // the standby holds nothing here: what this device held before it heard it is its alone
        const int64_t held = m.held_at_mark.load(std::memory_order_relaxed);
        if (taken < held) {
            const std::size_t n = DeliverAlone(pos, held - taken, true);
            total += n;
            m_sys.Note("Deliver-Start-Mark: Position ( %d ) Empty On The Standby, ( %lld ) Delivered Alone.", pos,
                       static_cast<long long>(n));
        }
        // and so is what came later but no first-message mark claims for the lost-over-time
        // (a source that went quiet before the standby started), unless a notice names the
        // position: the standby holds messages there, and its mark will place them
        if (m_deliver.Pending(pos) <= 0 || m.gate_ns != 0) {
            m.wait_ns = 0;
        } else if (m.wait_ns == 0) {
            m.wait_ns = now_ns;
            m.wait_count = m_deliver.Appended(pos);
        } else if (now_ns - m.wait_ns >= MarkWaitNs()) {
            const std::size_t n = DeliverAlone(pos, m.wait_count - m_deliver.Taken(pos), true);
            total += n;
            m.wait_ns = 0;
            m_sys.Note("Deliver-Start-Mark: Position ( %d ) ( %lld ) Unclaimed By The Standby, Delivered Alone.", pos,
                       static_cast<long long>(n));
        }
    }
    return total;
}

bool CDeliverNotices::Guard(int position, MarkIn& m) {
    if (m.guard < 0 || m_deliver.Appended(position) <= m.guard) return true;
    const int64_t taken = m_deliver.Taken(position);
    VornBuffer* b = m.guard >= taken ? m_deliver.FrontOf(position) : nullptr;
    for (int64_t i = taken; b && i < m.guard; ++i) b = b->next.load(std::memory_order_acquire);
    uint64_t fp = 0;
    const bool fits = b && AppFingerprint(b->data, b->length, fp) && fp == m.fingerprint.load(std::memory_order_relaxed);
    m.guard = -1;
    if (!fits) return true;
    // two copies after all: the mark may have named the later one, which came late; no
    // notice names this position reliably any more
    m.resolved = false;
    OutOfStep("Start Mark Ambiguous");
    return false;
}

CDeliverNotices::Gate CDeliverNotices::PairGate(int position, bool finishing, std::size_t& total) {
    if (!m_marks) return Gate::kServe;  // by count from the list's start
    // out of step in this very pass: the rest goes by rotation, once the notices are finished
    if (!finishing && Desynced()) return Gate::kWait;
    MarkIn& m = m_in[static_cast<std::size_t>(position)];
    switch (m.kind.load(std::memory_order_acquire)) {
        case kInFirstMessage:
            m.gate_ns = 0;
            if (!m.resolved || (!finishing && !Guard(position, m))) return Gate::kWait;
            if (m_deliver.Taken(position) < m.start)
                total += DeliverAlone(position, m.start - m_deliver.Taken(position), false);
            return Gate::kServe;
        case kInCounted:
            return Gate::kServe;
        case kInNothingHeld:
            // the standby writes a pair for a position only once it has sent the mark naming
            // its first message there: that mark is on its way
            return AwaitMark(m, finishing);
        default:
            // no mark yet: lost on the way from a partner that sends them, or a partner that
            // sends none
            if (m_partnerMarks.load(std::memory_order_acquire)) return AwaitMark(m, finishing);
            return CountFromStart(position, m, finishing);
    }
}

CDeliverNotices::Gate CDeliverNotices::AwaitMark(MarkIn& m, bool finishing) {
    if (finishing) return Gate::kWait;
    const int64_t now = MonotonicNs();
    if (m.gate_ns == 0)
        m.gate_ns = now;
    else if (now - m.gate_ns >= MarkWaitNs())
        OutOfStep("Start Mark Missing");
    return Gate::kWait;
}

CDeliverNotices::Gate CDeliverNotices::CountFromStart(int position, MarkIn& m, bool finishing) {
    // a partner that sends no marks counts from the list's start, as both did before marks;
    // it cannot name what this device held before it first heard it
    if (m.held_at_heard.load(std::memory_order_acquire) > 0) {
        if (!finishing) OutOfStep("No Start Mark, Traffic Before The Partner");
        return Gate::kWait;
    }
    // settled once the first message is there (until then the pair waits for it anyway): a
    // mark that comes later must name that message
    VornBuffer* first = m_deliver.Taken(position) == 0 ? m_deliver.FrontOf(position) : nullptr;
    uint64_t fp = 0;
    if (!first || !AppFingerprint(first->data, first->length, fp)) return Gate::kServe;
    {
        std::lock_guard<std::mutex> lock(m_markMutex);
        if (m.kind.load(std::memory_order_acquire) == kInNone) {
            m.fingerprint.store(fp, std::memory_order_relaxed);
            m.kind.store(kInCounted, std::memory_order_release);
            m_sys.Note("Deliver-Notice: Position ( %d ) Counted From The Start Of Its List, No Start Mark.", position);
            return Gate::kServe;
        }
    }
    // a mark came meanwhile: the next pass goes by it
    return Gate::kWait;
}

std::size_t CDeliverNotices::FillPairs(uint8_t* pairs) {
    const std::size_t count = m_noticed.size();
    const int inferior = m_deliver.InferiorPosition();
    std::size_t bytes = 0;
    auto put = [&](std::size_t p) {
        pairs[bytes++] = static_cast<uint8_t>(p);
        pairs[bytes++] = 1;
        ++m_noticed[p];
    };
    for (;;) {
        bool added = false;
        for (std::size_t i = 0; i < count && bytes + 2 <= kMaxNoticePairBytes; ++i) {
            const std::size_t p = (m_start + i) % count;
            if (static_cast<int>(p) == inferior || !Unnoticed(static_cast<int>(p))) continue;
            put(p);
            added = true;
        }
        m_start = (m_start + 1) % count;
        if (!added) {
            if (inferior < 0 || bytes + 2 > kMaxNoticePairBytes || !Unnoticed(inferior)) break;
            put(static_cast<std::size_t>(inferior));
        }
        // another sweep only when a whole one still fits
        if (bytes + 2 * count > kMaxNoticePairBytes) break;
    }
    return bytes;
}

void CDeliverNotices::StandbyLoop(bool pinned) {
    CEvent& arrivals = m_deliver.Event();  // set for every message that enters a list
    uint8_t pairs[kMaxNoticePairBytes];
    // the first notice goes once the start-up synchronisation is over (see Heard)
    while (!Stopping() && !SingleDevice() && !m_sys.Launched()) Wait(arrivals, pinned);
    while (!Stopping() && !SingleDevice()) {
        if (m_marks) UpdateMarks();
        const std::size_t bytes = FillPairs(pairs);
        if (!bytes) {
            Wait(arrivals, pinned);
            continue;
        }
        // room in the window: one slot always stays empty
        for (;;) {
            const int64_t acked = m_acked.load(std::memory_order_acquire);
            if (acked >= m_base.load(std::memory_order_relaxed)) m_base.store(acked + 1, std::memory_order_relaxed);
            const int64_t next = m_next.load(std::memory_order_relaxed);
            if (next - m_base.load(std::memory_order_relaxed) < static_cast<int64_t>(m_mask)) break;
            if (acked < next - 1)
                SendControl(kPktNoticeProbe, WireSeq(next - 1));
            else if (m_log.Allow(MonotonicNs()))
                m_sys.Note("Warning: Deliver-Notice Window Block!.");
            Wait(m_spaceEvent, pinned);
            if (Stopping() || SingleDevice()) {
                // what was counted noticed is still delivered: by rotation after the switch
                ExitLines();
                return;
            }
        }
        const int64_t seq = m_next.load(std::memory_order_relaxed);
        VornBuffer* b = m_pool->Get();
        if (!b) {
            if (m_log.Allow(MonotonicNs()))
                m_sys.Note("Cache-Pool[%s] Real-time Malloc Fail: %d", kPoolName, static_cast<int>(kControlBufferSize));
            // the pairs stay counted: give them back so they are noticed again
            for (std::size_t i = 0; i < bytes; i += 2) --m_noticed[pairs[i]];
            Wait(m_spaceEvent, pinned);
            continue;
        }
        const std::size_t n =
            BuildDeliverNotice(b->data, b->capacity, m_sys.OwnHeader(kPktDeliverNotice, WireSeq(seq), m_groupId, -1),
                               pairs, bytes);
        b->length = static_cast<uint32_t>(n);
        {
            std::lock_guard<std::mutex> lock(m_slotMutex);
            Slot& s = m_slots[static_cast<uint32_t>(seq) & m_mask];
            s.seq = seq;
            s.length = static_cast<uint32_t>(n);
            std::memcpy(s.bytes, b->data, n);
        }
        // listed before it leaves: its acknowledgement may come back at once
        m_built.Append(b);
        m_next.store(seq + 1, std::memory_order_release);
        m_sent.fetch_add(1, std::memory_order_relaxed);
        SendToPartner(b->data, n);
    }
    ExitLines();
}

void CDeliverNotices::Resend(int64_t first, int64_t last) {
    const int64_t next = m_next.load(std::memory_order_acquire);
    if (last > next - 1) last = next - 1;
    // a range wider than the window names notices it cannot hold
    if (last - first > static_cast<int64_t>(m_mask)) first = last - static_cast<int64_t>(m_mask);
    for (int64_t s = first; s <= last; ++s) {
        Slot copy;
        {
            std::lock_guard<std::mutex> lock(m_slotMutex);
            copy = m_slots[static_cast<uint32_t>(s) & m_mask];
        }
        if (copy.length == 0) {
            if (m_log.Allow(MonotonicNs()))
                m_sys.Note("Send Deliver-Notic-Nak Packet (%d) To Member ( %d ) Fail: Packet Not Exist", WireSeq(s),
                           m_partnerId);
            return;
        }
        if (copy.seq != s) {
            if (m_log.Allow(MonotonicNs()))
                m_sys.Note("Send Nak Packet (%d) To Member ( %d ) Fail: Packet Lost <W:%d:A:%d:R:%d>", WireSeq(s),
                           m_partnerId, WireSeq(next - 1), WireSeq(m_acked.load(std::memory_order_acquire)),
                           WireSeq(m_base.load(std::memory_order_relaxed)));
            return;
        }
        m_resent.fetch_add(1, std::memory_order_relaxed);
        SendToPartner(copy.bytes, copy.length);
    }
}

void CDeliverNotices::HandlerTick(int64_t now_ns) {
    if (m_role != Role::kStandby || ControlEnded() || SingleDevice()) return;
    const bool known = m_marksKnown.load(std::memory_order_acquire);
    for (std::size_t p = 0; m_marks && p < m_positions; ++p) {
        MarkOut& o = m_out[p];
        const int state = o.state.load(std::memory_order_acquire);
        if (state != kOutNothingSent && state != kOutFirstSent) continue;
        const int64_t sent = o.sent_ns.load(std::memory_order_relaxed);
        const bool counted = state == kOutNothingSent || o.from_start.load(std::memory_order_relaxed);
        if (now_ns - sent >= MarkWaitNs()) {
            // a list whose start only the mark can tell, or a master that knows marks and has
            // not taken this one: the master cannot be told where this device begins
            if (known || !counted) {
                OutOfStep("Start Mark Not Acknowledged");
                return;
            }
            // a master that knows no marks counts from the start of its lists, as this device
            // does where no mark is needed
            if (!m_marksUnheeded) {
                m_marksUnheeded = true;
                m_sys.Note("Deliver-Start-Marks Not Acknowledged By Member ( %d ): Notices Count From The Start Of "
                           "The Lists.",
                           m_partnerId);
            }
            continue;
        }
        if (m_marksUnheeded && !known) continue;  // not resent to a master that ignores them
        if (now_ns - std::max(sent, o.resent_ns) < m_timing.probe_interval_ns) continue;
        if (state == kOutFirstSent)
            SendMark(kPktStartMark, static_cast<int>(p), o.fingerprint.load(std::memory_order_relaxed),
                     kMarkFirstMessage);
        else
            SendMark(kPktStartMark, static_cast<int>(p), 0, kMarkNothingHeld);
        o.resent_ns = now_ns;
    }
    const int64_t newest = m_next.load(std::memory_order_acquire) - 1;
    if (m_acked.load(std::memory_order_acquire) >= newest) return;
    if (newest != m_probeSeen) {
        m_probeSeen = newest;
        m_probeNs = now_ns;
        return;
    }
    if (now_ns - m_probeNs < m_timing.probe_interval_ns) return;
    SendControl(kPktNoticeProbe, WireSeq(newest));
    m_probeNs = now_ns;
}

// ---- arrivals ----------------------------------------------------------------------------

void CDeliverNotices::SeenPartner(bool note_held, bool heartbeat) {
    if (m_partnerSeenNs.load(std::memory_order_relaxed) == 0) {
        int64_t none = 0;
        m_partnerSeenNs.compare_exchange_strong(none, MonotonicNs(), std::memory_order_acq_rel);
    }
    // in arrival order (the receiver thread): what the master held when it first heard the
    // partner, which a partner that sends no start marks cannot name
    if (!note_held || m_role != Role::kMaster || m_heldNoted.exchange(true, std::memory_order_acq_rel)) return;
    for (std::size_t p = 0; p < m_positions; ++p)
        m_in[p].held_at_heard.store(m_deliver.Appended(static_cast<int>(p)), std::memory_order_release);
    m_heardAtStart.store(heartbeat, std::memory_order_release);
}

void CDeliverNotices::Heard(int16_t group_id, int16_t member_id, bool heartbeat) {
    if (group_id == m_groupId && member_id == m_partnerId) SeenPartner(true, heartbeat);
}

void CDeliverNotices::PartnerLeft() { OutOfStep("Partner Left The Pair"); }

bool CDeliverNotices::OnReceived(const uint8_t* data, std::size_t length) {
    VornHeader h;
    if (!ReadHostHeader(data, length, h) || h.src_group_id != m_groupId || h.src_member_id != m_partnerId) {
        m_noticesDropped.fetch_add(1, std::memory_order_relaxed);
        return false;
    }
    SeenPartner(true, false);
    // without start marks these types are dropped with the rest below, as a device that
    // knows none drops them
    if (m_marks && h.type == kPktStartMark && m_role == Role::kMaster) {
        OnMark(h, data, length);
        return false;
    }
    if (m_marks && h.type == kPktStartMarkAck && m_role == Role::kStandby) {
        OnMarkAck(h, data, length);
        return false;
    }
    if (h.type == kPktDeliverNotice && m_role == Role::kMaster) {
        const std::size_t pair_bytes = length - kHeaderSize;
        if (length < kHeaderSize || !PairBytesFit(pair_bytes) || h.payload_length != static_cast<int32_t>(pair_bytes)) {
            m_noticesDropped.fetch_add(1, std::memory_order_relaxed);
            if (m_log.Allow(MonotonicNs()))
                m_sys.Note("Recv Deliver-Notice Invalid: Seq-No (%d) Pair-Len (%d), Discard.", h.sequence,
                           static_cast<int>(length) - static_cast<int>(kHeaderSize));
            return false;
        }
        VornBuffer* b = m_pool->Get();
        if (!b) {
            m_noticesDropped.fetch_add(1, std::memory_order_relaxed);
            if (m_log.Allow(MonotonicNs()))
                m_sys.Note("Cache-Pool[%s] Real-time Malloc Fail: %d", kPoolName, static_cast<int>(kControlBufferSize));
            return false;
        }
        std::memcpy(b->data, data, length);
        b->length = static_cast<uint32_t>(length);
        switch (m_recv->Accept(b, h.sequence)) {
            case CRecvWindow::Outcome::kDelivered:
                // the deliver thread may be waiting for just this notice
                m_deliver.Event().Set();
                break;
            case CRecvWindow::Outcome::kBuffered:
                break;
            case CRecvWindow::Outcome::kDuplicate:
                // told again what is held: a partner in step learns nothing new, a restarted
                // one that its notices are not the ones held
                if (UnwrapSeq(h.sequence, m_recv->NextExpected()) < m_recv->NextExpected())
                    m_reack.store(true, std::memory_order_release);
                VornBuffer::Release(b);
                break;
            case CRecvWindow::Outcome::kBeyond:
                VornBuffer::Release(b);
                break;
        }
        m_controlEvent.Set();
        return false;
    }
    if (h.type == kPktNoticeAck && m_role == Role::kStandby) {
        const int64_t next = m_next.load(std::memory_order_acquire);
        const int64_t seq = UnwrapSeq(h.sequence, next - 1);
        if (seq < 0) return false;
        // the master holds notices this device never sent: this device restarted and its
        // notices no longer name what the master's lists hold
        if (seq >= next) {
            OutOfStep("Ack Beyond Sent");
            return false;
        }
        int64_t cur = m_acked.load(std::memory_order_relaxed);
        while (seq > cur && !m_acked.compare_exchange_weak(cur, seq, std::memory_order_acq_rel)) {
        }
        if (seq > cur) m_ackRaisedNs.store(MonotonicNs(), std::memory_order_release);
        int64_t count = m_ackedCount.load(std::memory_order_relaxed);
        while (seq + 1 > count && !m_ackedCount.compare_exchange_weak(count, seq + 1, std::memory_order_acq_rel)) {
        }
        m_spaceEvent.Set();
        m_ackEvent.Set();
        return false;
    }
    m_noticesDropped.fetch_add(1, std::memory_order_relaxed);
    return false;
}

void CDeliverNotices::OnHandler(const uint8_t* data, std::size_t length) {
    VornHeader h;
    if (!ReadHostHeader(data, length, h) || h.src_group_id != m_groupId || h.src_member_id != m_partnerId) return;
    SeenPartner(false, false);
    if (h.type == kPktNoticeNak && m_role == Role::kStandby) {
        int32_t wire_first = 0, wire_last = -1;
        if (!ReadRange(data, length, wire_first, wire_last)) return;
        const int64_t near = m_next.load(std::memory_order_acquire) - 1;
        int64_t first = UnwrapSeq(wire_first, near), last = UnwrapSeq(wire_last, near);
        if (first > last) std::swap(first, last);
        // a master asking for what it acknowledged long ago has restarted (a NAK that its own
        // acknowledgement overtook comes right behind that acknowledgement)
        if (first <= m_acked.load(std::memory_order_acquire) &&
            MonotonicNs() - m_ackRaisedNs.load(std::memory_order_acquire) >= m_timing.restart_proof_ns) {
            OutOfStep("Nak Below Acknowledged");
            return;
        }
        Resend(first, last);
        return;
    }
    if (h.type == kPktNoticeProbe && m_role == Role::kMaster) {
        const int64_t n = m_recv->NextExpected();
        const int64_t p = UnwrapSeq(h.sequence, n - 1);
        // the highest in order: the probed one for a partner in step (it cannot have sent
        // less than the master holds), and the proof of a restart for one that is not
        if (p < n)
            SendControl(kPktNoticeAck, WireSeq(n - 1));
        else
            SendNak(WireSeq(n), h.sequence);
    }
}

// ---- delivery ----------------------------------------------------------------------------

int64_t CDeliverNotices::Ready(bool finishing) const {
    const CDeliveryList& list = m_role == Role::kMaster ? m_recv->List() : m_built;
    int64_t top = list.Appended();
    if (m_role == Role::kStandby && !finishing) top = std::min(top, m_ackedCount.load(std::memory_order_acquire));
    return top - list.Taken();
}

std::size_t CDeliverNotices::Pass(bool finishing, bool* done) {
    CDeliveryList& list = *Notices();
    const std::size_t positions = m_deliver.PositionCount();
    std::size_t total = 0;
    if (done) *done = false;
    if (m_role == Role::kMaster && m_marks && !finishing) total += MasterMarks(MonotonicNs());
    while (Ready(finishing) > 0) {
        VornBuffer* b = list.Front();
        if (!b) break;
        const uint8_t* pairs = b->data + kHeaderSize;
        const std::size_t n = b->length > kHeaderSize ? b->length - kHeaderSize : 0;
        bool blocked = false;
        while (m_offset + 2 <= n) {
            const std::size_t pos = pairs[m_offset];
            const int want = static_cast<int>(pairs[m_offset + 1]) - m_partial;
            if (pos >= positions || want <= 0) {
                m_pairsDropped.fetch_add(1, std::memory_order_relaxed);
                if (m_log.Allow(MonotonicNs()))
                    m_sys.Note("Deliver-Notice Pair Invalid: Position (%d) Count (%d), Positions (%d), Discard.",
                               static_cast<int>(pos), static_cast<int>(pairs[m_offset + 1]), static_cast<int>(positions));
                m_offset += 2;
                m_partial = 0;
                continue;
            }
            if (m_role == Role::kMaster && m_partial == 0 &&
                PairGate(static_cast<int>(pos), finishing, total) == Gate::kWait) {
                // the rest once the position's start mark is resolved
                blocked = true;
                break;
            }
            const int64_t pending = m_deliver.Pending(static_cast<int>(pos));
            const int take = static_cast<int>(std::min<int64_t>(pending, want));
            if (take > 0) {
                const int got = m_deliver.DeliverOne(static_cast<int>(pos), take);
                total += static_cast<std::size_t>(got);
                m_byNotice.fetch_add(static_cast<uint64_t>(got), std::memory_order_relaxed);
            }
            if (take < want) {
                // the rest when its messages are there
                m_partial += take;
                blocked = true;
                break;
            }
            m_offset += 2;
            m_partial = 0;
        }
        if (blocked && !finishing) return total;
        // done, or finishing with a message that may never come: rotation takes over
        list.PopFront();
        m_offset = 0;
        m_partial = 0;
        if (blocked) {
            while (Ready(true) > 0 && list.Front()) list.PopFront();
            break;
        }
    }
    if (done) *done = finishing && ControlEnded() && Ready(true) <= 0;
    return total;
}

}  // namespace VORN
}  // namespace OXA
