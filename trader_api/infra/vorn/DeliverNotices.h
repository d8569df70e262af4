// The deliver notices of a hot-backup pair: how a master and a standby device come to deliver
// the same messages in the same order.
//
// The standby's control thread decides the order: it writes (position, 1) pairs in rotation
// for every message its lists hold that it has not noticed yet (the inferior position last),
// at most 48 bytes a notice, and sends the notices (type 64) to the master from a send window
// it alone writes. The master takes them into a receive window (duplicates dropped, gaps held),
// its control thread acknowledges the in-order ones ('A', the highest in order) and asks for
// gaps ('B'); the standby resends from its window and probes ('C') on the handler's cycle when
// the newest notice stays unacknowledged. The master delivers a notice as soon as it is in
// order and its messages are there (either arrival wakes the deliver thread); the standby
// delivers a notice only once the master acknowledged it.
//
// Every pair is checked before it is used: a position outside the source list or a count of 0
// is logged and skipped, and a notice whose pair bytes are not 2 to 48 and even is dropped.
// The master's repeated NAK and the standby's probe wait the same bounded interval (50 ms).
//
// Start marks. The notices name messages by count, so they name the same messages on both
// devices only when both count from the same message of each source. A standby that starts
// after its master took traffic begins its lists where each source stood when it synchronised,
// and the master may hold messages from before that. Per-peer sequences differ between the
// devices (each has its own send window at the source), so the standby names where it begins by
// content: for each position, once its launch is over, it sends a start mark (type 68, sequence
// = the position) carrying the fingerprint of the first message of its list (VornWire.h), or
// saying it holds nothing there yet, and it writes no pair for a position before it sent a
// mark naming its first message. Marks are resent on the handler's probe cycle until
// acknowledged (type 69). Whether a pair waits for that acknowledgement depends on where the
// list begins:
// - a list whose first message is its source's first message to this device (sequence 0: the
//   source sent the pair nothing before, and it sends each message to both devices, so the
//   partner's list of it holds nothing earlier) is noticed by count at once, as a device
//   without marks does: the joint start, which a master that knows no marks serves as it
//   always did. Such a master never acknowledges; once no mark has been acknowledged for the
//   lost-over-time the standby stops resending them and goes on counting;
// - any other list (the standby started after its source sent the pair traffic) waits for the
//   acknowledgement: only a master that knows marks can place it. A mark unacknowledged for
//   the lost-over-time (a master that knows no marks, or one that has acknowledged others and
//   not this one) takes this device out of step (below), which is safe.
// The master:
// - resolves a first-message mark against its own list of the position: the first message it
//   has not delivered with that fingerprint is where the standby begins (once no message of
//   the source waits behind a gap, where another copy could be). What comes before it is this
//   device's alone: delivered at once, in list order, and the notices count from the mark.
//   Notices naming the position wait until the mark is resolved (the message may come after
//   the mark: a source's list is appended in order);
// - for a position where the standby holds nothing yet, delivers alone what it held when it
//   first heard the standby, if that was by its first heartbeat (which goes once its lists are
//   placed, so nothing held then is in them), and what came later but stays unclaimed by a
//   first-message mark for the lost-over-time (a source that went quiet before the standby
//   started; with a first heartbeat lost or late, everything held of the position), unless a
//   notice names the position: the standby then holds messages there, and its first-message
//   mark is on its way;
// - lets a notice naming a position wait for that position's first-message mark when the
//   standby has not sent it yet as far as this device knows (its "nothing held" came, or
//   another mark, so the partner sends marks), for at most the lost-over-time;
// - cannot tell where the standby began when the fingerprint fits more than one message it
//   holds of the position, or one it already delivered alone, or the first one it takes
//   after those it resolved the mark among (the standby's copy of a message sent twice, which
//   reached this device late), or when the mark stays unresolved (or missing while a notice
//   waits for it) for the lost-over-time while it holds messages of the position: it leaves
//   the pair (below), which is safe;
// - serves a notice naming a position of which no mark came, from a partner that sent none,
//   by count from its list's start, as before marks (unless it held messages of that position
//   when it first heard the partner, which such a partner cannot name: it leaves the pair); a
//   first-message mark that comes after all must then name the first message of its list.
// So every message the pair acknowledged is delivered once on each device that holds it, the
// messages both hold in the one order of the notices, and neither device holds one back while
// the other runs. A device whose start marks are switched off (NoticeOptions, for tests) plays
// one of a version without them: it sends none, drops those it gets and counts every position
// from the start of its list.
//
// Out of step. A device that finds the two streams cannot be brought into one order leaves
// the notice protocol at once, serves by rotation, says so in its heartbeat to the partner
// (mode '2') and asks for single-device mode; its partner, told by that heartbeat (or, from a
// partner that does not say, by the silence that follows the switch), does the same. Each
// then delivers what it acknowledged once, in per-source order. Besides the start-mark cases
// above, a device restarted while its partner is still active is found this way: the standby
// sees an acknowledgement of a notice it never sent (it restarted, which the master's answer
// to a duplicate notice or a probe, the highest notice it holds in order, shows), or the
// master asking, long after its last acknowledgement, for notices it acknowledged (the master
// restarted); the master sees a first-message mark for a position that differs from the one
// it was given before (the standby restarted).
//
// Single-device mode: the control threads end, and the deliver thread finishes what it holds
// (the master the notices that came in order, the standby every notice it built, acknowledged
// or not), then serves by rotation. A notice whose message the master never gets (or whose
// mark it cannot resolve) does not hold the rotation back: the notices left are dropped and
// rotation, which keeps per-source order, delivers the rest. Nothing is delivered twice: every
// position is delivered in list order by one thread, whichever road names it.
#pragma once

#include <netinet/in.h>

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <vector>

#include "infra/vorn/Event.h"
#include "infra/vorn/VornPool.h"
#include "infra/vorn/VornThreads.h"
#include "infra/vorn/VornWire.h"

namespace OXA {
namespace VORN {

class CAppMsgDeliver;
class CRecvWindow;
class CVornSystem;

struct NoticeTiming {
    int wait_ms = 50;                      // control threads: the wait for work or room
    int64_t probe_interval_ns = 50000000;  // standby: newest notice unacknowledged this long
    int64_t nak_interval_ns = 50000000;    // master: the same NAK again after this
    int64_t restart_proof_ns = 200000000;  // standby: a NAK below the acknowledged one this long
                                           // after the last acknowledgement proves a restart
    int64_t mark_wait_ns = 0;  // start marks: unresolved, unacknowledged, unclaimed or missing
                               // this long (0: the coordinator's lost-over-time)
};

// How a pair device runs its notices beyond the coordinator's tables: the timings, and the
// start marks, which tests switch off to play a device of a version that knows none.
struct NoticeOptions {
    NoticeTiming timing;
    bool start_marks = true;
};

class CDeliverNotices {
public:
    enum class Role { kMaster, kStandby };

    CDeliverNotices(CVornSystem& system, CAppMsgDeliver& deliver);
    ~CDeliverNotices();
    CDeliverNotices(const CDeliverNotices&) = delete;
    CDeliverNotices& operator=(const CDeliverNotices&) = delete;

    // Pool, socket and the window of the role; false with the failure logged. slots: the
    // window size (a power of two; at least 2 are used). partner: address and member id.
    bool Init(Role role, uint32_t slots, const sockaddr_in& partner, int16_t partner_id);
    void SetTiming(const NoticeTiming& timing) { m_timing = timing; }
    // Timings and marks at once; before Start.
    void SetOptions(const NoticeOptions& options) {
        m_timing = options.timing;
        m_marks = options.start_marks;
    }
    // Starts the control thread; core >= 0 pins it (it then polls).
    bool Start(int core);
    // Ends and joins the control thread.
    void Stop();
    Role GetRole() const { return m_role; }
    // True once the notice streams were found out of step (see above): this device leaves
    // the notice protocol (and asks for single-device mode).
    bool Desynced() const { return m_desync.load(std::memory_order_acquire); }
    // ---- receiver thread: a datagram from (group, member) of the own group arrived, before
    // it is acted on. The first one from the partner is when this device first heard it: the
    // master notes what it held then (see the start marks above).
    void Heard(int16_t group_id, int16_t member_id, bool heartbeat);
    // ---- handler thread: the partner's heartbeat says it left the pair (mode '2').
    void PartnerLeft();
    // When the first notice packet from the partner arrived (monotonic ns, 0 none yet): a
    // partner that spoke and then went silent before its first heartbeat is lost as well.
    int64_t PartnerSeenNs() const { return m_partnerSeenNs.load(std::memory_order_acquire); }
    // True once the control thread has ended (single-device mode or stop).
    bool ControlEnded() const { return m_controlEnded.load(std::memory_order_acquire); }
    // The standby's deliver thread waits on it: set by every acknowledgement.
    CEvent& AckEvent() { return m_ackEvent; }

    // ---- receiver thread: a deliver notice or start mark (master), a notice ACK or start
    // mark ACK (standby), header in host order. False: the buffer was not kept (notices are
    // copied).
    bool OnReceived(const uint8_t* data, std::size_t length);
    // ---- handler thread: a notice NAK (standby) or probe (master); and the standby's probe
    // and start-mark resends.
    void OnHandler(const uint8_t* data, std::size_t length);
    void HandlerTick(int64_t now_ns);

    // ---- deliver thread
    // Delivers the ready notices as far as their messages are there. finishing (single-device
    // mode, or a stop): every notice held counts as ready and a pair that cannot be served
    // drops the rest. Sets *done when finishing has nothing left. Returns messages delivered.
    std::size_t Pass(bool finishing, bool* done = nullptr);

    // ---- counters (any thread)
    uint64_t NoticesSent() const { return m_sent.load(std::memory_order_relaxed); }
    uint64_t NoticesResent() const { return m_resent.load(std::memory_order_relaxed); }
    uint64_t AcksSent() const { return m_acksSent.load(std::memory_order_relaxed); }
    uint64_t NaksSent() const { return m_naksSent.load(std::memory_order_relaxed); }
    uint64_t ProbesSent() const { return m_probesSent.load(std::memory_order_relaxed); }
    uint64_t PairsDropped() const { return m_pairsDropped.load(std::memory_order_relaxed); }
    uint64_t NoticesDropped() const { return m_noticesDropped.load(std::memory_order_relaxed); }
    // Messages delivered as notices named them.
    uint64_t DeliveredByNotice() const { return m_byNotice.load(std::memory_order_relaxed); }
    // Master: messages delivered alone, before where the standby's lists begin.
    uint64_t DeliveredAlone() const { return m_alone.load(std::memory_order_relaxed); }
    // Standby: start marks sent (resends not counted). Master: start marks resolved.
    uint64_t MarksSent() const { return m_marksSent.load(std::memory_order_relaxed); }
    uint64_t MarksResolved() const { return m_marksResolved.load(std::memory_order_relaxed); }
    // Standby: notices acknowledged by the master. Master: notices in order.
    int64_t NoticesAcknowledged() const;
    // A position's start mark: on the master the kind it was told, on the standby the kind
    // the master acknowledged (kMarkNothingHeld, kMarkFirstMessage; 0 none).
    char StartMark(int position) const;
    // Master: the position is served by count from its list's start, no mark having come
    // before a notice named it. Standby: the position is noticed by count without waiting
    // for its mark's acknowledgement (its list begins with its source's first message).
    bool CountedFromStart(int position) const;
    // Standby: the master acknowledged a start mark (it knows marks).
    bool MarksKnown() const { return m_marksKnown.load(std::memory_order_acquire); }

private:
    // Start marks of the standby, one per position.
    enum MarkOutState { kOutNone, kOutNothingSent, kOutNothingAcked, kOutFirstSent, kOutFirstAcked };
    struct MarkOut {
        std::atomic<int> state{kOutNone};  // the control thread sends, the receiver acknowledges
        std::atomic<uint64_t> fingerprint{0};
        std::atomic<int64_t> sent_ns{0};  // the current mark's first sending
        // the list begins with its source's first message: noticed before the acknowledgement
        // (written before the first-message state is published)
        std::atomic<bool> from_start{false};
        int64_t resent_ns = 0;            // handler
    };
    // What the master was told of the standby's lists, one per position.
    // kInCounted: a notice named the position before any mark from a partner that had sent
    // none; it is counted from the list's start (the fingerprint is its first message's).
    enum MarkInKind { kInNone, kInNothingHeld, kInFirstMessage, kInCounted };
    struct MarkIn {
        // ---- written by the receiver, in arrival order
        std::atomic<int> kind{kInNone};
        std::atomic<uint64_t> fingerprint{0};
        std::atomic<int64_t> held_at_mark{0};    // what is alone by the nothing-held mark
        std::atomic<int64_t> held_at_heard{-1};  // appended when the partner was first heard
        // ---- the deliver thread
        bool resolved = false;
        int64_t start = 0;          // the list count at which the standby's list begins
        bool checked_alone = false;
        VornBuffer* scan_at = nullptr;  // the last message scanned for the fingerprint
        int64_t scanned = 0;            // list count of the next one
        int64_t scan_taken = -1;        // delivered count when the scan began
        int matches = 0;
        int64_t match_at = -1;
        int64_t guard = -1;       // the list count after the messages the mark was resolved among
        int64_t wait_ns = 0;      // since when messages wait on the mark
        int64_t wait_count = 0;   // ... and how many were in the list then
        int64_t gate_ns = 0;      // since when a notice waits for the position's missing mark
        std::vector<uint64_t> alone;  // fingerprints delivered alone before a first-message mark
        std::size_t alone_next = 0;
    };
    enum class Gate { kServe, kWait };

    int64_t MarkWaitNs() const;
    void SendMark(uint8_t type, int position, uint64_t fingerprint, char kind);
    // Standby, control thread: the marks its lists call for now.
    void UpdateMarks();
    // Standby: whether a pair may name the position now.
    bool MayNotice(int position) const;
    void OnMark(const VornHeader& h, const uint8_t* data, std::size_t length);
    void OnMarkAck(const VornHeader& h, const uint8_t* data, std::size_t length);
    // Master, deliver thread: resolves the marks and delivers what is this device's alone.
    std::size_t MasterMarks(int64_t now_ns);
    void Resolve(int position, MarkIn& m, int64_t now_ns);
    // False when the first message after those the mark was resolved among fits it too.
    bool Guard(int position, MarkIn& m);
    std::size_t DeliverAlone(int position, int64_t count, bool keep);
    // Master, deliver thread: whether a pair naming position may be served now.
    Gate PairGate(int position, bool finishing, std::size_t& total);
    // ... a pair whose position waits for a mark that has not come: at most the mark wait.
    Gate AwaitMark(MarkIn& m, bool finishing);
    // ... a position no mark came for, from a partner that sent none: counted from the start.
    Gate CountFromStart(int position, MarkIn& m, bool finishing);

    void MasterLoop(bool pinned);
    void StandbyLoop(bool pinned);
    // Single-device mode, or out of step with the partner.
    bool SingleDevice() const;
    void OutOfStep(const char* why);
    void SeenPartner(bool note_held, bool heartbeat);
    bool Stopping() const { return m_thread.StopRequested(); }
    void Wait(CEvent& event, bool pinned);
    ssize_t SendToPartner(const uint8_t* data, std::size_t length);
    void SendControl(uint8_t type, int32_t seq);
    void SendNak(int32_t first, int32_t last);
    // Standby: fills pairs from the rotating start; the bytes written.
    std::size_t FillPairs(uint8_t* pairs);
    bool Unnoticed(int position) const;
    void Resend(int64_t first, int64_t last);
    CDeliveryList* Notices();
    int64_t Ready(bool finishing) const;
    void ExitLines();

    CVornSystem& m_sys;
    CAppMsgDeliver& m_deliver;
    NoticeTiming m_timing;
    bool m_marks = true;  // start marks on (see NoticeOptions)
    Role m_role = Role::kMaster;
    int16_t m_groupId = -1;
    int16_t m_partnerId = -1;
    sockaddr_in m_partner{};
    int m_fd = -1;
    std::unique_ptr<CBufferPool> m_pool;
    CBusThread m_thread;
    std::atomic<bool> m_controlEnded{true};
    CEvent m_controlEvent;  // master: woken by arriving notices
    CEvent m_spaceEvent;    // standby: woken by acknowledgements
    CEvent m_ackEvent;      // standby's deliver thread
    CRateLimit m_log{1000000000, 20};

    // ---- master
    std::unique_ptr<CRecvWindow> m_recv;

    // ---- standby: the send window (the control thread writes it; the handler resends from
    // copies under the slot mutex). Notice sequences are carried in 64 bits like those of
    // the windows (VornWindow.h); the wire keeps their low 32.
    uint32_t m_mask = 1;
    std::mutex m_slotMutex;
    struct Slot {
        int64_t seq = -1;
        uint32_t length = 0;
        uint8_t bytes[kControlDatagramMax] = {0};
    };
    std::vector<Slot> m_slots;
    std::atomic<int64_t> m_acked{-1};
    std::atomic<int64_t> m_next{0};
    // written by the control thread, read by the handler's resend log line
    std::atomic<int64_t> m_base{0};
    std::atomic<int64_t> m_ackedCount{0};
    CDeliveryList m_built;  // notices built, in sequence order
    std::vector<int64_t> m_noticed;  // per position (control thread)
    std::size_t m_start = 0;         // rotating start (control thread)
    int64_t m_probeSeen = -1;        // handler
    int64_t m_probeNs = 0;
    std::atomic<int64_t> m_ackRaisedNs{0};
    std::atomic<bool> m_reack{false};  // master: a duplicate came, acknowledge again
    std::atomic<int64_t> m_partnerSeenNs{0};
    std::atomic<bool> m_desync{false};
    std::atomic<bool> m_heldNoted{false};
    // master: the partner was first heard by its first heartbeat, which it sends once its
    // lists are placed; what was held then cannot be in them
    std::atomic<bool> m_heardAtStart{false};
    std::size_t m_positions = 0;
    std::unique_ptr<MarkOut[]> m_out;  // standby
    std::atomic<bool> m_marksKnown{false};  // standby: some mark was acknowledged
    bool m_marksUnheeded = false;           // standby (handler): said that none was, for long
    std::unique_ptr<MarkIn[]> m_in;    // master
    std::atomic<bool> m_partnerMarks{false};  // master: the partner sent a mark
    std::mutex m_markMutex;  // master: a position's kind changes under it (receiver, deliver)

    // ---- the current notice (deliver thread)
    std::size_t m_offset = 0;
    int m_partial = 0;

    std::atomic<uint64_t> m_sent{0};
    std::atomic<uint64_t> m_resent{0};
    std::atomic<uint64_t> m_acksSent{0};
    std::atomic<uint64_t> m_naksSent{0};
    std::atomic<uint64_t> m_probesSent{0};
    std::atomic<uint64_t> m_pairsDropped{0};
    std::atomic<uint64_t> m_noticesDropped{0};
    std::atomic<uint64_t> m_byNotice{0};
    std::atomic<uint64_t> m_alone{0};
    std::atomic<uint64_t> m_marksSent{0};
    std::atomic<uint64_t> m_marksResolved{0};
};

}  // namespace VORN
}  // namespace OXA
