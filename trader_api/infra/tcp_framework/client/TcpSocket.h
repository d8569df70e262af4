// TCP stream socket that never blocks its writers.
//
// A writer that finds nothing queued and no write of the event loop in flight sends its frame
// itself with one non-blocking send. Whatever the kernel does not take at once (all of a frame
// on EAGAIN, the rest of it after a short send) goes into a growable ring with the count of its
// bytes already written on this connection, and the event-loop thread writes it, gathering many
// queued frames per send; every later frame queues behind it, so the bytes on the wire keep the
// writers' order. A record is popped only once the kernel has taken all of it: after a failed
// send only the records that were not wholly accepted stay queued, and the one cut in the
// middle goes out again whole, first, on the next connection (a fragment at the start of a
// connection would read as a bad header). A writer that sends again right after its own last
// write (a burst) queues instead of sending, so a burst keeps the gathered writes.
//
// A peer that stops reading is found out by the owner through write_stall_ns: how long frames
// have waited with not a byte of them taken by the kernel.
// A connection brought up held (hold_writes) writes nothing but its first bytes until its hold
// is released: its writers queue behind what the connection before it left, which the release
// may drop.
#pragma once

#include <sys/uio.h>

#include <array>
#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <shared_mutex>
#include <string>

#include <asio/ip/tcp.hpp>

#include "infra/tcp_framework/client/DeferredWake.h"
#include "infra/tcp_framework/client/ISocket.h"
#include "infra/tcp_framework/utility/SpscRingBuffer.h"

namespace tcp_framework {
namespace client {

// Must be owned by a std::shared_ptr (std::make_shared): queued writes and
// completions hold the socket through it. One thread runs the io_context.
class TcpSocket final : public ISocket, public std::enable_shared_from_this<TcpSocket> {
public:
    static constexpr uint32_t RING_INIT_SIZE = 8388608;
    static constexpr uint32_t RING_GROWTH_FACTOR = 4;
    static constexpr uint32_t RING_MAX_SIZE = 1073741824;
    // Queued records one network write may carry.
    static constexpr uint32_t MAX_GATHER = 64;
    static constexpr uint64_t MAX_GATHER_BYTES = 1u << 20;
    // A write that starts within this long after the writer's previous one is part of a burst.
    static constexpr int64_t BURST_GAP_NS = 2000;
    // Frames of one burst sent by the writer itself before the rest queue for the event loop.
    static constexpr uint32_t BURST_DIRECT_FRAMES = 4;
    // Batches one check of a stall may write before it counts the wait as ended.
    static constexpr uint32_t MAX_PROBE_BATCHES = 64;

    // The system's send for tests: the same contract as sendmsg with MSG_DONTWAIT (bytes taken,
    // or -1 with errno). Called with the socket's lock held, on the writer's or the event-loop
    // thread.
    using SendHook = std::function<ssize_t(int fd, const struct iovec* iov, int iovcnt)>;

    TcpSocket(asio::io_context& io, std::shared_ptr<spdlog::logger> logger, uint32_t ring_init_size = RING_INIT_SIZE,
              uint32_t ring_growth_factor = RING_GROWTH_FACTOR, uint32_t ring_max_size = RING_MAX_SIZE);
    ~TcpSocket() override;

    using ISocket::connect;
    // host: a numeric IPv4 or IPv6 address (IPv6 may carry a "%" scope); no name lookup.
    void connect(const std::string& host, uint16_t port, std::error_code& ec, const AbandonCheck& abandoned,
                 const FirstBytes& first) override;
    // Sends or queues one frame; never blocks. Not open: bad_descriptor. Ring cannot grow: 5001
    // "send buffer full." and the connection is closed from the event loop. A send that fails
    // keeps the frame queued for the next connection and closes this one, as a failed write of
    // the event loop does; the writer is not told.
    void write(const void* data, uint32_t length, std::error_code& ec) override;
    bool try_write(const void* data, uint32_t length, std::error_code& ec) override;
    void async_read(void* buffer, uint32_t length, ReadHandler handler) override;
    // Reads what has arrived, at least one byte and at most length, then calls handler on the
    // event-loop thread.
    void async_read_some(void* buffer, uint32_t length, ReadHandler handler);
    uint64_t hold_writes() override;
    void release_writes(uint64_t hold, bool drop_earlier) override;
    bool is_open() override;
    void close(std::error_code& ec) override;
    // A wait past probe_after_ns is tested with one send of the waiting frames: the write loop
    // waits until a third of the send buffer is free, which a slow reader may not free at once;
    // whatever the kernel takes now ends the wait.
    int64_t write_stall_ns(int64_t probe_after_ns) override;

    // On (the default): one network write of the event loop carries up to MAX_GATHER queued
    // records; off: one record per write. The bytes on the wire are the same.
    void set_write_gathering(bool on) { m_gather.store(on, std::memory_order_relaxed); }
    // Off: every frame goes through the ring and the event loop, as before writers sent
    // themselves (for comparisons). On by default.
    void set_direct_send(bool on) { m_direct.store(on, std::memory_order_relaxed); }
    // Before the first connect.
    void set_send_hook(SendHook hook) { m_hook = std::move(hook); }

private:
    using Socket = asio::ip::tcp::socket;

    // What one network write of the event loop came to.
    enum class Batch { EMPTY, SENT, NO_ROOM, FAILED, GONE };

    ssize_t send_now(int fd, const struct iovec* iov, int iovcnt);  // m_mutex held
    bool queue(const void* data, uint32_t length, std::error_code& ec);
    // True when it woke the event loop itself (a system call) rather than finding a write
    // asked for or leaving the wake-up to a DeferredWake scope.
    bool schedule_write();
    // Posts do_write; a post that fails clears m_write_scheduled, so a later write posts again.
    static void post_write(const std::shared_ptr<TcpSocket>& self);
    void do_write();
    void write_loop();
    bool current(std::shared_ptr<Socket>& sock, uint64_t& connection);
    // Event-loop thread: one write of the oldest queued records on sock; pops those the kernel
    // took whole. error: the send's errno when FAILED.
    Batch send_batch(const std::shared_ptr<Socket>& sock, uint64_t connection, int& error);
    void wait_writable(const std::shared_ptr<Socket>& sock);
    void fail_write(const std::shared_ptr<Socket>& sock, int error);
    void close_locked(const std::shared_ptr<Socket>& sock, std::error_code& ec);  // m_mutex held
    std::string endpoint_text(bool local) override;
    void log_write_error(int error);

    // m_endpoint, m_socket and the asio socket object. Shared by every send, by the event loop's
    // operations on the socket (reads included) and by the queries; exclusive only to replace or
    // close the socket. So a read never holds a writer back, while a close waits until no read
    // or send uses the descriptor. Only the event-loop thread starts operations on the object
    // under the shared lock; the others only read its descriptor.
    std::shared_mutex m_mutex;
    std::shared_ptr<asio::ip::tcp::endpoint> m_endpoint;
    std::shared_ptr<Socket> m_socket;
    uint64_t m_connection = 0;  // bumped by every connection that comes up; guarded by m_mutex
    std::atomic<bool> m_open{false};
    // Read by every write (direct) and every batch of the event loop (gather); written only by
    // the setters.
    std::atomic<bool> m_gather{true};
    std::atomic<bool> m_direct{true};
    // Steady-clock ns since which the frames queued now have waited with nothing taken: set by a
    // writer that queues into an empty ring (before the push that publishes the record), by the
    // event loop whenever the kernel takes bytes, and when a connection comes up. On a line of
    // its own: the event loop stamps it with every batch, and the writers' flags above are read
    // with every frame.
    alignas(64) std::atomic<int64_t> m_progress_ns{0};
    utility::SpscRingBuffer m_ring;
    SendHook m_hook;

    // A held connection writes nothing (its first bytes aside) until its hold is released:
    // the number of its hold and the records pushed before it came up.
    std::atomic<bool> m_held{false};
    bool m_hold_asked = false;    // by the connect in progress (its thread only)
    uint64_t m_holds = 0;         // m_mutex
    uint64_t m_hold_first = 0;    // m_mutex

    // Writers' side (serialised by the owner's send lock; read by a connect coming up). Its own
    // line, apart from the event loop's fields below that change with every batch: a writer on
    // another core then finds it where the previous writer left it.
    alignas(64) std::atomic<uint64_t> m_pushed{0};  // records ever pushed
    // when the previous write ended (its wake-up of the event loop included); also stamped by a
    // deferred wake-up, outside the send lock
    std::atomic<int64_t> m_last_write_ns{0};
    uint32_t m_burst = 0;           // writes in a row, each right after the one before
    // What a writer hands over with a frame it began to send itself: the record's number, the
    // connection and the bytes already on it. Written before the push that publishes the record.
    std::atomic<uint64_t> m_handoff_record{UINT64_MAX};
    std::atomic<uint64_t> m_handoff_connection{0};
    std::atomic<uint32_t> m_handoff_written{0};

    // Event-loop thread only.
    alignas(64) bool m_writing = false;  // a write or a wait for room is in flight
    uint64_t m_popped = 0;             // records ever popped
    uint64_t m_front_record = UINT64_MAX;  // the record m_front_written belongs to
    uint64_t m_front_connection = 0;
    uint32_t m_front_written = 0;      // bytes of the front record already on m_front_connection
    std::array<utility::SpscRingBuffer::Span, MAX_GATHER> m_spans{};
    std::array<uint32_t, MAX_GATHER> m_lengths{};
    std::array<struct iovec, MAX_GATHER> m_iov{};

    friend class DeferredWake;
    // Set by the write that asks the event loop for a write, cleared by that write when it
    // runs; its own line, so a writer that finds it set reads it from its cache.
    alignas(64) std::atomic<bool> m_write_scheduled{false};
};

}  // namespace client
}  // namespace tcp_framework
