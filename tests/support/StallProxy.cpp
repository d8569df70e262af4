#include "support/StallProxy.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>

#include "support/FrameTestServer.h"

namespace oxa_test {

namespace {

bool send_all(int fd, const uint8_t* p, size_t n) {
    while (n > 0) {
        const ssize_t k = ::send(fd, p, n, MSG_NOSIGNAL);
        if (k < 0 && errno == EINTR) continue;
        if (k <= 0) return false;
        p += k;
        n -= static_cast<size_t>(k);
    }
    return true;
}

// A relay that stops reading must never drop a segment its window let in. Once it has, every later
// segment of the library lies past the window and is dropped before its acknowledgement is read,
// the acknowledgements of the relay's own heartbeats included: those heartbeats then wait in the
// relay's send queue for retransmissions that back off to seconds, and a gateway that beats looks
// silent. The window offered runs ahead of the room left in the buffer, and the library's small
// frames cost the buffer many times their bytes: a window clamped far below a roomy buffer keeps
// the last segments it lets in within the room.
constexpr int kReceiveBuffer = 262144;
constexpr int kWindowClamp = 8192;

void clamp_window(int fd) {
    int clamp = kWindowClamp;
    ::setsockopt(fd, IPPROTO_TCP, TCP_WINDOW_CLAMP, &clamp, sizeof clamp);
}

// Waits up to 10 ms for fd to become readable.
bool readable(int fd) {
    pollfd p{fd, POLLIN, 0};
    return ::poll(&p, 1, 10) > 0;
}

}  // namespace

struct StallProxy::Pair {
    int library_fd = -1;
    int gateway_fd = -1;
    std::mutex send_mu;  // whole frames towards the library, relayed or beaten
    std::atomic<bool> closed{false};

    void close() {
        if (closed.exchange(true)) return;
        // the descriptors stay open until the proxy goes, so no other socket takes their numbers
        ::shutdown(library_fd, SHUT_RDWR);
        ::shutdown(gateway_fd, SHUT_RDWR);
    }
};

StallProxy::StallProxy(uint16_t upstream_port, std::chrono::milliseconds beat)
    : upstream_port_(upstream_port), beat_(beat) {
    listen_fd_ = ::socket(AF_INET, SOCK_STREAM, 0);
    int one = 1;
    ::setsockopt(listen_fd_, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    // A fixed receive buffer for the connections: one the system grew while the relay read would
    // take megabytes more of the library's sends once the relay stops reading.
    int receive_buffer = kReceiveBuffer;
    ::setsockopt(listen_fd_, SOL_SOCKET, SO_RCVBUF, &receive_buffer, sizeof receive_buffer);
    clamp_window(listen_fd_);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (::bind(listen_fd_, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 || ::listen(listen_fd_, 8) != 0) return;
    socklen_t len = sizeof a;
    ::getsockname(listen_fd_, reinterpret_cast<sockaddr*>(&a), &len);
    port_ = ntohs(a.sin_port);
    accept_thread_ = std::thread([this] { accept_loop(); });
    beat_thread_ = std::thread([this] { beat_loop(); });
}

StallProxy::~StallProxy() {
    quit_ = true;
    if (accept_thread_.joinable()) accept_thread_.join();
    if (beat_thread_.joinable()) beat_thread_.join();
    cut();
    std::vector<std::thread> threads;
    {
        std::lock_guard<std::mutex> lk(mu_);
        threads.swap(threads_);
    }
    for (auto& t : threads) t.join();
    for (auto& p : pairs_) {
        ::close(p->library_fd);
        ::close(p->gateway_fd);
    }
    if (listen_fd_ >= 0) ::close(listen_fd_);
}

void StallProxy::cut() {
    std::lock_guard<std::mutex> lk(mu_);
    for (auto& p : pairs_) p->close();
}

void StallProxy::accept_loop() {
    while (!quit_) {
        if (!readable(listen_fd_)) continue;
        const int library = ::accept(listen_fd_, nullptr, nullptr);
        if (library < 0) continue;
        clamp_window(library);
        const int gateway = ::socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        a.sin_port = htons(upstream_port_);
        if (::connect(gateway, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
            ::close(gateway);
            ::close(library);
            continue;
        }
        auto p = std::make_shared<Pair>();
        p->library_fd = library;
        p->gateway_fd = gateway;
        std::lock_guard<std::mutex> lk(mu_);
        pairs_.push_back(p);
        threads_.emplace_back([this, p] { to_gateway(p); });
        threads_.emplace_back([this, p] { to_library(p); });
        ++accepted_;
    }
}

void StallProxy::to_gateway(const std::shared_ptr<Pair>& p) {
    std::vector<uint8_t> buf(65536);
    while (!quit_ && !p->closed) {
        if (stalled_) {
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
            continue;
        }
        if (!readable(p->library_fd)) continue;
        const ssize_t n = ::recv(p->library_fd, buf.data(), buf.size(), 0);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0 || !send_all(p->gateway_fd, buf.data(), static_cast<size_t>(n))) break;
        forwarded_ += static_cast<uint64_t>(n);
    }
    p->close();
}

void StallProxy::to_library(const std::shared_ptr<Pair>& p) {
    std::vector<uint8_t> chunk(65536);
    std::vector<uint8_t> held;
    while (!quit_ && !p->closed) {
        if (readable(p->gateway_fd)) {
            const ssize_t n = ::recv(p->gateway_fd, chunk.data(), chunk.size(), 0);
            if (n < 0 && errno == EINTR) continue;
            if (n <= 0) break;
            held.insert(held.end(), chunk.data(), chunk.data() + n);
        }
        // whole frames only, and none while stalled
        size_t off = 0;
        while (!stalled_ && held.size() - off >= kFrameHeaderSize) {
            const uint8_t* h = held.data() + off;
            const size_t body = static_cast<size_t>(h[16]) << 24 | static_cast<size_t>(h[17]) << 16 |
                                static_cast<size_t>(h[18]) << 8 | h[19];
            if (held.size() - off < kFrameOverhead + body) break;
            std::lock_guard<std::mutex> lk(p->send_mu);
            if (!send_all(p->library_fd, h, kFrameOverhead + body)) {
                p->close();
                return;
            }
            off += kFrameOverhead + body;
        }
        held.erase(held.begin(), held.begin() + static_cast<std::ptrdiff_t>(off));
    }
    p->close();
}

void StallProxy::beat_loop() {
    const std::vector<uint8_t> beat = encode_heartbeat();
    while (!quit_) {
        std::this_thread::sleep_for(beat_);
        if (!stalled_) continue;
        std::vector<std::shared_ptr<Pair>> pairs;
        {
            std::lock_guard<std::mutex> lk(mu_);
            pairs = pairs_;
        }
        for (auto& p : pairs) {
            if (p->closed) continue;
            std::lock_guard<std::mutex> lk(p->send_mu);
            send_all(p->library_fd, beat.data(), beat.size());
        }
    }
}

}  // namespace oxa_test
