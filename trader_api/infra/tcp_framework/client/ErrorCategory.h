// The TCP framework's own codes and their error category. These numbers are the transport's
// alone: several are also API codes with other meanings (1002 here is a failed connect, to the
// API "not connected"), so the library never compares one with an API code; it turns them into
// API codes in one place (api/TransportErrors.h).
#pragma once

#include <string>
#include <system_error>

namespace tcp_framework {
namespace client {

// Result codes of the client and its sockets (0 = success), and the reasons it gives for a
// shutdown. The category has a text for 1005, 2005, 2009 and 5001; every other code reads "".
enum TcpClientCode : int {
    TCP_CLIENT_CONNECT_FAILED = 1002,    // connect attempt failed, or a send reported an error
    TCP_CLIENT_BAD_URL = 1003,
    TCP_CLIENT_BAD_SCHEME = 1004,
    TCP_CLIENT_INVALID_PACKAGE = 1005,   // shutdown reason
    TCP_CLIENT_NOT_CONNECTED = 2001,
    TCP_CLIENT_REQUEST_TIMEOUT = 2003,
    TCP_CLIENT_STOP_FAILED = 2004,       // socket close failed, or stop timed out
    TCP_CLIENT_HEARTBEAT_TIMEOUT = 2005, // shutdown reason
    // shutdown reason: frames waited and the kernel took none of them for as long as the
    // heartbeat timeout (a peer that stopped reading, whether or not it still sends)
    TCP_CLIENT_WRITE_STALLED = 2009,
    TCP_CLIENT_REQUEST_PENDING = 3001,
    TCP_CLIENT_SEND_BUFFER_FULL = 5001,  // reported by TcpSocket
    TCP_CLIENT_KEY_NOT_FOUND = 9999,
};

class ErrorCategory : public std::error_category {
public:
    const char* name() const noexcept override;
    std::string message(int code) const override;
};

// One process-wide instance, never destroyed: an error_code keeps a pointer to its category,
// so codes must not outlive a category owned by a socket or client object; sharing one also
// makes codes from the socket and the client compare equal.
const ErrorCategory& error_category() noexcept;

inline std::error_code make_error_code(TcpClientCode code) noexcept { return std::error_code(code, error_category()); }
inline std::error_code make_tcp_error(int code) noexcept { return std::error_code(code, error_category()); }

}  // namespace client
}  // namespace tcp_framework

namespace std {
template <>
struct is_error_code_enum<tcp_framework::client::TcpClientCode> : true_type {};
}  // namespace std
