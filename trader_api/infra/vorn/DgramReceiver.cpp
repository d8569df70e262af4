/*
 * Owns the receive socket and the receiver thread. Start opens the socket, puts the groups manager
 * into its start-up phase, and waits up to five seconds for the thread to report that it is
 * running. Loop alternates an optional poll wait with Drain, which reads until the socket is empty
 * and routes each datagram by the action OnDatagram returns. App-pool buffers pass to the groups
 * manager or to delivery, or are kept for the next read; control packets are copied into
 * control-pool buffers and pushed onto the handler's queue.
 */
#include "infra/vorn/DgramReceiver.h"

#include <poll.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <thread>

#include "infra/vorn/AppMsgDeliver.h"
#include "infra/vorn/ControlQueue.h"
#include "infra/vorn/GroupsManager.h"
#include "infra/vorn/VornPool.h"
#include "infra/vorn/VornSystem.h"
#include "infra/vorn/VornWire.h"

namespace OXA {
namespace VORN {

namespace {

// Receive buffer sizes given to Open: 64 MiB when svr_type is '0', 15 MiB otherwise.
constexpr int kServerReceiveBuffer = 67108864;
constexpr int kClientReceiveBuffer = 15728640;
constexpr auto kStartWait = std::chrono::seconds(5);

}  // namespace

DgramReceiver::~DgramReceiver() { Stop(); }

bool DgramReceiver::Start(int core) {
    const VornIdentity& id = m_sys.Identity();
    const int buffer = id.svr_type == '0' ? kServerReceiveBuffer : kClientReceiveBuffer;
    CGroupSession* own = m_groups.OwnGroup();
    const HqtrsGroupInfo* og = nullptr;
    for (const HqtrsGroupInfo& g : m_sys.Hqtrs().Groups())
        if (g.group_id == id.group_id) og = &g;
    // Multicast is used only when the own session exists, is configured for it, and its group
    // appears in the Hqtrs list; otherwise the member's own ip and port are used.
    if (own && own->MulticastConfig() && og) {
        m_sys.Note("Create Multicast-Recv Socket: ip-port(%s-%d)", og->group_ip, static_cast<int>(og->data_port));
        if (!m_socket.Open(id.ip, og->data_port, og->group_ip, false, buffer, m_sys.EtherName())) {
            m_sys.Note("Create Multicast Socket Fail: ip-port(%s-%d)", og->group_ip, static_cast<int>(og->data_port));
            return false;
        }
    } else if (!m_socket.Open(id.ip, id.port, nullptr, false, buffer, m_sys.EtherName())) {
        m_sys.Note("Create Socket Fail: ip-port(%s-%d)", id.ip, static_cast<int>(id.port));
        return false;
    }
    // Entered before the thread starts, so its first pass already polls with start-up timing.
    m_groups.BeginStartupPhase();
    if (!m_thread.Start("vorn_receiver", core, [this](bool pinned) { Loop(pinned); })) {
        m_socket.Close();
        return false;
    }
    const auto deadline = std::chrono::steady_clock::now() + kStartWait;
    // On timeout, Stop joins the thread and closes the socket before returning false.
    while (!m_running.load(std::memory_order_acquire)) {
        if (std::chrono::steady_clock::now() >= deadline) {
            Stop();
            return false;
        }
        std::this_thread::sleep_for(std::chrono::microseconds(100));
    }
    return true;
}

void DgramReceiver::Stop() {
    m_thread.RequestStop();
    m_thread.Join();
    m_socket.Close();
}

void DgramReceiver::DropWaiting() {
    uint8_t scratch[kMaxDatagram];
    // Reads until Recv fails, normally on an empty socket, counting each datagram as both read and
    // dropped.
    for (;;) {
        const ssize_t n = m_socket.Recv(scratch, sizeof scratch);
        if (n < 0) return;
        m_read.fetch_add(1, std::memory_order_relaxed);
        m_noBuffer.fetch_add(1, std::memory_order_relaxed);
    }
}

// buffer lives in the caller across calls: one left unconsumed is reused for the next read instead
// of taking another from the pool.
bool DgramReceiver::Drain(VornBuffer*& buffer) {
    CBufferPool& pool = m_groups.AppPool();
    for (;;) {
        if (!buffer) {
            buffer = pool.Get();
            if (!buffer) {
                int64_t held = 0;
                if (m_poolLog.Allow(MonotonicNs(), &held))
                    m_sys.Note("Receive (%d) Fail: Insufficient Memory, Datagrams Dropped ( %lld Not Logged ).",
                               static_cast<int>(m_socket.Port()), static_cast<long long>(held));
                DropWaiting();
                return false;
            }
        }
        sockaddr_in from{};
        const ssize_t n = m_socket.RecvFrom(buffer->data, kMaxDatagram, from);
        if (n < 0) {
            // EINTR retries; an empty socket ends the drain quietly, and other errors are logged
            // at a limited rate, but every error returns true so Loop carries on.
            if (errno == EINTR) continue;
            if (errno != EAGAIN && errno != EWOULDBLOCK) {
                int64_t held = 0;
                if (m_errorLog.Allow(MonotonicNs(), &held))
                    m_sys.Note("Receive (%d) Fail: error ( %d ) ( %lld Not Logged ).", static_cast<int>(m_socket.Port()),
                               errno, static_cast<long long>(held));
            }
            return true;
        }
        m_read.fetch_add(1, std::memory_order_relaxed);
        // The clamped length and the size RecvFrom returned are both handed to OnDatagram.
        const std::size_t got = static_cast<std::size_t>(n) < kMaxDatagram ? static_cast<std::size_t>(n) : kMaxDatagram;
        switch (m_groups.OnDatagram(buffer, got, static_cast<std::size_t>(n), from)) {
            case CGroupsManager::RecvAction::kKept:
                // The manager now holds the buffer; the next pass takes a fresh one.
                buffer = nullptr;
                break;
            case CGroupsManager::RecvAction::kToHandler: {
                HeardFrom(*buffer);
                VornBuffer* c = m_groups.ControlPool().Get();
                // Only the control bytes are copied, so the app buffer stays for the next read;
                // without a control buffer large enough, the packet is dropped and logged.
                if (c && buffer->length <= c->capacity) {
                    std::memcpy(c->data, buffer->data, buffer->length);
                    c->length = buffer->length;
                    m_queue.Push(c);
                } else {
                    VornBuffer::Release(c);
                    int64_t held = 0;
                    if (m_controlLog.Allow(MonotonicNs(), &held))
                        m_sys.Note("Cache-Pool[%s] Real-time Malloc Fail: %d ( %lld Not Logged )", "control_msg_pool",
                                   128, static_cast<long long>(held));
                }
                break;
            }
            case CGroupsManager::RecvAction::kNotice:
                HeardFrom(*buffer);
                // Delivery keeps the buffer only when OnNotice returns true; otherwise it is
                // reused.
                if (m_deliver && m_deliver->OnNotice(buffer)) buffer = nullptr;
                break;
            case CGroupsManager::RecvAction::kReuse:
                break;
        }
    }
}

void DgramReceiver::HeardFrom(const VornBuffer& buffer) {
    // in arrival order: delivery tells what had arrived before the pair's partner first spoke
    VornHeader h;
    // Only packets from the own group are passed to delivery.
    if (m_deliver && ReadHostHeader(buffer.data, buffer.length, h) && h.src_group_id == m_sys.Identity().group_id)
        m_deliver->HeardFrom(h.src_group_id, h.src_member_id, h.type == kPktHeartbeat);
}

void DgramReceiver::Loop(bool pinned) {
    const char* name = "vorn_receiver";
    if (pinned)
        m_sys.Note("Receive Thread(%s)  F-M Start, Bind CPU Core Id(%d) ...", name,
                   m_sys.ThreadCore(VornThread::kReceiver));
    else
        m_sys.Note("Receive Thread(%s) Start ...", name);
    m_running.store(true, std::memory_order_release);
    VornBuffer* buffer = nullptr;
    pollfd p{m_socket.Fd(), POLLIN, 0};
    while (!m_thread.StopRequested()) {
        const bool startup = m_groups.InStartupPhase();
        if (!pinned) {
            p.revents = 0;
            if (startup) {
                ::poll(&p, 1, m_timing.startup_poll_ms);
            } else {
                // live_poll_us of 500 becomes 500000 ns.
                const timespec ts{0, static_cast<long>(m_timing.live_poll_us) * 1000};
                ::ppoll(&p, 1, &ts, nullptr);
            }
        }
        // A pinned thread does not pause on a dry pool; it keeps polling and dropping.
        if (!Drain(buffer) && !pinned) {
            // the pool is dry: give the deliver thread a moment to return buffers
            std::this_thread::sleep_for(std::chrono::microseconds(200));
        }
        // The phase ends only on a pass that began in it, after the groups manager reports its
        // sync done.
        if (startup && m_groups.StartupSyncDone()) m_groups.LeaveStartupPhase();
    }
    // A buffer still held when the loop ends goes back to its pool.
    VornBuffer::Release(buffer);
    m_running.store(false, std::memory_order_release);
    m_sys.Note("Receive Thread ( %s ) Stop ...", name);
}

}  // namespace VORN
}  // namespace OXA
