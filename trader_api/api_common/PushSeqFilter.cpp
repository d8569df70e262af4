#include "api_common/PushSeqFilter.h"

#include <spdlog/spdlog.h>

#include "api/SessionTables.h"

namespace OXA {
namespace API {

bool AcceptPushSeq(uint64_t session_id, int seq) noexcept {
    SeqNoReg* reg = _gArrSeqNoReg.Get(static_cast<uint32_t>(session_id));
    if (reg == nullptr) {
        spdlog::warn("Get ApiSession is null. ApiSession={}", session_id);
        return false;
    }
    const uint32_t number = static_cast<uint32_t>(seq);
    const PushNumbering::Result r = reg->Judge(number, t_pushOrigin);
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
    return false;
}

}  // namespace API
}  // namespace OXA
