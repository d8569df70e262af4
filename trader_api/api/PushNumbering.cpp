#include "api/PushNumbering.h"

namespace OXA {
namespace API {

PushNumbering::Result PushNumbering::JudgeOther(uint32_t seq, const PushOrigin& origin) {
    const bool on_link = origin.connection != 0;
    if (on_link && (origin.connection != m_connection || origin.link != m_link)) {
        // A new link takes over; the true mark of the old one leaves out an open jump.
        if (m_connection != 0) {
            m_linkOpen = true;
            m_linkBase = m_jumpOpen ? m_beforeJump : m_mark;
        }
        m_connection = origin.connection;
        m_link = origin.link;
    }
    if (!on_link || origin.replay || !m_linkOpen) return Ordinary(seq);

    Result r;
    if (seq <= m_linkBase) {
        r.verdict = Verdict::kMovedBack;
        r.from = m_mark;
        m_mark = seq;
        m_jumpOpen = false;
        m_linkOpen = false;
        return r;
    }
    r = Ordinary(seq);
    // A far jump leaves open whether the numbering moved back; anything else shows it goes on.
    if (!m_jumpOpen) m_linkOpen = false;
    return r;
}

PushNumbering::Result PushNumbering::Ordinary(uint32_t seq) {
    Result r;
    if (m_jumpOpen) {
        if (seq == m_mark || seq <= m_beforeJump) return r;
        if (seq < m_mark) {
            r.verdict = Verdict::kJumpNotFollowed;
            r.from = m_mark;
            m_mark = seq;
            m_jumpOpen = false;
            return r;
        }
        // A number that follows the jump closes it; another far one keeps the mark before both.
        if (seq - m_mark <= kFarAhead) m_jumpOpen = false;
        m_mark = seq;
        r.verdict = Verdict::kNext;
        return r;
    }
    if (seq <= m_mark) return r;
    if (seq - m_mark > kFarAhead) {
        m_jumpOpen = true;
        m_beforeJump = m_mark;
    }
    m_mark = seq;
    r.verdict = Verdict::kNext;
    return r;
}

}  // namespace API
}  // namespace OXA
