// The rule the push sequence filter applies to one session's push numbers.
//
// The filter is there to drop what the session has already seen: a push the server sends
// twice, one older than the last (a stale copy), and the records of a login's synchronisation
// that replay pushes already delivered. It must never silence a live stream, and the gateway's
// numbering may move back under a session: a gateway restarted without its state, or another
// one taking over, numbers from 1 again; a single wild number (0x7FFFFFFF) may sit among
// ordinary ones. The rule, numbers compared as unsigned 32-bit values:
//
// - A number above the mark is delivered and becomes the mark; one at or below it is a
//   duplicate. A live push is one that came on a link of a connection; a replayed record or a
//   push whose link is not known (the bus) only ever meets this part of the rule.
// - A number more than kFarAhead above the mark is delivered, but the jump stays open until a
//   later number follows it (comes within kFarAhead above it). A number between the mark
//   before the jump and the jump itself then shows that the jump was wild: it is delivered and
//   the numbering goes on from it. Ones at or below the mark before the jump stay duplicates.
// - A link of a connection resumes nothing of the one before. The first live pushes on a new
//   link are compared with the mark as it stood when that link took over: a number at or below
//   it means the numbering moved back (a restart, a fail-over), so the push is delivered and
//   the numbering goes on from it. A number above it shows that the numbering goes on, and from
//   then on the link meets only the first two parts (so the records a login's synchronisation
//   replayed on the new link still make their live copies duplicates).
//
// Not thread-safe: the register that holds it serialises it.
#pragma once

#include <cstdint>

namespace OXA {
namespace API {

// Where a push came from.
struct PushOrigin {
    uint64_t connection = 0;  // a connection's own number; 0 when not known (the bus)
    uint64_t link = 0;        // the connection's link the push was read from
    bool replay = false;      // a record of a login's synchronisation, not a live push
};

class PushNumbering {
public:
    static constexpr uint32_t kFarAhead = 1u << 20;

    enum class Verdict {
        kNext,             // delivered: above the mark
        kDuplicate,        // dropped: at or below the mark
        kMovedBack,        // delivered: the first numbers of a new link went back
        kJumpNotFollowed,  // delivered: a number far ahead was not followed
    };
    struct Result {
        Verdict verdict = Verdict::kDuplicate;
        uint32_t from = 0;  // kMovedBack, kJumpNotFollowed: the mark the numbering moved from
        bool delivered() const { return verdict != Verdict::kDuplicate; }
    };

    // Inline for the common case (the next number on the link it was last seen on, or from
    // where links are not known, with no jump or link left open), which every push meets.
    Result Judge(uint32_t seq, const PushOrigin& origin) {
        if (origin.connection == m_connection && origin.link == m_link && !m_linkOpen && !m_jumpOpen &&
            seq > m_mark && seq - m_mark <= kFarAhead) {
            m_mark = seq;
            Result r;
            r.verdict = Verdict::kNext;
            return r;
        }
        return JudgeOther(seq, origin);
    }
    uint32_t Mark() const { return m_mark; }

private:
    Result JudgeOther(uint32_t seq, const PushOrigin& origin);
    Result Ordinary(uint32_t seq);

    uint32_t m_mark = 0;
    bool m_jumpOpen = false;
    uint32_t m_beforeJump = 0;
    // The link the numbering was last seen on (connection 0: none yet).
    uint64_t m_connection = 0;
    uint64_t m_link = 0;
    bool m_linkOpen = false;  // no live push on m_link has shown the numbering goes on
    uint32_t m_linkBase = 0;  // the mark when m_link took over
};

}  // namespace API
}  // namespace OXA
