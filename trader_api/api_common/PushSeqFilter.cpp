/*
 * Holds the rarely taken paths of AcceptPushSeq out of line: it logs a push whose session has no
 * register, and it logs each verdict other than the next number while returning whether the push
 * is still delivered.
 */
#include "api_common/PushSeqFilter.h"

#include <spdlog/spdlog.h>

namespace OXA {
namespace API {

bool RefusePushWithoutRegister(uint64_t session_id) noexcept {
    spdlog::warn("Get ApiSession is null. ApiSession={}", session_id);
    return false;
}

bool TellPushVerdict(uint64_t session_id, int seq, PushNumbering::Result r) noexcept {
    // The moved-numbering lines show seq as the unsigned number the register judged, while the
    // duplicate line shows it as received.
    const uint32_t number = static_cast<uint32_t>(seq);
    switch (r.verdict) {
        case PushNumbering::Verdict::kNext:
            return true;
        case PushNumbering::Verdict::kDuplicate:
            spdlog::error("Recv Push Msg Seq No {} Duplicated.", seq);
            return false;
        case PushNumbering::Verdict::kMovedBack:
            spdlog::warn("[{}] session {}: push numbering moved back from {} to {} on a new link (the gateway "
                         "restarted or another took over): pushes go on from {}",
                         "AcceptPushSeq", session_id, r.from, number, number);
            return true;
        case PushNumbering::Verdict::kJumpNotFollowed:
            spdlog::warn("[{}] session {}: push numbering moved from {} to {}: the far jump to {} was not "
                         "followed, pushes go on from {}",
                         "AcceptPushSeq", session_id, r.from, number, r.from, number);
            return true;
    }
    // A verdict outside the four cases refuses the push.
    return false;
}

}  // namespace API
}  // namespace OXA
