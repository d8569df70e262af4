// A loopback relay between the library and a gateway (the simulated one) that can play a
// gateway which stops reading while it still sends heartbeats.
//
// Every connection accepted is relayed to a connection of its own to the gateway, frames whole
// in the gateway's direction (so that the relay's own heartbeats never land inside one). While
// stalled, the relay reads nothing from the library, forwards nothing, and sends a heartbeat
// frame every beat interval on each connection; the library's sends pile up in the kernel's
// buffers. Written on plain POSIX sockets with the frame layout of FrameTestServer; it includes
// no library header.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

namespace oxa_test {

class StallProxy {
public:
    // Relays to 127.0.0.1:upstream_port; listens on a free loopback port.
    explicit StallProxy(uint16_t upstream_port, std::chrono::milliseconds beat = std::chrono::milliseconds(50));
    ~StallProxy();
    StallProxy(const StallProxy&) = delete;
    StallProxy& operator=(const StallProxy&) = delete;

    uint16_t port() const { return port_; }
    // Takes effect on every connection, the ones to come included.
    void set_stalled(bool on) { stalled_ = on; }
    // Closes every relayed connection on both sides (the library sees a reset).
    void cut();
    int connections() const { return accepted_.load(); }
    // Bytes of the library read and forwarded to the gateway, on every connection.
    uint64_t forwarded() const { return forwarded_.load(); }

private:
    struct Pair;
    void accept_loop();
    void to_gateway(const std::shared_ptr<Pair>& p);
    void to_library(const std::shared_ptr<Pair>& p);
    void beat_loop();

    const uint16_t upstream_port_;
    const std::chrono::milliseconds beat_;
    int listen_fd_ = -1;
    uint16_t port_ = 0;
    std::atomic<bool> quit_{false};
    std::atomic<bool> stalled_{false};
    std::atomic<int> accepted_{0};
    std::atomic<uint64_t> forwarded_{0};
    std::mutex mu_;
    std::vector<std::shared_ptr<Pair>> pairs_;
    std::vector<std::thread> threads_;  // pumps, under mu_
    std::thread accept_thread_;
    std::thread beat_thread_;
};

}  // namespace oxa_test
