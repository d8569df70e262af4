// A gateway connection's link events: each new link registers the connection's accounts for
// pushes before anything else goes out on it, the application hears of a link once its
// registrations are answered (OnConnected), and of its loss (OnDisconnected).
#include <spdlog/spdlog.h>

#include <chrono>
#include <string>

#include "api/ApiGlobals.h"
#include "api/ErrorCodes.h"
#include "api/TraderImpl.h"
#include "api/TransportErrors.h"
#include "api_common/CInnerApiInterface/CInnerApiInterface.h"
#include "infra/tcp_framework/client/TcpClient.h"

namespace OXA {
namespace API {

namespace {

int64_t SteadyNs() {
    return std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

// The first loss of an up link is when the connection went down; a later report of the same
// loss keeps it, and a link lost before any was up marks nothing.
void MarkDown(TraderContext& context) {
    int64_t up = 0;
    context.down_since_ns.compare_exchange_strong(up, SteadyNs());
}

// The connection's accounts by where their push registration stands on its current link, each
// list " a b ..." (a refusal with its code) or " none".
struct Standings {
    std::string registered, refused, unanswered;
};

Standings StandingsOf(const PushRegistry& registry) {
    Standings out;
    for (uint64_t account : registry.Served()) {
        int32_t error = 0;
        switch (registry.StandingOf(account, &error)) {
            case PushRegistry::Standing::kAccepted: out.registered += fmt::format(" {}", account); break;
            case PushRegistry::Standing::kRefused: out.refused += fmt::format(" {} [{}]", account, error); break;
            default: out.unanswered += fmt::format(" {}", account); break;
        }
    }
    for (std::string* list : {&out.registered, &out.refused, &out.unanswered})
        if (list->empty()) *list = " none";
    return out;
}

std::string AccountList(const std::vector<uint64_t>& accounts) {
    std::string out;
    for (uint64_t account : accounts) out += fmt::format(" {}", account);
    return out.empty() ? " none" : out;
}

}  // namespace

void TraderImpl::OnGatewayPushRegRsp(const char* body, int length, TraderContext* context) {
    PushRegAnswer answer;
    if (!ReadPushRegAnswer(body, static_cast<std::size_t>(length), &answer)) {
        spdlog::error("[{}] push registration answer too short: {} bytes", "OnRecv", length);
        return;
    }
    spdlog::info("[{}] trade_gateway::protocol::internal::FUNC_ID_PUSH_REG rsp->fundid:[{}]", "OnRecv",
                 answer.fund_account);
    if (answer.error != 0) {
        spdlog::error("[{}]  error [{}]", "OnRecv", answer.error);
        SetLastError(answer.error);
    }
    // The registration it answers was made on this connection, on the link it was read from.
    if (context == nullptr || !context->push.Deliver(context->delivering_link, answer.fund_account, answer.error)) {
        spdlog::warn("[{}] push registration answer for fund account {} that no registration waits for", "OnRecv",
                     answer.fund_account);
        return;
    }
    if (answer.error != 0)
        spdlog::warn("[{}] link {}: fund account {} refused for pushes [{}]: it sends no order, cancel or transfer "
                     "on the link (1020) until a registration is accepted",
                     "OnRecv", context->delivering_link, answer.fund_account, answer.error);
    ReleaseLinkOnceSettled(*context, context->delivering_link);
}

// Once it is known whether the gateway accepted every account the link's first frames
// registered, the link writes again. When one was not accepted, what the link before it left
// unsent is dropped: it cannot be told whose it is.
void TraderImpl::ReleaseLinkOnceSettled(TraderContext& context, uint64_t link) {
    bool all_accepted = false;
    if (!context.push.FirstFramesDecided(link, &all_accepted)) return;
    const ClientPtr client = context.connection.lock();
    if (!client || !client->release_link(link, !all_accepted)) return;
    if (!all_accepted)
        spdlog::warn("[{}] link {}: a fund account is not registered for pushes on it: the requests the link "
                     "before it left unsent are dropped, not sent",
                     "ReleaseLinkOnceSettled", link);
}

CInnerApiInterface* TraderImpl::AccountBackend(uint64_t fund_account) {
    std::lock_guard<std::mutex> lock(m_mtxAccounts);
    auto it = m_mapAccounts.find(fund_account);
    return it != m_mapAccounts.end() ? it->second : nullptr;
}

std::vector<tcp_framework::client::LinkRequest> TraderImpl::OnLinkUp(const ClientPtr& client, uint64_t link) {
    std::vector<tcp_framework::client::LinkRequest> requests;
    TraderContext* context = ContextOf(client);
    if (context == nullptr) return requests;
    std::vector<uint64_t> sent;
    // On the bus the gateway's connection carries no orders and no pushes: nothing to register.
    if (SockType.load() == 1) {
        for (uint64_t account : context->push.Served()) {
            CInnerApiInterface* inner_api = AccountBackend(account);
            if (inner_api == nullptr) continue;  // released meanwhile
            requests.push_back({kMsgPushReg, inner_api->NextRequestId(), MakePushRegRequest(account)});
            sent.push_back(account);
        }
    }
    // an account whose login began after the list above was taken is sent once the link is up
    context->push.LinkUp(link, sent, true);
    if (!sent.empty()) {
        // Nothing else goes out on the link (the requests the link before it left unsent
        // included) until these are answered: an account the gateway refuses sends nothing there.
        client->hold_link(link);
        spdlog::info("[{}] link {}: {} fund accounts registered for pushes ahead of any order", "OnLinkUp", link,
                     sent.size());
    }
    return requests;
}

void TraderImpl::OnLinkDown(TraderContext& context, uint64_t link) {
    MarkDown(context);
    context.push.LinkDown(link);
    // What the Login in progress sent on that link gets no answer any more.
    std::lock_guard<std::mutex> lock(m_mtxLoginLink);
    if (m_loginLink.stop == nullptr || m_loginLink.context != &context || link < m_loginLink.from) return;
    if (!m_loginLink.stop->Triggered())
        spdlog::warn("[{}] link {} lost: the Login waiting on it ends", "OnLinkDown", link);
    m_loginLink.stop->Trigger(kErrNotConnected);
}

void TraderImpl::OnTcpConnected(const ClientPtr& client) {
    TraderContext* context = ContextOf(client);
    if (SockType.load() == 1 && context != nullptr) {
        // Read before the flag: a link that is the current one and connected is up.
        const uint64_t link = context->push.Link();
        // The first frames' answers (the link writes nothing else until they came), then the
        // registrations owed to the link once it is up.
        bool up = AwaitLinkRegistrations(*context, link);
        if (up) ReleaseLinkOnceSettled(*context, link);
        if (up && client->is_connected()) {
            SendOwedRegistrations(client, *context, link);
            up = AwaitLinkRegistrations(*context, link);
        }
        if (!up || !context->push.Up(link)) {
            // Never reported up: its loss is reported (OnDisconnected), and the application waits
            // for the next link.
            spdlog::warn("[{}] link {} lost before its push registrations were answered: OnConnected not called",
                         "OnTcpConnected", link);
            return;
        }
        ReportLinkRegistrations(*context, link);
    }
    if (context != nullptr) LogLinkBack(*context);
    if (TraderSpi* spi = GetSpi()) spi->OnConnected();
}

// Accounts whose logins began after the link's first frames were made: registered now that the
// link is up, before the application hears of it.
void TraderImpl::SendOwedRegistrations(const ClientPtr& client, TraderContext& context, uint64_t link) {
    for (uint64_t account : context.push.Live(link)) {
        CInnerApiInterface* inner_api = AccountBackend(account);
        const int rc = inner_api == nullptr ? kErrSendFailed : inner_api->SendPushRegistration(client, account);
        if (rc != 0) {
            // lost meanwhile (the next link carries it), or released
            spdlog::warn("[{}] link {}: push registration of fund account {} not sent [{}]", "OnTcpConnected", link,
                         account, rc);
            context.push.Unsent(account, link);
        }
    }
}

// The link's registrations went out with its first frames (or once it was up): their answers,
// each within its back-end's registration wait, before the application hears of the link.
// False when the link was lost first.
bool TraderImpl::AwaitLinkRegistrations(TraderContext& context, uint64_t link) {
    const auto start = PushRegistry::Clock::now();
    for (uint64_t account : context.push.Carried(link)) {
        CInnerApiInterface* inner_api = AccountBackend(account);
        const auto timeout =
            inner_api != nullptr ? inner_api->GetPushRegisterTimeout() : CInnerApiInterface::kPushRegisterTimeout;
        int32_t error = 0;
        switch (context.push.Wait(account, link, start + timeout, &error)) {
            case PushRegistry::Outcome::kAnswered:
            case PushRegistry::Outcome::kWithdrawn:
                break;  // a refusal is logged and recorded by the answer side
            case PushRegistry::Outcome::kLinkLost:
                return false;
            case PushRegistry::Outcome::kTimedOut:
            case PushRegistry::Outcome::kStopped:
                spdlog::error("[{}] link {}: push registration of fund account {} not answered within {} ms: its "
                              "orders, cancels and transfers are not sent on this link (1020) until one is accepted",
                              "OnTcpConnected", link, account,
                              std::chrono::duration_cast<std::chrono::milliseconds>(timeout).count());
                SetLastError(kErrAnswerTimeout);
                break;
        }
    }
    return true;
}

// Before OnConnected: which accounts of the link cannot send orders on it.
void TraderImpl::ReportLinkRegistrations(TraderContext& context, uint64_t link) {
    if (context.push.AllAccepted()) return;
    const Standings standings = StandingsOf(context.push);
    if (standings.refused == " none" && standings.unanswered == " none") return;
    spdlog::warn("[{}] link {} up, but these fund accounts are not registered for pushes on it and send no orders, "
                 "cancels or transfers there (1020): refused:{}; not answered:{}",
                 "OnTcpConnected", link, standings.refused, standings.unanswered);
}

void TraderImpl::LogLinkBack(TraderContext& context) {
    const int64_t since = context.down_since_ns.exchange(0);
    if (since <= 0) return;  // its first link up: nothing came back
    const Standings standings = StandingsOf(context.push);
    spdlog::warn("[{}] {}: link back after {} ms down; fund accounts registered:{}; refused:{}; not answered:{}",
                 "LinkBack", context.address, (SteadyNs() - since) / 1000000, standings.registered,
                 standings.refused, standings.unanswered);
}

void TraderImpl::OnTcpDisconnected(const ClientPtr& client, int code, const char* text) {
    if (TraderContext* context = ContextOf(client)) {
        MarkDown(*context);
        spdlog::warn("[{}] {}: link lost, reason [{}]{}{}; it served fund accounts{}", "LinkLost",
                     context->address, code, text != nullptr && *text != '\0' ? " " : "",
                     text != nullptr ? text : "", AccountList(context->push.Served()));
    }
    // In bus mode a lost gateway connection is not reported. A connection whose first login
    // failed has no socket type yet: its link was reported up, so its loss is reported too.
    if (SockType.load() == 2) return;
    NotifyDisconnected(DisconnectReasonOf(code));
}

void TraderImpl::NotifyDisconnected(int code) {
    if (TraderSpi* spi = GetSpi()) spi->OnDisconnected(code);
}

}  // namespace API
}  // namespace OXA
