// Gateway login: Login itself (the connection, the gateway login and its answer, the bus, the
// back-end's login) and the watch that ends its waits when the link they wait on is lost.
#include <spdlog/spdlog.h>

#include <cerrno>
#include <condition_variable>
#include <cstdlib>
#include <cstring>
#include <thread>

#include "api/ApiGlobals.h"
#include "api/BusAdaptor.h"
#include "api/CallbackThread.h"
#include "api/ErrorCodes.h"
#include "api/TerminalInfo.h"
#include "api/TraderImpl.h"
#include "api/TransportErrors.h"
#include "api_common/CInnerApiInterface/CInnerApiInterface.h"
#include "api_common/CInnerApiInterface/LoginAnswer.h"
#include "api_common/CInnerApiInterface/TcpClientArray.h"
#include "infra/tcp_framework/client/TcpClient.h"

namespace OXA {
namespace API {

namespace {

// The user text as a decimal fund account; a text that is not a number reads as 0.
uint64_t ParseFundAccount(const char* user) {
    char* end = nullptr;
    errno = 0;
    const unsigned long long v = std::strtoull(user, &end, 10);
    if (end == user || errno == ERANGE) return 0;
    return v;
}

}  // namespace

GatewayLoginRsp TraderImpl::GetGatewayLoginRsp() const {
    std::lock_guard<std::mutex> lock(m_mtxGatewayLoginRsp);
    return m_gatewayLoginRsp;
}

// ---------------------------------------------------------------------------------------
// Login

uint64_t TraderImpl::Login(const char* ip, int port, const char* user, const char* password, int sock_type,
                           const char* ether_name, OXATerminalInfo* terminal_info) {
    // Its answers arrive on the library's threads: waiting for them on one would wait out
    // every timeout, and the login lock may be held by a login that waits for this thread.
    if (OnCallbackThread()) {
        spdlog::error("[{}] called on a callback thread of the library: refused", "Login");
        SetLastError(kErrOnCallbackThread);
        return 0;
    }
    std::lock_guard<std::mutex> lock(m_mtxLogin);
    // Every wait of this login, the back-end's included, ends at once when the API is released.
    WaitStop stop;
    uint64_t release_epoch = 0;
    bool releasing;
    {
        std::unique_lock<std::mutex> guard(m_mtxLoginStop);
        // A Release under way has stopped the logins it found and is about to stop the
        // connections this login would use: this login runs once it is over, on new ones.
        if (m_nReleasing != 0) {
            spdlog::info("[{}] a Release is under way: logging in once it is over", "Login");
            m_cvReleased.wait_for(guard, GetTimeouts().gateway_login, [&] { return m_nReleasing == 0; });
        }
        releasing = m_nReleasing != 0;
        if (!releasing) {
            m_pLoginStop = &stop;
            release_epoch = m_nReleaseEpoch.load(std::memory_order_acquire);
        }
    }
    if (releasing) {
        spdlog::error("[{}] the API is still being released", "Login");
        SetLastError(kErrApiReleased);
        return 0;
    }
    ClientPtr client;
    uint64_t session_id = 0;
    {
        WaitStop::Scope scope(stop);
        try {
            session_id =
                LoginOnce(ip, port, user, password, sock_type, ether_name, terminal_info, release_epoch, client);
        } catch (const std::exception& e) {
            // what throws on the way is this host running out (memory, descriptors, threads)
            spdlog::error("[{}] failed here: {}", "Login", e.what());
            SetLastError(kErrLocalResource);
        }
    }
    {
        std::lock_guard<std::mutex> guard(m_mtxLoginStop);
        m_pLoginStop = nullptr;
    }
    if (m_nReleaseEpoch.load(std::memory_order_acquire) == release_epoch) return session_id;
    // Released meanwhile (by the application or the gateway's off-line command): whatever the
    // login got is gone with the release.
    spdlog::error("[{}] the API was released while logging in", "Login");
    SetLastError(kErrApiReleased);
    if (client) StopUnlistedClient(client);
    return 0;
}

uint64_t TraderImpl::LoginOnce(const char* ip, int port, const char* user, const char* password, int sock_type,
                               const char* ether_name, OXATerminalInfo* terminal_info, uint64_t release_epoch,
                               ClientPtr& client) {
    auto released = [&] { return m_nReleaseEpoch.load(std::memory_order_acquire) != release_epoch; };
    if (ip == nullptr || user == nullptr || password == nullptr || port < 0 || port > 65535 ||
        (sock_type != 1 && sock_type != 2)) {
        spdlog::error("[{}] invalid parameter", "Login");
        SetLastError(kErrBadParameter);
        return 0;
    }

    if (ether_name != nullptr) {
        CopyText(m_szEtherName, ether_name, sizeof(m_szEtherName) - 1);
        spdlog::debug("ether_name :{}", m_szEtherName);
        // every bus socket made from here on is bound to it
        if (BusAdaptor* bus = GetBusAdaptor()) bus->SetEtherName(m_szEtherName);
    }

    // The first login's socket type is in force while it runs (its requests and sends depend
    // on it), but only a login that succeeds fixes it for the process.
    int expected = kSockTypeUnset;
    const bool first_socket_type = SockType.compare_exchange_strong(expected, sock_type);
    if (!first_socket_type && expected != sock_type) {
        spdlog::error("Sock Type {} Inconsistent.", sock_type);
        SetLastError(kErrSockTypeInconsistent);
        return 0;
    }
    struct SocketTypeAttempt {
        bool undo;
        ~SocketTypeAttempt() {
            if (undo) SockType.store(kSockTypeUnset);
        }
    } attempt{first_socket_type};

    {
        const std::string key = fmt::format("{}:{}", ip, port);
        std::lock_guard<std::mutex> clients(m_mtxTcpClients);
        auto it = m_mapTcpClient.find(key);
        if (it != m_mapTcpClient.end()) {
            client = it->second;
        } else {
            // The bus serves one gateway; a connection that a failed login left retrying
            // serves none and does not count.
            if (SockType.load() == 2 && !_gArrTcpClient.Distinct().empty()) {
                spdlog::error("Multi Nodes Access Do Not Support Sock Type [UDP].");
                SetLastError(kErrUdpMultiNode);
                return 0;
            }
            client = CreateTcpClient(GetTimeouts().reconnect_interval_ms, key);
            if (!client) {
                // logged by CreateTcpClient: no connection could be made on this host
                SetLastError(kErrLocalResource);
                return 0;
            }
            m_mapTcpClient.emplace(key, client);
        }
    }

    BindThreadCpus(client);
    if (TcpConnect(client, ip, port) != 0 || released()) return 0;

    const char* text = terminal_info ? BuildTerminalInfo(terminal_info) : GetDefaultTerminalInfo(client);
    if (text != nullptr && text[0] != '\0') {
        CopyText(_gTerminalInfo, text, kTerminalInfoTextSize - 1);
        spdlog::info("Terminal Info [{}]", _gTerminalInfo);
    } else {
        spdlog::error("Get Terminal Info Error.");
    }

    const uint64_t fund_account = ParseFundAccount(user);
    TraderContext* const context = ContextOf(client);
    // From the gateway login on, every wait of this login is for an answer on the connection,
    // and ends as soon as the link it waits on is lost. In bus mode the business login waits
    // for an answer over the bus instead, which no loss of the gateway's link keeps from coming:
    // that wait alone runs its time.
    struct LinkWatch {
        TraderImpl* impl;
        ~LinkWatch() { impl->UnwatchLoginLink(); }
    } link_watch{this};
    WatchLoginLink(context);
    uint8_t business_type = 0;
    // No answer (or none sent): this login ends here; an earlier answer is never used for it.
    if (TradeGatewayLogin(client, fund_account, password, sock_type, &business_type) != 0 || released()) return 0;
    if (business_type < 1 || business_type > 3) {
        // before any bus is joined for it
        spdlog::error("[{}] business type {} is not offered by this library", "Login", business_type);
        SetLastError(kErrNotOffered);
        return 0;
    }

    const GatewayLoginRsp rsp = GetGatewayLoginRsp();
    BusAdaptor* const bus = GetBusAdaptor();
    if (rsp.protocol_mod == PROTOCOL_MODE_UDP_VORN) {
        // group and member are signed 16-bit values; the port is unsigned (a port above
        // 32767 stays itself)
        const int group = static_cast<int16_t>(rsp.group_id);
        const int member = static_cast<int16_t>(rsp.member_id);
        const int port = rsp.hqtrs_port;
        spdlog::debug("group_id:{} , member_id:{}, hqtrs_ip :{}, hqtrs_port :{}\n", group, member, rsp.hqtrs_ip, port);
        if (bus == nullptr) {
            // no bus at all: say so, not only fail
            spdlog::error("[{}] VornLaunch failed [{}]", "Login", 0);
            SetLastError(kErrBusUnavailable);
            return 0;
        }
        if (!bus->VornLaunch(group, member, rsp.hqtrs_ip, port, GetOxaLogLevel(), "./", 0, this)) {
            spdlog::error("[{}] VornLaunch failed [{}]", "Login", 0);
            SetLastError(kErrBusLaunchFailed);
            return 0;
        }
    }

    uint32_t index = kNoBusiness;
    CInnerApiInterface* inner_api = CreateInnerApi(business_type, &index);
    uint64_t session_id = 0;
    if (inner_api == nullptr) {
        spdlog::error("[{}] business type {} is not offered by this library", "Login", business_type);
        SetLastError(kErrNotOffered);
    } else {
        {
            std::lock_guard<std::mutex> accounts(m_mtxAccounts);
            m_mapAccounts[fund_account] = inner_api;
        }
        // The connection serves the account from here, before the back-end sends anything for
        // it: a link that comes up meanwhile registers it with its first frames. A first login
        // that fails leaves it unserved.
        const bool served_before = context != nullptr && context->push.Serves(fund_account);
        if (context != nullptr && SockType.load() == 1) context->push.Serve(fund_account);
        const bool over_bus = SockType.load() != 1;
        if (over_bus) UnwatchLoginLink();
        session_id = inner_api->Login(client, fund_account);
        // the synchronisation and the subscription wait on the gateway's link again, as it is now
        if (over_bus) WatchLoginLink(context);
        if (session_id == 0 && context != nullptr && !served_before) context->push.Forget(fund_account);
    }
    spdlog::info("Login Finish. SessionId={}", session_id);
    if (session_id == 0) return 0;

    const uint8_t node = static_cast<uint8_t>((session_id >> 16) & 0xff);
    {
        // Published only while no Release has begun: one that begins later unpublishes it.
        std::lock_guard<std::mutex> guard(m_mtxLoginStop);
        if (released()) return 0;
        SetInnerApiForNode(node, inner_api);
        _gArrTcpClient.Set(node, client);
        if (context != nullptr) context->node_ids[index].store(node);
        // what the bus delivers for this business goes to this node as well
        if (rsp.protocol_mod == PROTOCOL_MODE_UDP_VORN && bus != nullptr)
            if (TraderContext* bus_context = bus->GetContext()) bus_context->node_ids[index].store(node);
    }
    // once the link is lost the back-end resumes nothing, on the next link least of all (1002)
    const int sync = inner_api->StartSyncPush();
    if (sync != 0) spdlog::error("Sync Push Failed. errorcode={}", sync);
    if (SockType.load() == 2) std::this_thread::sleep_for(std::chrono::milliseconds(20));
    attempt.undo = false;
    return session_id;
}

void TraderImpl::StopUnlistedClient(const ClientPtr& client) {
    {
        std::lock_guard<std::mutex> lock(m_mtxTcpClients);
        for (const auto& entry : m_mapTcpClient)
            if (entry.second == client) return;  // a live connection of the facade
    }
    // Release let go of it while this login used it (and may have connected it again).
    client->stop();
}

void TraderImpl::BindThreadCpus(const ClientPtr& client) {
    if (SockType.load() == 1) {
        if (client) client->set_async_thread(nullptr, GetReceiverCpu());
    } else if (BusAdaptor* bus = GetBusAdaptor()) {
        // taken by the bus's launch; a core below 0 leaves its thread unpinned
        bus->SetThreadCpus(GetReceiverCpu(), GetDeliverCpu());
    }
}

int TraderImpl::TcpConnect(const ClientPtr& client, const char* ip, int port) {
    if (client->is_connected()) return 0;
    client->stop();
    const auto pause = GetTimeouts().reconnect_pause;
    spdlog::info("[{}] ({}:{}) not connected: connecting anew in {} ms", "TcpConnect", ip, port, pause.count());
    {
        // a pause the login's Release ends
        std::mutex mutex;
        std::condition_variable cv;
        const WaitStop::Watch stop(WaitStop::Current(), mutex, cv);
        std::unique_lock<std::mutex> lock(mutex);
        if (cv.wait_for(lock, pause, [&] { return stop.Stopped(); })) return kErrApiReleased;
    }
    const int rc = client->connect(ip, static_cast<uint16_t>(port));
    int code = 0;
    char text[1024] = {};
    if (rc == 0) {
        if (client->is_connected()) return 0;
        // Its first attempt failed and it retries on its own; one that found no descriptor or
        // memory here says so now rather than as a gateway that cannot be reached.
        client->get_last_error(&code, text);
        if (!IsLocalResourceError(code)) return 0;
        spdlog::error("[{}] ({}:{}) failed here: {} [{}]", "TcpConnect", ip, port, text, code);
        SetLastError(kErrLocalResource);
        return kErrLocalResource;
    }
    spdlog::error("[{}] ({}:{}) errorcode={}", "TcpConnect", ip, port, rc);
    // Any other result (a url that does not parse, say) lets the login go on: its gateway login
    // cannot be sent and it ends with 1008.
    if (rc != tcp_framework::client::TCP_CLIENT_CONNECT_FAILED) return 0;
    client->get_last_error(&code, text);
    spdlog::error("[{}] errmsg [{}]", "TcpConnect", text);
    const int recorded = ApiCodeOfFailedConnect(code);
    // the system's own code goes with the system's text; a code of the library with its own
    SetLastError(recorded, recorded == code ? text : nullptr);
    return recorded;
}

int TraderImpl::TradeGatewayLogin(const ClientPtr& client, uint64_t fund_account, const char* password,
                                  int sock_type, uint8_t* business_type) {
    *business_type = 0;
    uint8_t request[kGatewayLoginReqSize];
    PackGatewayLoginReq(request, fund_account, password, sock_type, _gTerminalInfo, GetClientId());

    // Armed before the send, so an answer that arrives before the wait begins is kept; only an
    // answer on this login's connection can end it, and the loss of its link ends it at once
    // (the login's stop watches the link).
    m_pGatewayLoginContext.store(ContextOf(client), std::memory_order_release);
    const uint64_t ticket = m_gatewayLoginWait.arm(fund_account);
    if (client->request_async(FUNC_ID_LOGIN, 0, request, sizeof(request)) != 0) {
        m_gatewayLoginWait.cancel(ticket);
        spdlog::error("[{}] request_async errmsg [{}]", "TradeGatewayLogin", kErrLoginNotSent);
        SetLastError(kErrLoginNotSent);
        return kErrLoginNotSent;
    }
    GatewayLoginAnswer answer;
    if (!m_gatewayLoginWait.wait(ticket, GetTimeouts().gateway_login, answer)) {
        const int code = WaitStop::ReasonOr(kErrAnswerTimeout);
        if (code == kErrNotConnected)
            spdlog::error("[{}] fund account {}: the link was lost before the answer", "TradeGatewayLogin",
                          fund_account);
        SetLastError(code);
        return code;
    }
    if (answer.unusable) {
        SetLastError(kErrAnswerUnusable);  // logged by the answer side
        return kErrAnswerUnusable;
    }
    if (!answer.accepted) {
        SetLastError(answer.rsp.error_code);  // the gateway's refusal
        return answer.rsp.error_code;
    }
    {
        std::lock_guard<std::mutex> lock(m_mtxGatewayLoginRsp);
        m_gatewayLoginRsp = answer.rsp;
    }
    spdlog::trace("[{}] login return [{}]", "TradeGatewayLogin", answer.rsp.nFuncType);
    *business_type = answer.rsp.nFuncType;
    return 0;
}

void TraderImpl::OnGatewayLoginRsp(const char* body, int length, const TraderContext* context) {
    GatewayLoginAnswer answer;
    if (!ReadGatewayLoginRsp(body, static_cast<std::size_t>(length), &answer.rsp)) {
        spdlog::error("[{}] gateway login answer too short: {} bytes", "OnRecv", length);
        return;
    }
    const GatewayLoginRsp& rsp = answer.rsp;
    spdlog::info("[{}] rsp->fundid:[{}] rsp->error_code:[{}]", "OnRecv", rsp.fundid, rsp.error_code);
    if (context != m_pGatewayLoginContext.load(std::memory_order_acquire)) {
        spdlog::warn("[{}] gateway login answer for fund account {} on another connection: dropped", "OnRecv",
                     rsp.fundid);
        return;
    }
    if (rsp.error_code != 0) {
        spdlog::error("[{}]  error [{}]", "OnRecv", rsp.error_code);
        answer.accepted = false;
        DeliverLoginAnswer(m_gatewayLoginWait, "OnRecv", rsp.fundid, rsp.error_code, answer);
        return;
    }
    if (!IsPendingLoginAnswer(m_gatewayLoginWait, "OnRecv", rsp.fundid, 0)) return;
    if (rsp.protocol_mod == PROTOCOL_MODE_TCP_GATEWAY) {
        spdlog::info("[{}] rsp->protocol_mod = PROTOCOL_MODE_TCP_GATEWAY", "OnRecv");
    } else if (rsp.protocol_mod == PROTOCOL_MODE_UDP_VORN) {
        spdlog::info("[{}] rsp->protocol_mod = PROTOCOL_MODE_UDP_VORN", "OnRecv");
    } else {
        spdlog::error("[{}] unknown Protocol", "OnRecv");
        // accepted, yet in no mode this library speaks: the login ends now, saying so
        spdlog::error("[{}] fund account {}: protocol mode {} cannot be used", "OnRecv", rsp.fundid,
                      rsp.protocol_mod);
        answer.unusable = true;
        DeliverLoginAnswer(m_gatewayLoginWait, "OnRecv", rsp.fundid, 0, answer);
        return;
    }
    spdlog::info("[{}] nFuncType [{:x}]", "OnRecv", rsp.nFuncType);
    answer.accepted = true;
    DeliverLoginAnswer(m_gatewayLoginWait, "OnRecv", rsp.fundid, 0, answer);
}

void TraderImpl::WatchLoginLink(TraderContext* context) {
    std::lock_guard<std::mutex> lock(m_mtxLoginLink);
    // A link lost before this is over already: what is sent from here goes out on a later one.
    m_loginLink = LoginLink{context, context != nullptr ? context->push.Link() : 0, WaitStop::Current()};
}

void TraderImpl::UnwatchLoginLink() {
    std::lock_guard<std::mutex> lock(m_mtxLoginLink);
    m_loginLink = LoginLink{};
}

}  // namespace API
}  // namespace OXA
