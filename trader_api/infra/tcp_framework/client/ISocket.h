// Stream socket seen by the TCP client: TCP (TcpSocket) or Unix-domain
// (LocalSocket), both on asio sockets of the client's io_context.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <system_error>
#include <vector>

#include <asio/buffer.hpp>
#include <asio/io_context.hpp>
#include <asio/read.hpp>
#include <spdlog/logger.h>

namespace tcp_framework {
namespace client {

class ISocket {
public:
    using ReadHandler = std::function<void(std::error_code, std::size_t)>;
    // Asked now and then while a connect attempt waits; true gives the attempt up.
    using AbandonCheck = std::function<bool()>;
    // Asked once a connect attempt has made its connection, before the connection replaces the
    // previous one: the bytes it returns are the first the connection sends, ahead of anything
    // queued for it.
    using FirstBytes = std::function<std::vector<uint8_t>()>;

    ISocket(asio::io_context& io, std::shared_ptr<spdlog::logger> logger)
        : m_logger(std::move(logger)), m_io(io) {}
    ISocket(const ISocket&) = delete;
    ISocket& operator=(const ISocket&) = delete;

    // On the calling thread; replaces the previous connection once the new one is up and has
    // sent the bytes of `first`. An attempt that `abandoned` gives up ends within a few
    // milliseconds with operation_canceled and leaves the previous connection as it was; one
    // whose first bytes cannot be sent fails with the send's error.
    virtual void connect(const std::string& host, uint16_t port, std::error_code& ec, const AbandonCheck& abandoned,
                         const FirstBytes& first) = 0;
    void connect(const std::string& host, uint16_t port, std::error_code& ec, const AbandonCheck& abandoned) {
        connect(host, port, ec, abandoned, FirstBytes());
    }
    void connect(const std::string& host, uint16_t port, std::error_code& ec) {
        connect(host, port, ec, AbandonCheck(), FirstBytes());
    }
    // ec is set on failure, including on a socket that is not open.
    virtual void write(const void* data, uint32_t length, std::error_code& ec) = 0;
    // The whole frame now, or nothing: never waits for room or for another writer. False when
    // nothing was written (ec set only on a failure).
    virtual bool try_write(const void* data, uint32_t length, std::error_code& ec) = 0;
    // Reads exactly length bytes, then calls handler on the event-loop thread.
    virtual void async_read(void* buffer, uint32_t length, ReadHandler handler) = 0;
    // Holds the writes of the connection the connect in progress brings up (called from its
    // FirstBytes, on the connecting thread): once it is up its writers queue and nothing more is
    // written, its first bytes aside, until release_writes with the number returned. 0 where
    // the socket cannot hold (nothing is held).
    virtual uint64_t hold_writes() { return 0; }
    // Ends the hold numbered `hold`, if it is still the current one; with drop_earlier the
    // requests queued before its connection came up (left by the one before) are dropped, not
    // written. Any thread; returns at once.
    virtual void release_writes(uint64_t /*hold*/, bool /*drop_earlier*/) {}
    virtual bool is_open() = 0;
    virtual void close(std::error_code& ec) = 0;
    // "tcp://address:port" or "unix://path" of this end or the peer's; empty when not open.
    std::string local_endpoint() { return endpoint_text(true); }
    std::string remote_endpoint() { return endpoint_text(false); }
    // On the event-loop thread: for how many nanoseconds (steady clock) frames have waited to go
    // out without the kernel taking a byte of them; 0 when nothing waits. A wait longer than
    // probe_after_ns is first offered to the kernel once more, so that a peer that reads, however
    // slowly, is never reported.
    virtual int64_t write_stall_ns(int64_t probe_after_ns) = 0;

protected:
    // Owned through shared pointers made for the concrete class.
    virtual ~ISocket() = default;
    // What local_endpoint (local) and remote_endpoint return.
    virtual std::string endpoint_text(bool local) = 0;

    std::shared_ptr<spdlog::logger> m_logger;
    asio::io_context& m_io;
};

// Connects the open descriptor fd to addr without blocking the caller beyond a few ms at a time:
// the attempt is given up when `abandoned` says so. The descriptor's blocking mode is as before
// afterwards. Errors are the system's codes; a given-up attempt is operation_canceled.
std::error_code connect_descriptor(int fd, const void* addr, std::size_t addr_length,
                                   const ISocket::AbandonCheck& abandoned);

// Sends every byte of `first` on the connected descriptor fd, which no one else writes on yet,
// waiting for room a slice at a time; given up when `abandoned` says so, and after
// FIRST_BYTES_TIMEOUT_MS with ETIMEDOUT (a peer that takes nothing at the start of a link).
constexpr int FIRST_BYTES_TIMEOUT_MS = 5000;
std::error_code send_first_bytes(int fd, const std::vector<uint8_t>& first, const ISocket::AbandonCheck& abandoned);

// One connect attempt on sock, still private to the connecting thread, so it holds no lock:
// opens it, connects it to endpoint, lets `connected` set its options, and sends `first`. A
// failed attempt closes sock; a given-up one fails with operation_canceled.
template <class Socket, class Endpoint, class Connected>
std::error_code open_and_connect(Socket& sock, const Endpoint& endpoint, const ISocket::AbandonCheck& abandoned,
                                 const ISocket::FirstBytes& first, Connected connected) {
    std::error_code ec;
    sock.open(endpoint.protocol(), ec);
    if (!ec) {
        ec = connect_descriptor(sock.native_handle(), endpoint.data(), endpoint.size(), abandoned);
        connected(sock);
        if (!ec && first) ec = send_first_bytes(sock.native_handle(), first(), abandoned);
    }
    if (ec) {
        std::error_code ignored;
        sock.close(ignored);
    }
    return ec;
}

// Reads exactly length bytes on sock, which the read keeps alive until its handler has run.
template <class Socket>
void async_read_holding(const std::shared_ptr<Socket>& sock, void* buffer, uint32_t length,
                        ISocket::ReadHandler handler) {
    asio::async_read(*sock, asio::buffer(buffer, length),
                     [sock, handler = std::move(handler)](const asio::error_code& ec, std::size_t n) {
                         handler(ec, n);
                     });
}

// Shuts sock down both ways and closes it; the close's error (a failed shutdown alone is not
// reported).
template <class Socket>
std::error_code shut_and_close(Socket& sock) {
    asio::error_code ec;
    sock.shutdown(Socket::shutdown_both, ec);
    sock.close(ec);
    return ec;
}

// The text `text` makes of sock's own (local) or peer's end; empty when sock is not open or
// the end cannot be read. The caller holds the lock that guards sock.
template <class Socket, class Text>
std::string endpoint_text_of(const std::shared_ptr<Socket>& sock, bool local, Text text) {
    if (!sock || !sock->is_open()) return std::string();
    asio::error_code ec;
    const auto ep = local ? sock->local_endpoint(ec) : sock->remote_endpoint(ec);
    if (ec) return std::string();
    return text(ep);
}

// The steady clock in nanoseconds, which every wait of a socket is measured on.
inline int64_t steady_now_ns() {
    return std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

}  // namespace client
}  // namespace tcp_framework
