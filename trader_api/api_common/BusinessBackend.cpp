#include "api_common/BusinessBackend.h"

#include <spdlog/spdlog.h>

#include "api/ApiGlobals.h"
#include "api/SessionTables.h"
#include "api_common/AnswerSessions.h"

namespace OXA {
namespace API {

CBusinessBackend::CBusinessBackend(const Shape& shape) : m_shape(shape), m_timeouts(shape.timeouts) {}

CBusinessBackend::~CBusinessBackend() = default;

void CBusinessBackend::OnRecv(int request_id, uint32_t msg_id, const char* body, int length, int playback,
                              uint8_t byte_order, int16_t src_group, int16_t src_member, uint32_t node_id) {
    m_shape.driver.receive(this, request_id, static_cast<int32_t>(msg_id), body, length, playback, byte_order != 0,
                           src_group, src_member, node_id);
}

void CBusinessBackend::LeaveDriver() const { m_shape.driver.leave(this); }

void CBusinessBackend::Release() {
    // later messages find no back-end
    LeaveDriver();
    m_shape.driver.set_spi(nullptr);
    m_sessions.Clear();
}

void CBusinessBackend::RegisterSpi(TraderSpi* spi) {
    m_pSpi.store(spi);
    m_shape.driver.set_spi(spi);
}

void CBusinessBackend::SubscribePublicTopic(int resume_type) { m_nResumeType.store(resume_type); }

int CBusinessBackend::Logout(uint64_t session_id) {
    EndSession(session_id, &m_sessions, m_shape.log_every_logout);
    return 0;
}

int CBusinessBackend::Reserved3(uint64_t) { return 0; }

tagSessionInfo* CBusinessBackend::CheckRequest(uint64_t session_id, int ctrl_type) {
    return GateRequest(*this, m_speedControl, session_id, ctrl_type, m_shape.over_speed_log);
}

void CBusinessBackend::SetSendHook(SendHook hook) {
    std::lock_guard<std::mutex> lock(m_mtxHook);
    m_bSendHooked.store(static_cast<bool>(hook), std::memory_order_release);
    m_sendHook = std::move(hook);
}

// ---------------------------------------------------------------------------------------
// Sending

int CBusinessBackend::Transmit(bool gateway, const ClientPtr* client, uint64_t session_id, uint32_t msg_id,
                               const void* body, int length, int request_id) {
    // one flag on the way of every send; the hook is copied out only when one is set
    if (m_bSendHooked.load(std::memory_order_acquire)) {
        SendHook hook;
        {
            std::lock_guard<std::mutex> lock(m_mtxHook);
            hook = m_sendHook;
        }
        if (hook) return hook(gateway, session_id, msg_id, body, length, request_id);
    }
    if (client != nullptr) {
        return gateway ? SendToGatewayServer(*client, msg_id, body, length, request_id)
                       : SendToServer(*client, msg_id, body, length, request_id);
    }
    return gateway ? SendToGatewayServer(session_id, msg_id, body, length, request_id)
                   : SendToServer(session_id, msg_id, body, length, request_id);
}

int CBusinessBackend::SendOrderFrame(uint64_t session_id, const ClientPtr& node_client, uint32_t msg_id,
                                     const void* body, int length, int request_id) {
    if (m_bSendHooked.load(std::memory_order_acquire)) {
        return Transmit(false, nullptr, session_id, msg_id, body, length, request_id);
    }
    return SendToServerOn(session_id, node_client, msg_id, body, length, request_id);
}

int CBusinessBackend::SendQueryFrame(uint64_t session_id, uint32_t msg_id, const void* body, int length,
                                     int request_id) {
    // noted first: the answer may be handled before the send returns
    const uint64_t note = QueryInFlight(session_id, msg_id, request_id);
    const int rc = SendGatewayFrame(session_id, msg_id, body, length, request_id);
    if (rc != 0) QueryNotSent(session_id, msg_id, request_id, note);
    return rc;
}

uint64_t CBusinessBackend::QueryInFlight(uint64_t session_id, uint32_t, int request_id) {
    m_sessions.NoteQuery(session_id, request_id);
    return 0;
}

void CBusinessBackend::QueryNotSent(uint64_t session_id, uint32_t, int request_id, uint64_t) {
    m_sessions.EndQuery(session_id, request_id);
}

// ---------------------------------------------------------------------------------------
// Login

uint64_t CBusinessBackend::Login(std::shared_ptr<tcp_framework::client::TcpClient> client, uint64_t fund_account) {
    std::lock_guard<std::mutex> login(m_mtxLogin);
    m_nApiSessionID.store(0);
    m_nFundAcc.store(fund_account);

    if (m_shape.register_first && !RegisterPushes(client, fund_account)) return 0;
    const int rc = BusinessLogin(client, fund_account);
    if (rc != 0) {
        if (m_shape.record_login_failure) SetLastError(rc);
        return 0;  // never a session another answer left behind
    }
    const uint64_t session_id = m_nApiSessionID.load();
    // Registered after the login wait is over, so the io thread that must deliver the
    // registration's answer is never held up behind it; a refusal leaves the session usable.
    if (!m_shape.register_first) RegisterPushes(client, fund_account);
    LoggedIn(fund_account, session_id);
    return session_id;
}

bool CBusinessBackend::RegisterPushes(const ClientPtr& client, uint64_t fund_account) {
    const int reg = TradeGatewayPushRegister(client, fund_account);
    if (reg == 0) {
        if (!m_shape.register_first) spdlog::debug("Gateway SendPushReg success ");
        return true;
    }
    if (m_shape.log_registration_failure) spdlog::error("Gateway SendPushReg error {}", reg);
    SetLastError(reg);
    return false;
}

int CBusinessBackend::BusinessLogin(const ClientPtr& client, uint64_t fund_account) {
    LoginFrame frame;
    PackLogin(client, fund_account, &frame);
    // Armed before the send: an answer that comes before the wait begins is kept, and an answer
    // of another attempt (over TCP) or of another account never ends this wait.
    const uint64_t ticket = m_loginWait.arm(
        LoginAttemptKey(fund_account, SockType.load() == 1, static_cast<uint32_t>(frame.request_id)));
    const int rc = Transmit(false, &client, 0, frame.msg_id, frame.body, frame.length, frame.request_id);
    if (rc != 0) m_loginWait.cancel(ticket);
    LoginSent(rc);
    if (rc != 0) return rc;

    LoginOutcome answer;
    if (!m_loginWait.wait(ticket, GetTimeouts().login, answer)) {
        // no answer in time, or the link it would come on lost (1002)
        const int code = WaitStop::ReasonOr(kErrLoginTimeout);
        SetLastError(code);
        return code;
    }
    if (answer.accepted && answer.filed == nullptr) {
        // the session id was filed already: the new session replaces it only now
        answer.filed = FileGrant(answer.grant, &answer.failure);
        answer.accepted = answer.filed != nullptr;
    }
    if (answer.failure != 0) {
        ReportUntakenLogin(fund_account, answer.grant.node, answer.grant.fund_index, answer.grant.session.session_no,
                           answer.failure);
        return answer.failure;
    }
    if (!answer.accepted) {
        LoginRefused(answer);
        SetLastError(kErrLoginRefused);
        return kErrLoginRefused;
    }
    m_nSessionNo.store(answer.filed->nSessionID);
    m_nApiSessionID.store(answer.filed->nApiSessionID);
    return 0;
}

void CBusinessBackend::LoginRefused(const LoginOutcome& answer) {
    // the answer's own code first, then the refusal the login reports
    if (answer.has_error) SetLastError(answer.error.error_id, answer.error.error_msg);
}

tagSessionInfo* CBusinessBackend::FileGrant(const LoginGrant& grant, int* failure) {
    _tradingDay.store(grant.trading_day);
    tagSessionInfo* record = FileSession(*this, m_speedControl, grant.session,
                                         grant.by_no ? &grant.by_no_key : nullptr, &m_sessions, failure);
    if (record == nullptr) spdlog::error("{}: session {} not filed", m_shape.login_answer, grant.session.session_id);
    return record;
}

LoginClues CBusinessBackend::CluesOf(uint64_t fund_account, int32_t error_code, int frame_id) {
    // over TCP the answer's frame names the login request it answers
    return LoginClues{fund_account, error_code, SockType.load() == 1, static_cast<uint32_t>(frame_id)};
}

bool CBusinessBackend::LoginAnswerPending(const LoginClues& clues) {
    return IsPendingLoginAnswer<LoginOutcome>(m_loginWait, m_shape.login_answer, clues, m_nFundAcc.load());
}

void CBusinessBackend::RefuseLogin(const LoginClues& clues, const OXAErrorInfo* error) {
    // ends only the attempt it answers (over the bus: the login of the account it names, the
    // login in flight when it names none)
    LoginOutcome answer;
    if (error != nullptr) {
        answer.has_error = true;
        answer.error = *error;
    }
    DeliverLoginAnswer(m_loginWait, m_shape.login_answer, clues, m_nFundAcc.load(), answer);
}

void CBusinessBackend::UnusableLogin(const LoginClues& clues, const LoginGrant& grant) {
    LoginOutcome answer;
    answer.grant = grant;
    answer.failure = kErrAnswerUnusable;
    DeliverLoginAnswer(m_loginWait, m_shape.login_answer, clues, m_nFundAcc.load(), answer);
}

void CBusinessBackend::GrantLogin(const LoginClues& clues, const LoginGrant& grant) {
    // Filed here, before the waiter wakes, when the id is free: the server may push right behind
    // its answer, and those pushes are handled on this thread next.
    LoginOutcome answer;
    answer.grant = grant;
    DeliverGrantedLogin(
        m_loginWait, m_shape.login_answer, clues, m_nFundAcc.load(), grant.session.session_id, answer,
        [&](int* failure) { return FileGrant(grant, failure); },
        [this](tagSessionInfo* record) { UnfileSession(record, &m_sessions); });
}

// ---------------------------------------------------------------------------------------
// Push resumption

int CBusinessBackend::StartSyncPush() {
    if (GetResumeType() == 2) return 0;
    return ResumePushes(GetTimeouts());
}

int CBusinessBackend::ResumePushes(const Timeouts& timeouts) {
    PushResumption::Requests requests;
    requests.send_sync = [this] { return SendSyncPushReq(); };
    requests.send_subscribe = [this] { return ReqSubscribeMsg(); };
    return m_resumption.Run(*this, requests, timeouts.sync, timeouts.subscribe);
}

}  // namespace API
}  // namespace OXA
