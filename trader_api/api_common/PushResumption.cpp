/*
 * Resumes pushes after login: it runs synchronisation passes, each asking from the sequence number
 * after the last one received, and then sends one subscription request. Each pass and the
 * subscription arm a wait before sending. The receive side hands answers in through PassDone and
 * SubscribeEnd, which accept an answer only when its key matches the one recorded under m_mtxKeys.
 * The passes end on a stop, a send failure, a timeout, kMaxPasses rounds, an end flag from the
 * peer, or a pass that does not advance.
 */
#include "api_common/PushResumption.h"

#include <spdlog/spdlog.h>

#include "api/ErrorCodes.h"
#include "api_common/CInnerApiInterface/CInnerApiInterface.h"

namespace OXA {
namespace API {

namespace {

// A run whose waits were stopped (the link they wait on lost, or the API released) ends here,
// sending nothing more: it would go out on another link.
int EndStopped(CInnerApiInterface& api, const char* what) {
    // The code from WaitStop::ReasonOr, with kErrLoginTimeout as its fallback, is both logged and
    // recorded as the API's last error.
    const int code = WaitStop::ReasonOr(kErrLoginTimeout);
    spdlog::warn("[{}] {} stopped [{}].", "StartSyncPush", what, code);
    api.SetLastError(code);
    return code;
}

}  // namespace

int PushResumption::Run(CInnerApiInterface& api, const Requests& requests, std::chrono::milliseconds sync_timeout,
                        std::chrono::milliseconds subscribe_timeout) {
    // Each run starts from sequence 0 and clears the end flag, so a second run does not continue
    // from where the first stopped.
    m_nStartSeqNo.store(0);
    m_bSyncEnd.store(false);

    uint32_t passes = 0;
    while (!m_bSyncEnd.load()) {
        if (WaitStop::CurrentTriggered()) {
            m_bSyncEnd.store(true);
            return EndStopped(api, "Sync Push");
        }
        if (++passes > kMaxPasses) {
            spdlog::warn("[{}] Sync Push stopped after {} rounds.", "StartSyncPush", kMaxPasses);
            m_bSyncEnd.store(true);
            break;
        }
        const uint32_t before = m_nStartSeqNo.load();
        ForgetKey(m_bPassKeyed);  // until the request names its own, no answer is this pass's
        // The wait is armed before the send, so an answer that arrives before wait is called is
        // still taken; PassDone delivers to the current pass number.
        const uint64_t ticket = m_passWait.arm(m_nPass.fetch_add(1) + 1);
        const int rc = requests.send_sync();
        if (rc != 0) {
            m_passWait.cancel(ticket);
            api.SetLastError(rc);
            m_bSyncEnd.store(true);
            break;
        }
        PassResult pass;
        if (!m_passWait.wait(ticket, sync_timeout, pass)) {
            if (WaitStop::CurrentTriggered()) {
                m_bSyncEnd.store(true);
                return EndStopped(api, "Sync Push");
            }
            spdlog::warn("[{}] Sync Push TimeOut.", "StartSyncPush");
            m_bSyncEnd.store(true);
            break;
        }
        // A last_seq of 0 leaves the start unchanged. For example, a pass ending at 120 makes the
        // next pass ask from 121, while a pass returning 0 without ending trips the no-progress
        // check below.
        if (pass.last_seq != 0) m_nStartSeqNo.store(pass.last_seq + 1);
        if (pass.ended) m_bSyncEnd.store(true);
        if (!m_bSyncEnd.load() && m_nStartSeqNo.load() <= before) {
            // another pass would ask for the same pushes again
            spdlog::warn("[{}] Sync Push made no progress, ending.", "StartSyncPush");
            m_bSyncEnd.store(true);
        }
    }

    // The subscription follows every exit from the loop except a stop, including a send failure or
    // a timeout whose error is already recorded.
    return Subscribe(api, requests.send_subscribe, subscribe_timeout);
}

int PushResumption::Subscribe(CInnerApiInterface& api, const std::function<int()>& send_subscribe,
                              std::chrono::milliseconds timeout, bool record_send_failure) {
    if (WaitStop::CurrentTriggered()) return EndStopped(api, "Subscribe Msg");
    ForgetKey(m_bSubscriptionKeyed);
    const uint64_t ticket = m_subscribeWait.arm(m_nSubscription.fetch_add(1) + 1);
    const int rc = send_subscribe();
    if (rc != 0) {
        m_subscribeWait.cancel(ticket);
        // With record_send_failure false, a failed send is only returned, and the API's last error
        // stays as it was.
        if (record_send_failure) api.SetLastError(rc);
        return rc;
    }
    int done = 0;
    if (!m_subscribeWait.wait(ticket, timeout, done)) {
        if (WaitStop::CurrentTriggered()) return EndStopped(api, "Subscribe Msg");
        spdlog::warn("[{}] Subscribe Msg TimeOut.", "StartSyncPush");
        api.SetLastError(kErrLoginTimeout);
        return kErrLoginTimeout;
    }
    return 0;
}

void PushResumption::LogPass(const PassResult& r) const {
    if (r.ended)
        spdlog::info("[{}] Sync End.", "SyncNotify");
    else
        spdlog::debug("[{}] Sync Push Has Remain, Current Last SeqNo[{}]", "SyncNotify", r.last_seq);
}

void PushResumption::ForgetKey(bool& keyed) {
    std::lock_guard<std::mutex> lock(m_mtxKeys);
    keyed = false;
}

void PushResumption::ExpectPass(const AnswerKey& key) {
    std::lock_guard<std::mutex> lock(m_mtxKeys);
    m_bPassKeyed = true;
    m_passKey = key;
}

void PushResumption::ExpectSubscription(const AnswerKey& key) {
    std::lock_guard<std::mutex> lock(m_mtxKeys);
    m_bSubscriptionKeyed = true;
    m_subscriptionKey = key;
}

bool PushResumption::PassDone(const AnswerKey& key, uint32_t last_seq, bool ended, const char* who) {
    std::lock_guard<std::mutex> lock(m_mtxKeys);
    // ForgetKey clears the flag before each pass's send, so an answer to an earlier pass, or one
    // arriving before the new key is recorded, is dropped here.
    if (!m_bPassKeyed || !(key == m_passKey)) {
        spdlog::warn("[{}] synchronisation answer of request {} for session {} account {} is not the pass in "
                     "flight: dropped",
                     who, key.frame_request_id, key.session_no, key.fund_account);
        return false;
    }
    // the run applies the result once it has it, so an answer its wait no longer takes changes nothing
    const PassResult r{last_seq, ended};
    if (!m_passWait.deliver(m_nPass.load(), r)) {
        spdlog::warn("[{}] synchronisation answer of request {} came after its pass gave up: dropped", who,
                     key.frame_request_id);
        return false;
    }
    LogPass(r);
    return true;
}

bool PushResumption::SubscribeEnd(const AnswerKey& key, const char* who) {
    std::lock_guard<std::mutex> lock(m_mtxKeys);
    if (!m_bSubscriptionKeyed || !(key == m_subscriptionKey)) {
        spdlog::warn("[{}] subscription end of request {} for session {} is not the subscription in flight: "
                     "ignored",
                     who, key.frame_request_id, key.session_no);
        return false;
    }
    spdlog::info("[{}] Subscribe End.", "SubscribeEndNotify");
    // The delivered 1 is what Subscribe's wait reads into done; the result reports whether a
    // waiting subscription took it.
    return m_subscribeWait.deliver(m_nSubscription.load(), 1);
}

}  // namespace API
}  // namespace OXA
