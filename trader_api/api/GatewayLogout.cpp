// Gateway logout: Logout waits for the gateway's answer (or, on a callback thread, lets the
// answer end the session), and the answer side.
#include <spdlog/spdlog.h>

#include "api/CallbackThread.h"
#include "api/ErrorCodes.h"
#include "api/SessionTables.h"
#include "api/TraderImpl.h"
#include "api_common/CInnerApiInterface/CInnerApiInterface.h"

namespace OXA {
namespace API {

int TraderImpl::Logout(uint64_t session_id) {
    spdlog::info("Logout: sessionId={}", session_id);
    CInnerApiInterface* inner_api = GetInnerApi(session_id);
    if (inner_api == nullptr) return kErrSessionNotRegistered;
    tagSessionInfo* info = inner_api->GetSessionInfo(session_id);
    if (info == nullptr) {
        SetLastError(kErrSessionNotRegistered);
        return kErrSessionNotRegistered;
    }
    const uint64_t fund_account = info->nFundAcc;
    uint8_t request[kLogoutReqSize];
    PackLogoutReq(request, fund_account, info->nprotocol_type, info->nClientID);

    if (OnCallbackThread()) return LogoutWithoutWaiting(inner_api, session_id, fund_account, request);

    std::lock_guard<std::mutex> lock(m_mtxLogout);
    const uint64_t ticket = m_logoutWait.arm(fund_account);
    {
        std::lock_guard<std::mutex> order(m_mtxDeferredLogouts);
        m_waitedLogouts[fund_account] = ++m_nLogoutsSent;
    }
    struct Waited {
        TraderImpl* impl;
        uint64_t account;
        ~Waited() {
            std::lock_guard<std::mutex> order(impl->m_mtxDeferredLogouts);
            impl->m_waitedLogouts.erase(account);
        }
    } waited{this, fund_account};
    const int rc = inner_api->SendToGatewayServer(session_id, FUNC_ID_LOGOUT_REQ, request, sizeof(request), 0);
    if (rc != 0) {
        m_logoutWait.cancel(ticket);
        return rc;
    }
    int32_t error = 0;
    if (!m_logoutWait.wait(ticket, GetTimeouts().logout, error)) {
        SetLastError(kErrLogoutTimeout);
        return kErrLogoutTimeout;
    }
    if (error != 0) return error;  // refused: the session stays, the code is recorded
    return FinishLogout(inner_api, session_id, fund_account);
}

int TraderImpl::FinishLogout(CInnerApiInterface* inner_api, uint64_t session_id, uint64_t fund_account) {
    {
        // Whichever connection it logged in through: two gateways may give one node id, and
        // the node's connection is then the last login's.
        std::lock_guard<std::mutex> lock(m_mtxTcpClients);
        for (const ContextEntry& entry : m_contexts) entry.context->push.Forget(fund_account);
    }
    return inner_api->Logout(session_id);
}

// On the io thread that must deliver the answer: send, and let the answer end the session
// (as a waiting Logout would) when it comes. Never takes the logout lock, which a waiting
// Logout holds until this very thread has delivered its answer.
int TraderImpl::LogoutWithoutWaiting(CInnerApiInterface* inner_api, uint64_t session_id, uint64_t fund_account,
                                     const uint8_t* request) {
    {
        std::lock_guard<std::mutex> lock(m_mtxDeferredLogouts);
        m_deferredLogouts[fund_account] = DeferredLogout{inner_api, session_id, ++m_nLogoutsSent};
    }
    const int rc = inner_api->SendToGatewayServer(session_id, FUNC_ID_LOGOUT_REQ, request, kLogoutReqSize, 0);
    if (rc != 0) {
        std::lock_guard<std::mutex> lock(m_mtxDeferredLogouts);
        m_deferredLogouts.erase(fund_account);
        return rc;
    }
    spdlog::info("[{}] sessionId={} on a callback thread: ends when the gateway answers", "Logout", session_id);
    return 0;
}

void TraderImpl::OnGatewayLogoutRsp(const char* body, int length) {
    LogoutRsp rsp;
    if (!ReadLogoutRsp(body, static_cast<std::size_t>(length), &rsp)) {
        spdlog::error("[{}] logout answer too short: {} bytes", "OnRecv", length);
        return;
    }
    spdlog::info("[{}] trade_gateway::protocol::internal::FUNC_ID_LOGOUT_RSP rsp->fundid:[{}]", "OnRecv", rsp.fundid);
    if (rsp.error != 0) spdlog::error("[{}]  error [{}]", "OnRecv", rsp.error);
    DeferredLogout deferred;
    bool is_deferred = false;
    {
        std::lock_guard<std::mutex> lock(m_mtxDeferredLogouts);
        auto it = m_deferredLogouts.find(rsp.fundid);
        auto waited = m_waitedLogouts.find(rsp.fundid);
        if (it != m_deferredLogouts.end() && (waited == m_waitedLogouts.end() || it->second.sent < waited->second)) {
            deferred = it->second;
            m_deferredLogouts.erase(it);
            is_deferred = true;
        }
    }
    if (!is_deferred) {
        // the waiting Logout returns the code: recorded before it wakes
        if (rsp.error != 0) SetLastError(rsp.error);
        m_logoutWait.deliver(rsp.fundid, rsp.error);
        return;
    }
    // A later Logout of the account never takes this answer, and its code is recorded once the
    // logout it answers has been dealt with.
    if (rsp.error != 0) {
        SetLastError(rsp.error);
        return;  // refused: the session stays
    }
    FinishLogout(deferred.inner_api, deferred.session_id, rsp.fundid);
    spdlog::info("[{}] logout of sessionId={} answered: session ended", "OnRecv", deferred.session_id);
}

}  // namespace API
}  // namespace OXA
