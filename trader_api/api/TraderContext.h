// What a gateway connection (and the bus) carries back to the facade with every message.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <string>

#include "api/PushRegistry.h"
#include "infra/tcp_framework/client/TcpClientFwd.h"

namespace OXA {
namespace API {

class TraderImpl;

struct TraderContext {
    // A business never logged in through this connection has no node yet.
    static constexpr int32_t kNoNode = -1;

    explicit TraderContext(TraderImpl* o) : owner(o), number(NextNumber()) {
        for (auto& n : node_ids) n.store(kNoNode, std::memory_order_relaxed);
    }

    TraderImpl* owner;
    // The connection's own number, never given to another in the process (a context's address
    // may be): the push filter tells links of different connections apart by it.
    const uint64_t number;
    // By business index (0 spot, 1 margin, 2 option): node of the last session of that
    // business logged in through this connection.
    std::atomic<int32_t> node_ids[3];

    // The push registrations of the connection's accounts (unused on the bus).
    PushRegistry push;
    // The gateway the connection is made to ("ip:port"), set before the connection exists.
    std::string address;
    // The connection itself, once made (never for the bus).
    std::weak_ptr<tcp_framework::client::TcpClient> connection;
    // The link the frame being handed on was read from: written and read on the connection's
    // io thread only.
    uint64_t delivering_link = 0;
    // When the connection's last up link was lost (steady clock, ns); 0 while up, kNeverUp until
    // a link was first up. The log tells how long it was down once a link is back and registered.
    static constexpr int64_t kNeverUp = -1;
    std::atomic<int64_t> down_since_ns{kNeverUp};

private:
    static uint64_t NextNumber() {
        static std::atomic<uint64_t> next{0};
        return next.fetch_add(1, std::memory_order_relaxed) + 1;
    }
};

// The context of a connection the facade made (null for none): only the facade reads it.
TraderContext* ContextOf(const std::shared_ptr<tcp_framework::client::TcpClient>& client);

}  // namespace API
}  // namespace OXA
