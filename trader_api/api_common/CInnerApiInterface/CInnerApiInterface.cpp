// What the back-ends share, and the defaults of the operations a back-end does not override.
#include "api_common/CInnerApiInterface/CInnerApiInterface.h"

#include <spdlog/spdlog.h>

#include "api/ApiGlobals.h"
#include "api/BusAdaptor.h"
#include "api/ErrorMsg.h"
#include "api/IdGenerator.h"
#include "api/LastError.h"
#include "api/SessionTables.h"
#include "api/TransportErrors.h"
#include "api_common/CInnerApiInterface/BackendHost.h"
#include "api_common/CInnerApiInterface/TcpClientArray.h"
#include "api_common/SessionFiling.h"
#include "infra/tcp_framework/client/TcpClient.h"
#include "infra/utility/WireCodec.h"

namespace OXA {
namespace API {

// Reads the fund account (8 bytes) and then the error (4 bytes) in little-endian order. If either
// read runs past length, the whole answer is reset so no half-read account is left behind. For
// example, a 10-byte body yields the account, fails on the error, and returns false with both
// fields zeroed.
bool ReadPushRegAnswer(const void* body, std::size_t length, PushRegAnswer* out) noexcept {
    if (out == nullptr) return false;
    WireReader reader(body, length);
    reader.read_le(out->fund_account);
    reader.read_le(out->error);
    if (!reader.ok()) *out = PushRegAnswer{};
    return reader.ok();
}

// The body is exactly kPushRegRequestLength bytes, with the account stored little-endian at offset
// 0; account 258, for example, becomes the bytes 02 01 followed by six zero bytes.
std::vector<uint8_t> MakePushRegRequest(uint64_t fund_account) {
    std::vector<uint8_t> body(kPushRegRequestLength);
    wire::store_le<uint64_t>(body.data(), fund_account);
    return body;
}

CInnerApiInterface::~CInnerApiInterface() = default;

// Only stores the pointers and takes ownership of none. A null host makes every push registration
// of this back-end use its own m_pushRegistry.
bool CInnerApiInterface::Init(BusAdaptor* bus, CIdGenerator* id_generator, OXAErrorInfo* error_info,
                              BackendHost* host) {
    m_pBusAdaptor = bus;
    m_pIdGenerator = id_generator;
    m_pErrorInfo = error_info;
    m_pHost = host;
    return true;
}

// Dereferences client, so callers must have checked it first; both callers in this file do so
// before calling.
PushRegistry* CInnerApiInterface::FacadeRegistrations(const ClientPtr& client) const {
    return m_pHost != nullptr ? m_pHost->RegistrationsOf(*client) : nullptr;
}

// The fallback to the code's own text keeps a recorded code from carrying the previous record's
// text.
void CInnerApiInterface::SetLastError(int code, const char* text) {
    RecordLastError(m_pErrorInfo, code, text != nullptr ? text : GetErrorMsg(code));
}

// ---------------------------------------------------------------------------------------
// Push registration

int CInnerApiInterface::SendPushRegistration(const ClientPtr& client, uint64_t fund_account) {
    // The request id is drawn from the shared counter before the send, so it is consumed even when
    // request_async fails.
    const std::vector<uint8_t> body = MakePushRegRequest(fund_account);
    return client->request_async(kMsgPushReg, NextRequestId(), body.data(), static_cast<uint32_t>(body.size()));
}

// Relaxed ordering is enough because each registration reads the timeout once, when it computes
// its deadline; a change only affects registrations that start afterwards.
void CInnerApiInterface::SetPushRegisterTimeout(std::chrono::milliseconds timeout) {
    m_nPushRegTimeoutMs.store(timeout.count(), std::memory_order_relaxed);
}

std::chrono::milliseconds CInnerApiInterface::GetPushRegisterTimeout() const {
    return std::chrono::milliseconds(m_nPushRegTimeoutMs.load(std::memory_order_relaxed));
}

// Control runs in order: pick the registry, mark the account served, fix the deadline, let Start
// choose whether to send, then wait on the link or for the owed registration. The deadline is
// taken before the send, so the send's time counts against the timeout.
int CInnerApiInterface::TradeGatewayPushRegister(const ClientPtr& client, uint64_t fund_account) {
    // This check comes before the null-client check, so in bus mode even a null client returns 0.
    if (SockType.load(std::memory_order_relaxed) == 2) return 0;  // the bus delivers pushes itself
    if (!client) {
        spdlog::error("[{}] Tcp Client Get Null. FundAcc={}", "TradeGatewayPushRegister", fund_account);
        SetLastError(kErrSendFailed);
        return kErrSendFailed;
    }
    PushRegistry* const facade = FacadeRegistrations(client);
    // When the host has a registry for this connection it is shared with the facade's answer side;
    // otherwise this back-end's own registry is used, and only OnGatewayPushReg feeds it.
    PushRegistry& registry = facade != nullptr ? *facade : m_pushRegistry;
    // Served before it is looked at: a link that comes up from here on registers it itself.
    registry.Serve(fund_account);
    const auto deadline = PushRegistry::Clock::now() + GetPushRegisterTimeout();
    uint64_t link = 0;
    bool owed = false;
    switch (registry.Start(fund_account, &link)) {
        case PushRegistry::Step::kRegistered:
            spdlog::debug("[{}] fund account {} is registered on this connection already", "TradeGatewayPushRegister",
                          fund_account);
            return 0;
        case PushRegistry::Step::kInFlight:
            break;  // sent on this link already (its first frames carry it): awaited below
        case PushRegistry::Step::kOwed:
            owed = true;  // the link sends it once it is up
            break;
        case PushRegistry::Step::kSend: {
            // A successful send breaks out to wait for the answer on the link that Start reported.
            int rc = SendPushRegistration(client, fund_account);
            if (rc == 0) break;
            spdlog::error("[{}] request_async errmsg [{}]", "TradeGatewayPushRegister", rc);
            // A link that is not up (or not yet: its first frames were made before this login
            // began) registers the account itself once it is up; a connection that tells
            // nothing of its links never does.
            const bool link_down = rc == tcp_framework::client::TCP_CLIENT_NOT_CONNECTED || !client->is_connected();
            PushRegistry::Refused refused = PushRegistry::Refused::kNotOwed;
            // Only a facade's registry can take the registration as owed. Without a facade,
            // refused stays kNotOwed, so the send error is returned at once.
            if (facade != nullptr && link_down) refused = registry.Owe(fund_account, link, true);
            // kSendAgain means the link came up between the failed send and Owe, so one more send
            // is tried. If that also fails, the registration is handed to the next link.
            if (refused == PushRegistry::Refused::kSendAgain) {
                rc = SendPushRegistration(client, fund_account);  // up meanwhile
                // refused again: the link is going, and the next one registers it
                if (rc != 0) refused = registry.Owe(fund_account, link, false);
            }
            // Unsent clears the registration's record on this link before the send code is mapped
            // into the API's code.
            if (refused == PushRegistry::Refused::kNotOwed) {
                registry.Unsent(fund_account, link);
                return ApiCodeOfUnsentRegistration(rc);
            }
            if (rc == 0) break;  // went out after all: awaited on its link
            spdlog::info("[{}] fund account {}: registered by the connection once its link is up",
                         "TradeGatewayPushRegister", fund_account);
            owed = true;
            break;
        }
    }
    int32_t error = 0;
    // An owed registration waits by account alone, because the link that will carry it is not
    // known yet. A sent one waits for the answer on its own link.
    const PushRegistry::Outcome outcome =
        owed ? registry.Await(fund_account, deadline, &error) : registry.Wait(fund_account, link, deadline, &error);
    switch (outcome) {
        case PushRegistry::Outcome::kAnswered:
            return error;  // the gateway's refusal, recorded by the answer side
        case PushRegistry::Outcome::kLinkLost:
            spdlog::error("[{}] fund account {}: the link was lost before the answer", "TradeGatewayPushRegister",
                          fund_account);
            SetLastError(kErrNotConnected);
            return kErrNotConnected;
        case PushRegistry::Outcome::kStopped: {
            // the login it belongs to ends: its link was lost (a wait for the next link's
            // registration included), or the API released
            const int code = WaitStop::ReasonOr(kErrAnswerTimeout);
            SetLastError(code);
            return code;
        }
        // A timeout and a withdrawal both fall through to 1001, recorded the same way.
        case PushRegistry::Outcome::kTimedOut:
        case PushRegistry::Outcome::kWithdrawn:  // logged out meanwhile: no answer is awaited
            break;
    }
    SetLastError(kErrAnswerTimeout);
    return kErrAnswerTimeout;
}

// Feeds only this back-end's own registry; the result is whether Deliver found a waiting
// registration.
bool CInnerApiInterface::OnGatewayPushReg(uint64_t fund_account, int32_t error) {
    spdlog::trace("[{}]", "OnGatewayPushReg");
    return m_pushRegistry.Deliver(fund_account, error);
}

// ---------------------------------------------------------------------------------------
// Sending

int CInnerApiInterface::NoClient(const char* caller, uint64_t session_id, uint32_t msg_id) {
    // Session 0 in this line means the caller had only a connection and no session.
    spdlog::error("[{}] Tcp Client Get Null. ApiSession={},MsgId=0x{:x}", caller, session_id, msg_id);
    SetLastError(kErrSendFailed);
    return kErrSendFailed;
}

int CInnerApiInterface::SendFailed(const char* caller, uint32_t msg_id, int length) {
    spdlog::error("[{}] Send Msg Failed. MsgID:0x{:x} Len:[{}]", caller, msg_id, length);
    SetLastError(kErrSendFailed);
    return kErrSendFailed;
}

namespace {

// A length that does not describe the body is a failed send, never a read past it.
bool BodyUsable(const void* body, int length) { return length >= 0 && (length == 0 || body != nullptr); }

}  // namespace

// The connection check runs first, so a link that is down reports kErrNotConnected even when the
// body is bad. The length is cast to uint32_t only after BodyUsable has shown it is not negative.
int CInnerApiInterface::SendOverTcp(const char* caller, const ClientPtr& client, uint32_t msg_id,
                                    const void* body, int length, int request_id) {
    if (!client->is_connected()) {
        SetLastError(kErrNotConnected);
        return kErrNotConnected;
    }
    if (BodyUsable(body, length) &&
        client->request_async(msg_id, static_cast<uint64_t>(request_id), body, static_cast<uint32_t>(length)) == 0) {
        return 0;
    }
    return SendFailed(caller, msg_id, length);
}

// Checks the registry of the connection the send is about to use, because registrations are kept
// per connection.
int CInnerApiInterface::RegisteredOnLink(const ClientPtr& client, uint64_t session_id, uint32_t msg_id) {
    const PushRegistry* const facade = FacadeRegistrations(client);
    if (facade == nullptr) return 0;  // a connection of no facade: it keeps no registrations
    const PushRegistry& registry = *facade;
    // The fast path skips the session lookup whenever every registration on the link was accepted.
    if (registry.AllAccepted()) return 0;
    const tagSessionInfo* info = _gArrSessionInfo.Get(session_id);
    // A session with no record is checked as account 0.
    const uint64_t account = info != nullptr ? info->nFundAcc : 0;
    int32_t error = 0;
    const char* why = nullptr;
    switch (registry.StandingOf(account, &error)) {
        case PushRegistry::Standing::kAccepted: return 0;
        case PushRegistry::Standing::kAwaited: why = "is not answered yet"; break;
        case PushRegistry::Standing::kRefused: why = "was refused"; break;
        case PushRegistry::Standing::kUnanswered: why = "was not answered in time"; break;
        case PushRegistry::Standing::kNone: why = "was not made"; break;
    }
    spdlog::warn("[{}] fund account {} (session {}): its push registration on the link {} [{}]: "
                 "MsgID 0x{:x} not sent",
                 "SendToServer", account, session_id, why, error, msg_id);
    SetLastError(kErrPushNotRegistered);
    return kErrPushNotRegistered;
}

// The node is bits 16 to 23 of the session id. For example, session 0x030005 maps to node 3 and
// fund index 5.
CInnerApiInterface::ClientPtr CInnerApiInterface::ClientOfSession(uint64_t session_id) {
    return _gArrTcpClient.Get(GetNodeIdBySession(session_id));
}

int CInnerApiInterface::SendToServer(uint64_t session_id, uint32_t msg_id, const void* body, int length,
                                     int request_id) {
    return SendToServerOn(session_id, ClientOfSession(session_id), msg_id, body, length, request_id);
}

int CInnerApiInterface::SendToServerOn(uint64_t session_id, const ClientPtr& client, uint32_t msg_id,
                                       const void* body, int length, int request_id) {
    if (!client) return NoClient("SendToServer", session_id, msg_id);
    // The link and registration checks apply only in TCP mode. In bus mode a non-null client is
    // still required, but it is not used to send.
    if (SockType.load(std::memory_order_relaxed) == 1) {
        // a link that is down says so first
        if (!client->is_connected()) {
            SetLastError(kErrNotConnected);
            return kErrNotConnected;
        }
        // Any non-zero standing blocks the send and is returned as recorded by RegisteredOnLink.
        if (const int refused = RegisteredOnLink(client, session_id, msg_id)) return refused;
    }
    // This overload checks the connection again inside SendOverTcp; the check above only makes a
    // down link win over a missing registration.
    return SendToServer(client, msg_id, body, length, request_id);
}

int CInnerApiInterface::SendToServer(const ClientPtr& client, uint32_t msg_id, const void* body, int length,
                                     int request_id) {
    if (!client) return NoClient("SendToServer", 0, msg_id);
    if (SockType.load(std::memory_order_relaxed) == 1) {
        return SendOverTcp("SendToServer", client, msg_id, body, length, request_id);
    }
    // every group and every member of the bus
    if (m_pBusAdaptor != nullptr && BodyUsable(body, length) && m_pBusAdaptor->Send(msg_id, body, length, -1, -1)) {
        return 0;
    }
    return SendFailed("SendToServer", msg_id, length);
}

int CInnerApiInterface::SendToGatewayServer(uint64_t session_id, uint32_t msg_id, const void* body, int length,
                                            int request_id) {
    // Gateway sends never look at SockType or at push registrations.
    const ClientPtr client = _gArrTcpClient.Get(GetNodeIdBySession(session_id));
    if (!client) return NoClient("SendToGatewayServer", session_id, msg_id);
    return SendToGatewayServer(client, msg_id, body, length, request_id);
}

int CInnerApiInterface::SendToGatewayServer(const ClientPtr& client, uint32_t msg_id, const void* body,
                                            int length, int request_id) {
    if (!client) return NoClient("SendToGatewayServer", 0, msg_id);
    return SendOverTcp("SendToGatewayServer", client, msg_id, body, length, request_id);
}

// ---------------------------------------------------------------------------------------
// Ids, settings and texts

uint64_t CInnerApiInterface::NextOrderId(uint64_t session_id) {
    // Unlike TakeOrderId, a missing generator here yields 0 with nothing logged or recorded.
    return m_pIdGenerator != nullptr ? m_pIdGenerator->NextOrderId(session_id) : 0;
}

uint64_t CInnerApiInterface::NoOrderId(const char* op, uint64_t session_id, CIdGenerator::Refusal why) {
    // Spent maps to 1019; every other refusal, NotSet included, maps to 211004. The 0 returned
    // tells the caller that no id was taken.
    if (why == CIdGenerator::Refusal::Spent) {
        spdlog::error("[{}] the order ids of session {} are used up", op, session_id);
        SetLastError(kErrOrderIdSpent);
    } else {
        spdlog::error("[{}] no order id for session {}", op, session_id);
        SetLastError(kErrSessionInvalid);
    }
    return 0;
}

bool CInnerApiInterface::InitOrderId(uint64_t session_id, uint32_t last_order_no) {
    // Returns false without a generator, so a back-end made without one cannot set a counter.
    return m_pIdGenerator != nullptr && m_pIdGenerator->InitOrderId(session_id, last_order_no);
}

uint8_t CInnerApiInterface::GetClientId() const {
    // Narrowed to 8 bits, the same width that GetClientIdByOXAID takes from bits 32 to 39 of an
    // id.
    return m_pIdGenerator != nullptr ? static_cast<uint8_t>(m_pIdGenerator->GetClientId()) : 0;
}

// Any SockType value other than 1 reports '2'.
char CInnerApiInterface::GetSockTypeChar() { return SockType.load(std::memory_order_relaxed) == 1 ? '1' : '2'; }

// Each output pointer may be null; zeros are written to the others when there is no bus.
void CInnerApiInterface::GetBusGroupMember(int32_t* group, int32_t* member) const {
    int32_t g = 0;
    int32_t m = 0;
    if (m_pBusAdaptor != nullptr) m_pBusAdaptor->GetGroupMember(&g, &m);
    if (group != nullptr) *group = g;
    if (member != nullptr) *member = m;
}

const char* CInnerApiInterface::GetApiErrorMsg(int code) { return ::OXA::API::GetApiErrorMsg(code); }

// The code is recorded with kNotOfferedText in place of its own text.
void CInnerApiInterface::NotOffered(int code) {
    spdlog::error("service not supported currently");
    SetLastError(code, kNotOfferedText);
}

// No text is passed, so the failure's own library text is recorded with it.
void CInnerApiInterface::ReportUntakenLogin(uint64_t fund_account, uint64_t node, uint64_t fund_index,
                                            uint64_t session_no, int failure) {
    spdlog::error("[{}] fund account {}: the server accepted the login (node {}, fund index {}, session number {}) "
                  "but it cannot be taken here [{}]; the account stays logged in at the server until its next "
                  "login",
                  "Login", fund_account, node, fund_index, session_no, failure);
    SetLastError(failure);
}

// ---------------------------------------------------------------------------------------
// Operations. Those a back-end does not override answer as not offered; the five the
// back-ends inherit on purpose are QueryFund, InsertExecuteOrder, the two Hong Kong connect
// queries and QueryCreditDebtToRepayTodayByPage.


void CInnerApiInterface::OnRecv(int /*request_id*/, uint32_t /*msg_id*/, const char* /*body*/, int /*length*/,
                                int /*playback*/, uint8_t /*byte_order*/, int16_t /*src_group*/,
                                int16_t /*src_member*/, uint32_t /*node_id*/) {}
// These defaults do nothing and report success. Login's 0 stands for "no session".
void CInnerApiInterface::Release() {}
void CInnerApiInterface::RegisterSpi(TraderSpi* /*spi*/) {}
void CInnerApiInterface::SubscribePublicTopic(int /*resume_type*/) {}
// Every back-end files its sessions in the shared tables, so the answer is the same for all.
const char* CInnerApiInterface::GetAccountByOXAID(uint64_t order_oxa_id) { return AccountTextOfOrderId(order_oxa_id); }
uint64_t CInnerApiInterface::Login(std::shared_ptr<tcp_framework::client::TcpClient> /*client*/,
                                   uint64_t /*fund_account*/) {
    return 0;
}
int CInnerApiInterface::StartSyncPush() { return 0; }
int CInnerApiInterface::Logout(uint64_t /*session_id*/) { return 0; }

namespace {
// Swallows the generated defaults' parameters so they raise no unused-parameter warnings.
template <typename... A>
void Unused(const A&...) {}
}  // namespace

// Args is a parenthesised argument list, so "Unused Args" expands into a call. The answer names an
// op_answer row, and offered is not used in this expansion.
#define OXA_OP_DEFAULT(R, Name, Params, Args, answer, offered)      \
    R CInnerApiInterface::Name Params {                             \
        Unused Args;                                                \
        return NotOfferedDefault<R>(OpId::Name, op_answer::answer); \
    }
// Defines one default for each row, matching the virtual declarations that OXA_OP_SLOT makes in
// the header.
OXA_TRADER_OPERATIONS(OXA_OP_DEFAULT)
#undef OXA_OP_DEFAULT

// The same for every back-end: all of them file their sessions in the shared table.
tagSessionInfo* CInnerApiInterface::GetSessionInfo(uint64_t session_id) {
    // Returns null when there is no record, after logging it; callers must check the result before
    // using it.
    tagSessionInfo* info = _gArrSessionInfo[session_id];
    if (info == nullptr) spdlog::error("[session_id:{}] _gArrSessionInfo is nullptr", session_id);
    return info;
}

}  // namespace API
}  // namespace OXA
