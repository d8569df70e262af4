// The push sequence filter the spot and margin back-ends run before a push reaches the
// application: a push the session has seen already (sent twice, a stale copy, or replayed by a
// login's synchronisation) is dropped; a live stream whose numbering moved back (a gateway
// restarted without its state, another gateway taking over, a wild number) still reaches the
// application. The rule is PushNumbering's; this adds where a push came from and the log lines.
#pragma once

#include <cstdint>

#include "api/PushNumbering.h"
#include "api/SessionTables.h"

namespace OXA {
namespace API {

// Where the pushes this thread hands on come from: read and written by that thread only. Inline:
// every message a connection reads passes a scope.
inline thread_local PushOrigin t_pushOrigin;

// What the filter says of a push it does not simply deliver, out of the way of every push.
[[gnu::cold, gnu::noinline]] bool RefusePushWithoutRegister(uint64_t session_id) noexcept;
[[gnu::cold, gnu::noinline]] bool TellPushVerdict(uint64_t session_id, int seq, PushNumbering::Result r) noexcept;

// True when the session has a sequence register and its rule delivers seq from where the push
// came (the current PushOriginScope and PushReplayScope of this thread). A session without a
// register ("Get ApiSession is null") or a number already seen ("Recv Push Msg Seq No {}
// Duplicated.") is logged and refused; a numbering that moved is delivered and logged once,
// at warning, with where it moved from and to. Inline: every push passes it.
[[gnu::always_inline]] inline bool AcceptPushSeq(uint64_t session_id, int seq) noexcept {
    SeqNoReg* reg = _gArrSeqNoReg.Get(static_cast<uint32_t>(session_id));
    if (reg == nullptr) return RefusePushWithoutRegister(session_id);
    const PushNumbering::Result r = reg->Judge(static_cast<uint32_t>(seq), t_pushOrigin);
    if (r.verdict == PushNumbering::Verdict::kNext) return true;
    return TellPushVerdict(session_id, seq, r);
}

// The connection link the messages handed on by this thread, while it lives, were read from
// (a connection's receive callback sets it around each message). Nests. It saves and puts back
// only what it sets (the replay mark is PushReplayScope's): a whole-record copy would read the
// mark's word back wide right after the last message's narrow store to it.
class PushOriginScope {
public:
    PushOriginScope(uint64_t connection, uint64_t link) noexcept
        : m_savedConnection(t_pushOrigin.connection), m_savedLink(t_pushOrigin.link) {
        t_pushOrigin.connection = connection;
        t_pushOrigin.link = link;
    }
    ~PushOriginScope() {
        t_pushOrigin.connection = m_savedConnection;
        t_pushOrigin.link = m_savedLink;
    }
    PushOriginScope(const PushOriginScope&) = delete;
    PushOriginScope& operator=(const PushOriginScope&) = delete;

private:
    uint64_t m_savedConnection;
    uint64_t m_savedLink;
};

// The pushes handed on by this thread while it lives are records a login's synchronisation
// replays, not live pushes. Nests.
class PushReplayScope {
public:
    PushReplayScope() noexcept : m_saved(t_pushOrigin.replay) { t_pushOrigin.replay = true; }
    ~PushReplayScope() { t_pushOrigin.replay = m_saved; }
    PushReplayScope(const PushReplayScope&) = delete;
    PushReplayScope& operator=(const PushReplayScope&) = delete;

private:
    bool m_saved;
};

}  // namespace API
}  // namespace OXA
