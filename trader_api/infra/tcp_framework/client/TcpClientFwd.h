// The client's names, for a header that only passes a client (or a link's first request) on.
#pragma once

namespace tcp_framework {
namespace client {
class TcpClient;
struct LinkRequest;
}  // namespace client
}  // namespace tcp_framework
