/*
 * Holds one shared connection per node, each slot under its own lock. Get copies a reference out,
 * while Set and TakeAll swap one in under the lock, so a connection whose last reference is
 * dropped ends after the lock is released.
 */
#include "api_common/CInnerApiInterface/TcpClientArray.h"

#include <algorithm>
#include <mutex>

namespace OXA {
namespace API {

TcpClientArray::ClientPtr TcpClientArray::Get(uint8_t node) const noexcept {
    const std::lock_guard<SleepLock> hold(m_locks[node]);
    return m_slots[node];
}

void TcpClientArray::Set(uint8_t node, ClientPtr client) noexcept {
    {
        const std::lock_guard<SleepLock> hold(m_locks[node]);
        m_slots[node].swap(client);
    }
    // the connection replaced, if this was its last reference, ends outside the lock
}

std::vector<TcpClientArray::ClientPtr> TcpClientArray::Distinct() const {
    std::vector<ClientPtr> out;
    for (std::size_t node = 0; node < kNodes; ++node) {
        ClientPtr client = Get(static_cast<uint8_t>(node));
        // A connection filed under several nodes is returned once, at its lowest node; the search
        // is linear over at most kNodes entries.
        if (client && std::find(out.begin(), out.end(), client) == out.end()) out.push_back(std::move(client));
    }
    return out;
}

std::vector<TcpClientArray::ClientPtr> TcpClientArray::TakeAll() {
    std::vector<ClientPtr> out;
    for (std::size_t node = 0; node < kNodes; ++node) {
        ClientPtr client;
        {
            const std::lock_guard<SleepLock> hold(m_locks[node]);
            m_slots[node].swap(client);
        }
        if (client && std::find(out.begin(), out.end(), client) == out.end()) out.push_back(std::move(client));
    }
    return out;
}

namespace {

// Constant-initialised storage whose destructor never runs.
union Holder {
    constexpr Holder() : array() {}
    ~Holder() {}
    TcpClientArray array;
};
// The union's empty destructor never destroys its array member, so the global is still there for
// static destructors and late threads.
Holder g_holder;

}  // namespace

TcpClientArray& _gArrTcpClient = g_holder.array;

}  // namespace API
}  // namespace OXA
