// The transport's codes as the API reports them: the one place where a number of the TCP
// framework (tcp_framework::client::TcpClientCode, in its own error category) or of the system
// behind it becomes a number the application is given. The two domains share numbers with other
// meanings (the transport's 1002 is a failed connect, the API's 1002 a connection that is down),
// so nothing else compares one with the other. Every number that reaches the application is the
// one it has always been given.
#pragma once

namespace OXA {
namespace API {

// A push registration the connection would not send (request_async's result): 2001
// (kErrLinkNotUp) when its link is not up, 1002 (kErrNotConnected) when the write failed, 1003
// (kErrSendFailed) for any other refusal.
int ApiCodeOfUnsentRegistration(int transport_code) noexcept;

// A connect attempt that failed here, for want of descriptors, memory or buffers (the system's
// code of the attempt), not at the gateway.
bool IsLocalResourceError(int system_code) noexcept;

// What a Login records for a connect the transport reports failed (TCP_CLIENT_CONNECT_FAILED),
// from the system's code of the attempt: 1033 (kErrLocalResource) for a local resource, 1002
// (kErrNotConnected) when there is no system code, else the system's code itself, which is
// recorded with the system's text.
int ApiCodeOfFailedConnect(int system_code) noexcept;

// The reason OnDisconnected gives for a connection's shutdown: the transport's reason as it
// is. 0 stopped by the library, 1005 an invalid frame, 2005 a silent peer (heartbeat timeout),
// 2009 a peer that stopped reading; any other is the system's or the event loop's code (2 the
// peer closed it, an errno).
int DisconnectReasonOf(int shutdown_code) noexcept;

}  // namespace API
}  // namespace OXA
