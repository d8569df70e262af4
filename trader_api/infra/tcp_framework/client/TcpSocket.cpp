#include "infra/tcp_framework/client/TcpSocket.h"

#include <sys/socket.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>

#include <asio/ip/address.hpp>
#include <asio/post.hpp>
#include <asio/read.hpp>
#include <fmt/format.h>

#include "infra/tcp_framework/client/ErrorCategory.h"

namespace tcp_framework {
namespace client {

// the system's send takes at most IOV_MAX buffers; a gathered batch fits one call
static_assert(TcpSocket::MAX_GATHER <= 1024, "a gathered batch fits one send call");

TcpSocket::TcpSocket(asio::io_context& io, std::shared_ptr<spdlog::logger> logger, uint32_t ring_init_size,
                     uint32_t ring_growth_factor, uint32_t ring_max_size)
    : ISocket(io, std::move(logger)), m_ring(ring_init_size, ring_growth_factor, ring_max_size) {}

TcpSocket::~TcpSocket() = default;

void TcpSocket::connect(const std::string& host, uint16_t port, std::error_code& ec, const AbandonCheck& abandoned,
                        const FirstBytes& first) {
    ec.clear();
    // Numeric addresses only: a name lookup could block the caller for seconds.
    asio::error_code aec;
    const asio::ip::address address = asio::ip::make_address(host, aec);
    if (aec) {
        ec = std::make_error_code(std::errc::invalid_argument);
        return;
    }
    auto endpoint = std::make_shared<asio::ip::tcp::endpoint>(address, port);
    auto sock = std::make_shared<Socket>(m_io);

    // The new socket is private to this thread until it is published below, so the connect
    // holds no lock the event loop or the writers need.
    m_hold_asked = false;
    // Still private: the ring's leftovers and every writer come after the first bytes.
    aec = open_and_connect(*sock, *endpoint, abandoned, first, [](Socket& s) {
        asio::error_code ignored;
        if (s.is_open()) s.set_option(asio::ip::tcp::no_delay(true), ignored);
    });
    if (aec == std::errc::operation_canceled) {
        // given up: the previous connection is left as it was
        ec = aec;
        return;
    }

    std::unique_lock<std::shared_mutex> lock(m_mutex);
    if (m_socket && m_socket->is_open()) {
        std::error_code ignored;
        close_locked(m_socket, ignored);
    }
    m_endpoint = std::move(endpoint);
    m_socket = std::move(sock);
    if (!aec) {
        ++m_connection;
        // frames left by the previous connection wait on this one from now
        m_progress_ns.store(steady_now_ns(), std::memory_order_release);
    }
    // A hold belongs to the connection it was asked for: published with it, before any writer
    // can see it open.
    const bool held = !aec && m_hold_asked;
    if (held) m_hold_first = m_pushed.load(std::memory_order_acquire);
    m_held.store(held, std::memory_order_release);
    m_open.store(!aec && m_socket->is_open(), std::memory_order_release);
    ec = aec;
}

uint64_t TcpSocket::hold_writes() {
    m_hold_asked = true;
    std::unique_lock<std::shared_mutex> lock(m_mutex);
    return ++m_holds;
}

void TcpSocket::release_writes(uint64_t hold, bool drop_earlier) {
    auto self = shared_from_this();
    // On the event loop, the ring's only reader.
    asio::post(m_io, [self, hold, drop_earlier] {
        uint64_t first;
        {
            std::shared_lock<std::shared_mutex> lock(self->m_mutex);
            if (hold != self->m_holds || !self->m_held.load(std::memory_order_acquire)) return;
            first = self->m_hold_first;
        }
        uint64_t dropped = 0;
        if (drop_earlier) {
            while (self->m_popped < first && !self->m_ring.empty()) {
                self->m_ring.pop();
                ++self->m_popped;
                ++dropped;
            }
            self->m_front_record = UINT64_MAX;
            self->m_front_written = 0;
        }
        if (dropped != 0 && self->m_logger)
            self->m_logger->warn("{} requests queued before this connection came up were dropped, not sent", dropped);
        // what waited through the hold waits on the connection from its release
        self->m_progress_ns.store(steady_now_ns(), std::memory_order_release);
        self->m_held.store(false, std::memory_order_release);
        self->schedule_write();
    });
}

ssize_t TcpSocket::send_now(int fd, const struct iovec* iov, int iovcnt) {
    ssize_t n;
    do {
        if (m_hook) {
            n = m_hook(fd, iov, iovcnt);
        } else {
            msghdr msg{};
            msg.msg_iov = const_cast<struct iovec*>(iov);
            msg.msg_iovlen = static_cast<size_t>(iovcnt);
            n = ::sendmsg(fd, &msg, MSG_DONTWAIT | MSG_NOSIGNAL);
        }
    } while (n < 0 && errno == EINTR);
    return n;
}

void TcpSocket::write(const void* data, uint32_t length, std::error_code& ec) {
    // A frame handed to a closed socket would be lost while its sender thinks it went out.
    if (!m_open.load(std::memory_order_acquire)) {
        ec = std::make_error_code(std::errc::bad_file_descriptor);
        return;
    }
    if (length == 0) return;
    const int64_t start = steady_now_ns();
    m_burst = start - m_last_write_ns.load(std::memory_order_relaxed) < BURST_GAP_NS ? m_burst + 1 : 0;
    // Nothing queued means nothing in flight either: a record leaves the ring only once the
    // kernel has taken all of it. The writers are serialised, so nothing is queued meanwhile.
    const bool idle = m_ring.empty();
    const bool direct = m_direct.load(std::memory_order_relaxed) && m_burst < BURST_DIRECT_FRAMES && idle &&
                        !m_held.load(std::memory_order_acquire);
    if (!direct) {
        // the first frame to wait: the event loop sees this time with the record
        if (idle) m_progress_ns.store(start, std::memory_order_release);
        // the clock is read again only after a wake-up, the one part that can take long
        const bool woke = queue(data, length, ec) && schedule_write();
        m_last_write_ns.store(woke ? steady_now_ns() : start, std::memory_order_relaxed);
        return;
    }

    std::shared_ptr<Socket> sock;
    uint64_t connection = 0;
    ssize_t n;
    int error = 0;
    {
        std::shared_lock<std::shared_mutex> lock(m_mutex);
        if (!m_socket || !m_socket->is_open()) {
            ec = std::make_error_code(std::errc::bad_file_descriptor);
            return;
        }
        sock = m_socket;
        connection = m_connection;
        struct iovec v {
            const_cast<void*>(data), length
        };
        n = send_now(sock->native_handle(), &v, 1);
        if (n < 0) error = errno;
    }
    if (n == static_cast<ssize_t>(length)) {
        m_last_write_ns.store(steady_now_ns(), std::memory_order_relaxed);
        return;
    }
    // The rest goes through the event loop; every later frame queues behind it.
    const bool failed = n < 0 && error != EAGAIN && error != EWOULDBLOCK;
    m_progress_ns.store(steady_now_ns(), std::memory_order_release);
    m_handoff_connection.store(connection, std::memory_order_relaxed);
    m_handoff_written.store(n > 0 ? static_cast<uint32_t>(n) : 0, std::memory_order_relaxed);
    m_handoff_record.store(m_pushed.load(std::memory_order_relaxed), std::memory_order_release);
    if (!queue(data, length, ec)) {
        m_handoff_record.store(UINT64_MAX, std::memory_order_relaxed);
        m_last_write_ns.store(steady_now_ns(), std::memory_order_relaxed);
        return;
    }
    if (failed) {
        // as a failed write of the event loop: the frame waits for the next connection
        log_write_error(error);
        std::unique_lock<std::shared_mutex> lock(m_mutex);
        std::error_code ignored;
        close_locked(sock, ignored);
    } else {
        schedule_write();
    }
    m_last_write_ns.store(steady_now_ns(), std::memory_order_relaxed);
}

bool TcpSocket::try_write(const void* data, uint32_t length, std::error_code& ec) {
    write(data, length, ec);
    return !ec;
}

bool TcpSocket::queue(const void* data, uint32_t length, std::error_code& ec) {
    if (!m_ring.push(data, length)) {
        if (m_logger) m_logger->error("async sending queue expand limit.");
        ec = make_error_code(TCP_CLIENT_SEND_BUFFER_FULL);
        auto self = shared_from_this();
        asio::post(m_io, [self] {
            std::unique_lock<std::shared_mutex> lock(self->m_mutex);
            std::error_code ignored;
            if (self->m_socket) self->close_locked(self->m_socket, ignored);
        });
        return false;
    }
    m_pushed.store(m_pushed.load(std::memory_order_relaxed) + 1, std::memory_order_release);
    return true;
}

namespace {
thread_local DeferredWake* t_deferral = nullptr;
}  // namespace

DeferredWake::DeferredWake() noexcept : m_outer(t_deferral) { t_deferral = this; }

DeferredWake::~DeferredWake() {
    t_deferral = m_outer;
    if (!m_owed) return;
    TcpSocket::post_write(m_owed);
    // the wake-up belongs to the write that owed it: the writer's next frame is still a burst
    m_owed->m_last_write_ns.store(steady_now_ns(), std::memory_order_relaxed);
}

bool TcpSocket::schedule_write() {
    // One posted do_write at a time is enough: it drains everything queued before it runs. A
    // write already asked for is seen by a load, which leaves the flag's line shared: in a
    // burst of many writers only the one after each do_write takes it. Leaving on that look
    // needs the fence, which orders the push before it, as do_write's store orders the flag
    // before its look at the ring: either the look after the fence sees the flag cleared, or
    // do_write's look sees the record. A flag seen clear is taken with the exchange, itself a
    // full barrier, so a lone writer pays no fence.
    if (m_write_scheduled.load(std::memory_order_relaxed)) {
        std::atomic_thread_fence(std::memory_order_seq_cst);
        if (m_write_scheduled.load(std::memory_order_relaxed)) return false;
    }
    if (m_write_scheduled.exchange(true, std::memory_order_acq_rel)) return false;
    if (DeferredWake* scope = t_deferral; scope != nullptr && !scope->m_owed) {
        scope->m_owed = shared_from_this();
        return false;
    }
    post_write(shared_from_this());
    return true;
}

void TcpSocket::post_write(const std::shared_ptr<TcpSocket>& self) {
    TcpSocket& socket = *self;
    try {
        asio::post(socket.m_io, [self] { self->do_write(); });
    } catch (...) {
        socket.m_write_scheduled.store(false, std::memory_order_release);
        if (socket.m_logger)
            socket.m_logger->error("the event loop could not be asked to write; the next write asks again");
    }
}

void TcpSocket::do_write() {
    // Cleared before the ring is looked at, so a push after this point posts again.
    m_write_scheduled.store(false, std::memory_order_seq_cst);
    if (m_writing) return;  // the write or wait in flight goes on with everything queued
    if (m_held.load(std::memory_order_acquire)) return;  // its release schedules the writes
    m_writing = true;
    write_loop();
}

bool TcpSocket::current(std::shared_ptr<Socket>& sock, uint64_t& connection) {
    std::shared_lock<std::shared_mutex> lock(m_mutex);
    if (!m_socket || !m_socket->is_open()) return false;
    sock = m_socket;
    connection = m_connection;
    return true;
}

// Writes one batch of queued records and goes on from the event loop until the ring is empty,
// the kernel takes no more (then waits for room) or the connection fails. Event-loop thread;
// m_writing is set.
void TcpSocket::write_loop() {
    if (m_held.load(std::memory_order_acquire)) {
        m_writing = false;
        return;
    }
    std::shared_ptr<Socket> sock;
    uint64_t connection = 0;
    if (!current(sock, connection)) {
        m_writing = false;
        return;
    }
    int error = 0;
    switch (send_batch(sock, connection, error)) {
        case Batch::EMPTY:
        case Batch::GONE:
            m_writing = false;
            return;
        case Batch::NO_ROOM:
            wait_writable(sock);
            return;
        case Batch::FAILED:
            fail_write(sock, error);
            return;
        case Batch::SENT:
            break;
    }
    // The next batch after whatever else waits on the event loop: writers that keep the ring
    // full must not keep the reads and the heartbeat timer from running.
    auto self = shared_from_this();
    asio::post(m_io, [self] { self->write_loop(); });
}

TcpSocket::Batch TcpSocket::send_batch(const std::shared_ptr<Socket>& sock, uint64_t connection, int& error) {
    const bool gather = m_gather.load(std::memory_order_relaxed);
    uint32_t span_count = 0;
    // one record per write when not gathering: its data may wrap, so it can take two spans
    const uint32_t records = m_ring.peek(m_spans.data(), gather ? MAX_GATHER : 2, gather ? MAX_GATHER_BYTES : 0,
                                         &span_count, m_lengths.data());
    if (records == 0 || span_count == 0) return Batch::EMPTY;
    if (m_front_record != m_popped) {
        // a new front record: a writer may have begun it on its connection
        m_front_record = m_popped;
        m_front_connection = connection;
        m_front_written = 0;
        if (m_handoff_record.load(std::memory_order_acquire) == m_popped) {
            m_front_connection = m_handoff_connection.load(std::memory_order_relaxed);
            m_front_written = m_handoff_written.load(std::memory_order_relaxed);
        }
    }
    if (m_front_connection != connection) {
        // never resumed mid-way on another connection: it goes out whole
        m_front_connection = connection;
        m_front_written = 0;
    }
    const uint32_t already = m_front_written;
    uint32_t skip = already;
    int iov_count = 0;
    for (uint32_t i = 0; i < span_count; ++i) {
        const uint8_t* p = static_cast<const uint8_t*>(m_spans[i].data);
        uint32_t size = m_spans[i].size;
        if (skip > 0) {
            const uint32_t take = std::min(skip, size);
            p += take;
            size -= take;
            skip -= take;
        }
        if (size > 0) m_iov[iov_count++] = iovec{const_cast<uint8_t*>(p), size};
    }
    ssize_t n;
    {
        std::shared_lock<std::shared_mutex> lock(m_mutex);
        if (sock != m_socket || !sock->is_open()) return Batch::GONE;
        n = send_now(sock->native_handle(), m_iov.data(), iov_count);
        if (n < 0) error = errno;
    }
    if (n < 0) return error == EAGAIN || error == EWOULDBLOCK ? Batch::NO_ROOM : Batch::FAILED;
    if (n > 0) m_progress_ns.store(steady_now_ns(), std::memory_order_release);
    // Records the kernel took whole leave the ring now, so a failure later never sends them
    // again; the one cut in the middle remembers how far it got on this connection.
    uint64_t left = static_cast<uint64_t>(n);
    for (uint32_t i = 0; i < records && left > 0; ++i) {
        const uint32_t done = i == 0 ? already : 0;
        const uint32_t rest = m_lengths[i] - done;
        if (left >= rest) {
            left -= rest;
            m_ring.pop();
            ++m_popped;
            m_front_record = UINT64_MAX;
            m_front_written = 0;
        } else {
            m_front_record = m_popped;
            m_front_connection = connection;
            m_front_written = done + static_cast<uint32_t>(left);
            left = 0;
        }
    }
    return Batch::SENT;
}

int64_t TcpSocket::write_stall_ns(int64_t probe_after_ns) {
    // a held connection writes nothing by design until its release
    if (m_ring.empty() || m_held.load(std::memory_order_acquire)) return 0;
    // read after the ring: a record a writer has just queued into an empty ring is seen with
    // the time it began to wait
    const int64_t stalled = std::max<int64_t>(0, steady_now_ns() - m_progress_ns.load(std::memory_order_acquire));
    if (stalled <= probe_after_ns) return stalled;
    std::shared_ptr<Socket> sock;
    uint64_t connection = 0;
    if (!current(sock, connection)) return 0;  // closed: the loss is reported as such
    // As much as the kernel takes now, a batch at a time: one batch taken, with room left for
    // more, would let a few kilobytes of room pass for a reading peer for a long time.
    int error = 0;
    bool taken = false;
    for (uint32_t batch = 0; batch < MAX_PROBE_BATCHES; ++batch) {
        const Batch b = send_batch(sock, connection, error);
        if (b == Batch::SENT) {
            taken = true;
            continue;
        }
        // a failed connection is reported by the read that fails with it
        if (b != Batch::NO_ROOM) return 0;
        break;
    }
    if (!taken) return stalled;
    // a wait for room in flight goes on with the rest; otherwise the rest is scheduled
    if (!m_writing) schedule_write();
    return 0;
}

void TcpSocket::wait_writable(const std::shared_ptr<Socket>& sock) {
    auto self = shared_from_this();
    std::shared_lock<std::shared_mutex> lock(m_mutex);
    if (sock != m_socket || !sock->is_open()) {
        m_writing = false;
        return;
    }
    // A closed socket ends the wait at once; the loop then serves whatever socket is current.
    sock->async_wait(Socket::wait_write, [self, sock](const asio::error_code&) { self->write_loop(); });
}

void TcpSocket::fail_write(const std::shared_ptr<Socket>& sock, int error) {
    log_write_error(error);
    // The records still queued go out first on the next connection, the cut one whole. Only
    // the socket the write was made on is closed, never a newer one.
    m_front_record = UINT64_MAX;
    m_front_written = 0;
    std::unique_lock<std::shared_mutex> lock(m_mutex);
    std::error_code ignored;
    close_locked(sock, ignored);
    m_writing = false;
}

void TcpSocket::log_write_error(int error) {
    // the system's own text: asio's category object may already be gone at process exit
    if (m_logger) m_logger->warn("async write error. code={}, msg={}", error, std::strerror(error));
}

void TcpSocket::async_read(void* buffer, uint32_t length, ReadHandler handler) {
    std::shared_lock<std::shared_mutex> lock(m_mutex);
    if (m_socket) async_read_holding(m_socket, buffer, length, std::move(handler));
}

void TcpSocket::async_read_some(void* buffer, uint32_t length, ReadHandler handler) {
    std::shared_lock<std::shared_mutex> lock(m_mutex);
    if (!m_socket) return;
    auto sock = m_socket;
    sock->async_read_some(asio::buffer(buffer, length),
                          [sock, handler = std::move(handler)](const asio::error_code& ec, std::size_t n) {
                              handler(ec, n);
                          });
}

bool TcpSocket::is_open() {
    std::shared_lock<std::shared_mutex> lock(m_mutex);
    return m_socket && m_socket->is_open();
}

void TcpSocket::close(std::error_code& ec) {
    ec.clear();
    std::unique_lock<std::shared_mutex> lock(m_mutex);
    if (!m_socket) return;
    close_locked(m_socket, ec);
}

void TcpSocket::close_locked(const std::shared_ptr<Socket>& sock, std::error_code& ec) {
    if (sock == m_socket) m_open.store(false, std::memory_order_release);
    if (sock->is_open()) ec = shut_and_close(*sock);
}

std::string TcpSocket::endpoint_text(bool local) {
    std::shared_lock<std::shared_mutex> lock(m_mutex);
    return endpoint_text_of(m_socket, local, [](const asio::ip::tcp::endpoint& ep) {
        return fmt::format("tcp://{}:{}", ep.address().to_string(), ep.port());
    });
}

}  // namespace client
}  // namespace tcp_framework
