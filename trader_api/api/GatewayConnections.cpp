// The facade's gateway connections: each made with the callbacks that bring its events to the
// facade (its context is a TraderContext, read back only by the facade), and stopped at
// Release or at process exit.
#include <spdlog/spdlog.h>

#include <asio/error.hpp>

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <system_error>

#include "api/CallbackThread.h"
#include "api/TraderImpl.h"
#include "api_common/AnswerSessions.h"
#include "api_common/CInnerApiInterface/TcpClientArray.h"
#include "infra/tcp_framework/client/TcpClient.h"

namespace OXA {
namespace API {

using tcp_framework::client::TcpClient;

TraderContext* ContextOf(const std::shared_ptr<TcpClient>& client) {
    return client ? static_cast<TraderContext*>(client->context()) : nullptr;
}

namespace {

int connected_callback(std::shared_ptr<TcpClient> client) {
    TraderContext* context = ContextOf(client);
    if (context == nullptr || context->owner == nullptr) {
        spdlog::error("[{}] impl is null", "connected_callback");
        return 0;
    }
    context->owner->OnTcpConnected(client);
    return 0;
}

int tcp_heartbeat_callback(std::shared_ptr<TcpClient>, int, const char*) { return 0; }

std::vector<tcp_framework::client::LinkRequest> link_up_callback(std::shared_ptr<TcpClient> client, uint64_t link) {
    TraderContext* context = ContextOf(client);
    if (context == nullptr || context->owner == nullptr) return {};
    return context->owner->OnLinkUp(client, link);
}

void link_down_callback(std::shared_ptr<TcpClient> client, uint64_t link) {
    if (TraderContext* context = ContextOf(client)) {
        if (context->owner != nullptr)
            context->owner->OnLinkDown(*context, link);
        else
            context->push.LinkDown(link);
    }
    // queries in flight on the lost link are never answered on another
    AnswerSessions::LinkLost(client.get());
}

int disconnected_callback(std::shared_ptr<TcpClient> client, int code, const char* text) {
    CallbackThreadScope on_io_thread;
    TraderContext* context = ContextOf(client);
    if (context == nullptr || context->owner == nullptr) {
        spdlog::error("[{}] pImpl == nullptr", "disconnected_callback");
        return 0;
    }
    context->owner->OnTcpDisconnected(client, code, text);
    return 0;
}

// At exit the connections of an application that never called Release must stop before the
// objects their io threads use are destroyed. Registered once the error categories those
// threads use exist, so it runs before they are destroyed (exit runs in reverse order).
std::atomic<TraderImpl*> g_exitOwner{nullptr};

void StopConnectionsAtExit() {
    if (TraderImpl* impl = g_exitOwner.load()) impl->StopConnectionsForExit();
}

void RegisterExitStop(TraderImpl* impl) {
    static const bool registered = [impl] {
        (void)std::system_category();
        (void)std::generic_category();
        (void)asio::error::get_system_category();
        (void)asio::error::get_netdb_category();
        (void)asio::error::get_addrinfo_category();
        (void)asio::error::get_misc_category();
        g_exitOwner.store(impl);
        return std::atexit(StopConnectionsAtExit) == 0;
    }();
    (void)registered;
}

}  // namespace

// The connections this object made carry its context; any other carries none of its own.
PushRegistry* TraderImpl::RegistrationsOf(const TcpClient& client) {
    auto* context = static_cast<TraderContext*>(client.context());
    return context != nullptr ? &context->push : nullptr;
}

TraderImpl::ClientPtr TraderImpl::CreateTcpClient(int reconnect_interval_ms, const std::string& address) {
    // m_mtxTcpClients is held by the caller
    RegisterExitStop(this);
    PruneContexts();
    ClientPtr client;
    try {
        auto context = std::make_unique<TraderContext>(this);
        context->address = address;
        client = std::make_shared<TcpClient>(reconnect_interval_ms, context.get());
        context->connection = client;
        m_contexts.push_back(ContextEntry{client, std::move(context)});
    } catch (const std::exception& e) {
        // no memory, no descriptor for its event loop, no thread: this host's failure
        spdlog::error("[{}] {}", "CreateTcpClient", e.what());
        return nullptr;
    }
    if (m_pLogger) client->set_logger(m_pLogger);
    client->set_heartbeat_interval(m_nHeartbeatIntervalMs);
    client->set_response_async_callback(&TraderImpl::OnConnectionMessage);
    client->set_connected_callback(connected_callback);
    client->set_heartbeat_callback(tcp_heartbeat_callback);
    client->set_push_callback(&TraderImpl::OnConnectionMessage);
    client->set_disconnected_callback(disconnected_callback);
    client->set_link_callbacks(link_up_callback, link_down_callback);
    return client;
}

void TraderImpl::StopConnectionsForExit() {
    spdlog::info("[{}] stopping the connections at exit", "StopConnectionsForExit");
    StopTcpClients();
}

void TraderImpl::StopTcpClients() {
    std::vector<ClientPtr> clients = _gArrTcpClient.TakeAll();
    {
        std::lock_guard<std::mutex> lock(m_mtxTcpClients);
        for (auto& entry : m_mapTcpClient) {
            if (std::find(clients.begin(), clients.end(), entry.second) == clients.end()) clients.push_back(entry.second);
        }
        m_mapTcpClient.clear();
    }
    // On a connection's own io thread (the off-line command) stop does not wait for it;
    // stopping a stopped client returns at once.
    for (auto& client : clients) client->stop();
    // The facade's last references: each connection ends once its own threads let go.
    clients.clear();
    std::lock_guard<std::mutex> lock(m_mtxTcpClients);
    PruneContexts();
}

void TraderImpl::PruneContexts() {
    // A context is read only through a live connection, so one whose connection is gone can go.
    m_contexts.erase(std::remove_if(m_contexts.begin(), m_contexts.end(),
                                    [](const ContextEntry& e) { return e.client.expired(); }),
                     m_contexts.end());
}

}  // namespace API
}  // namespace OXA
