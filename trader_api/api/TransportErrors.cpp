#include "api/TransportErrors.h"

#include <cerrno>

#include "api/ErrorCodes.h"
#include "infra/tcp_framework/client/ErrorCategory.h"

namespace OXA {
namespace API {

namespace tcp = tcp_framework::client;

// The shutdown reasons the application is told of, as its code has always read them.
static_assert(tcp::TCP_CLIENT_INVALID_PACKAGE == 1005, "OnDisconnected reason of an invalid frame");
static_assert(tcp::TCP_CLIENT_HEARTBEAT_TIMEOUT == 2005, "OnDisconnected reason of a silent peer");
static_assert(tcp::TCP_CLIENT_WRITE_STALLED == 2009, "OnDisconnected reason of a peer that stopped reading");

int ApiCodeOfUnsentRegistration(int transport_code) noexcept {
    switch (transport_code) {
        case tcp::TCP_CLIENT_NOT_CONNECTED: return kErrLinkNotUp;
        case tcp::TCP_CLIENT_CONNECT_FAILED: return kErrNotConnected;  // the write failed
        default: return kErrSendFailed;
    }
}

bool IsLocalResourceError(int system_code) noexcept {
    return system_code == EMFILE || system_code == ENFILE || system_code == ENOMEM || system_code == ENOBUFS;
}

int ApiCodeOfFailedConnect(int system_code) noexcept {
    if (IsLocalResourceError(system_code)) return kErrLocalResource;
    // the client failed without a system error: still a failed connect
    if (system_code == 0) return kErrNotConnected;
    return system_code;
}

int DisconnectReasonOf(int shutdown_code) noexcept { return shutdown_code; }

}  // namespace API
}  // namespace OXA
