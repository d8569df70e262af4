// The inbound handler table of a back-end's driver: one entry per message id below 0xFFFFF,
// indexed directly, each either empty or a plain function that gets the driver first and the
// nine receive arguments after it.
//
// Every entry carries the shortest message its handler reads, so the dispatch drops a shorter
// one (and a negative length, or bytes claimed behind a null pointer) before any handler sees
// it. The table is constant-initialised, so it sits in zero pages from load to exit and is
// never destroyed under a receive thread still running at exit. It keeps the ids it bound, so
// emptying it writes those entries only: a driver's first registration touches a few pages of
// the table, not all of them.
#pragma once

#include <spdlog/spdlog.h>

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <mutex>
#include <type_traits>

#include "infra/utility/LogGate.h"

namespace OXA {
namespace API {

// The line of a handler that ended with an exception (the application's callback threw); the
// receive thread goes on.
[[gnu::cold, gnu::noinline]] inline void LogHandlerThrew(const char* source, int32_t msg_id) noexcept {
    spdlog::error("[{}:{}] MsgID[0x{:02x}] handler ended with an exception", source, "onRecv", msg_id);
}

template <typename Driver>
class HandlerTable {
public:
    // seq: the push sequence number (the frame's request id in TCP mode); node_id: the node the
    // message came from. len is at least the bound minimum and data is never null when len > 0.
    using Handler = void (*)(Driver& driver, int seq, int32_t msg_id, const char* data, int len, int playback,
                             bool byte_order, int16_t src_group, int16_t src_member, uint32_t node_id);

    // One entry to bind: the handler, and the shortest message it reads (0 for none).
    struct Binding {
        uint32_t msg_id;
        Handler handler;
        uint32_t min_len;
    };

    static constexpr uint32_t kCount = 0xFFFFF;
    // Ids kept for emptying; beyond that many the table is emptied by a walk over every entry.
    static constexpr std::size_t kKept = 1024;

    constexpr HandlerTable() noexcept : m_handlers{}, m_minLen{}, m_bound{} {}
    HandlerTable(const HandlerTable&) = delete;
    HandlerTable& operator=(const HandlerTable&) = delete;

    // Binds one entry (a null handler empties it). False for an id beyond the table.
    bool Bind(uint32_t msg_id, Handler handler, uint32_t min_len) noexcept {
        if (msg_id >= kCount) return false;
        const std::lock_guard<std::mutex> lock(m_bindMutex);
        BindLocked(msg_id, handler, min_len);
        return true;
    }

    // Binds every entry of a list; an id beyond the table is logged and left out.
    void BindAll(const Binding* bindings, std::size_t count) noexcept {
        if (bindings == nullptr) return;
        const std::lock_guard<std::mutex> lock(m_bindMutex);
        for (std::size_t i = 0; i < count; ++i) {
            if (bindings[i].msg_id < kCount) {
                BindLocked(bindings[i].msg_id, bindings[i].handler, bindings[i].min_len);
            } else {
                spdlog::error("[{}] MsgID[0x{:02x}] beyond the handler table, not bound", "RegisterHandlers",
                              bindings[i].msg_id);
            }
        }
    }

    // Empties every entry: the ids it bound, or every entry once it bound more than it keeps.
    void Clear() noexcept {
        const std::lock_guard<std::mutex> lock(m_bindMutex);
        if (m_boundCount > kKept) {
            for (uint32_t id = 0; id < kCount; ++id) Empty(id);
        } else {
            for (std::size_t i = 0; i < m_boundCount; ++i) Empty(m_bound[i]);
        }
        m_boundCount = 0;
    }

    // The handler of msg_id; null when none (or beyond the table).
    Handler Get(uint32_t msg_id) const noexcept {
        return msg_id < kCount ? m_handlers[msg_id].load(std::memory_order_acquire) : nullptr;
    }
    uint32_t MinLen(uint32_t msg_id) const noexcept {
        return msg_id < kCount ? m_minLen[msg_id].load(std::memory_order_acquire) : 0;
    }

    // The dispatch, on the receive thread: ids without a handler (or beyond the table) are
    // ignored; a message shorter than its handler's minimum is dropped with a log line; an
    // exception from the application's callback never ends the receive thread.
    void Dispatch(Driver& driver, const char* source, int seq, int32_t msg_id, const char* data, int len,
                  int playback, bool byte_order, int16_t src_group, int16_t src_member,
                  uint32_t node_id) const noexcept {
        if (LogOn(spdlog::level::trace)) LogMessage(source, msg_id, len, src_group, src_member, byte_order);
        const uint32_t id = static_cast<uint32_t>(msg_id);
        if (id >= kCount) return;
        const Handler handler = m_handlers[id].load(std::memory_order_acquire);
        if (handler == nullptr) return;
        const uint32_t need = m_minLen[id].load(std::memory_order_acquire);
        // no bytes behind a null pointer, whatever the length says
        const int64_t have = data == nullptr ? (len > 0 ? 0 : len) : len;
        if (have < 0 || static_cast<uint64_t>(have) < need) {
            LogShort(source, msg_id, len, need);
            return;
        }
        try {
            handler(driver, seq, msg_id, data, static_cast<int>(have), playback, byte_order, src_group, src_member,
                    node_id);
        } catch (...) {
            LogHandlerThrew(source, msg_id);
        }
    }

    // The handler a message can be handed to straight, with the arguments as they came: one
    // that needs no line (the level read for the message takes no trace line), has a bound
    // handler, and is as long as its handler reads, with its bytes behind a pointer. Null for
    // any other message, which goes through Dispatch; kLiveLevel sits below trace, so a message
    // handled outside a LogLevelScope always does.
    Handler Straight(int32_t msg_id, const char* data, int len) const noexcept {
        const uint32_t id = static_cast<uint32_t>(msg_id);
        if (t_messageLogLevel <= static_cast<int>(spdlog::level::trace) || id >= kCount || len < 0 ||
            (data == nullptr && len > 0))
            return nullptr;
        const Handler handler = m_handlers[id].load(std::memory_order_acquire);
        const uint32_t need = m_minLen[id].load(std::memory_order_acquire);
        return static_cast<uint32_t>(len) >= need ? handler : nullptr;
    }

private:
    // The lines of the dispatch, out of its way: the message's own trace line and the two drops.
    [[gnu::cold, gnu::noinline]] static void LogMessage(const char* source, int32_t msg_id, int len, int16_t src_group,
                                                       int16_t src_member, bool byte_order) noexcept {
        spdlog::trace("[{}:{}] MsgID[0x{:02x}] MsgLen[{}] SrcGroup[{}] SrcMember[{}]  ByteOrder[{}]", source, "onRecv",
                      msg_id, len, src_group, src_member, byte_order);
    }
    [[gnu::cold, gnu::noinline]] static void LogShort(const char* source, int32_t msg_id, int len,
                                                     uint32_t need) noexcept {
        spdlog::error("[{}:{}] MsgID[0x{:02x}] MsgLen[{}] shorter than its record [{}], dropped", source, "onRecv",
                      msg_id, len, need);
    }

    void BindLocked(uint32_t msg_id, Handler handler, uint32_t min_len) noexcept {
        // the length first, so a reader that sees the new handler also sees its length
        m_minLen[msg_id].store(handler ? min_len : 0, std::memory_order_release);
        // Swapped, not read and then written: a first read of an untouched page maps the zero
        // page and the write after it faults a second time.
        const Handler before = m_handlers[msg_id].exchange(handler, std::memory_order_acq_rel);
        // an entry that holds a handler was kept when it was bound
        if (handler != nullptr && before == nullptr) {
            if (m_boundCount < kKept) m_bound[m_boundCount] = msg_id;
            if (m_boundCount <= kKept) ++m_boundCount;
        }
    }

    // Writes only an entry in use, so untouched pages stay uncommitted.
    void Empty(uint32_t id) noexcept {
        if (m_handlers[id].load(std::memory_order_relaxed) != nullptr)
            m_handlers[id].store(nullptr, std::memory_order_release);
        if (m_minLen[id].load(std::memory_order_relaxed) != 0) m_minLen[id].store(0, std::memory_order_release);
    }

    std::atomic<Handler> m_handlers[kCount];
    std::atomic<uint32_t> m_minLen[kCount];
    // Bind and Clear run under the mutex; the dispatch reads the entries only.
    std::mutex m_bindMutex;
    uint32_t m_bound[kKept];
    std::size_t m_boundCount = 0;  // kKept + 1: more were bound than kept
};

// The drivers hold their tables in objects that are never destroyed at exit.
static_assert(std::is_trivially_destructible<std::mutex>::value, "the table must stay trivially destructible");

}  // namespace API
}  // namespace OXA
