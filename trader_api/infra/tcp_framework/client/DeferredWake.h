// A scope that moves the event loop's wake-up of a socket write to its end.
#pragma once

#include <memory>

namespace tcp_framework {
namespace client {

class TcpSocket;

// For its scope on one thread: a write that would wake the event loop leaves the wake-up (a
// system call) to the scope's end, so a writer that holds a lock of its own, as an order holds
// its back-end's order flag, does not make it under that lock while other threads wait for it.
// The frame is queued in order as before; only the event loop's call to write it comes after
// the scope. One socket per scope; a second one is woken at once. Scopes nest.
class DeferredWake {
public:
    DeferredWake() noexcept;
    ~DeferredWake();
    DeferredWake(const DeferredWake&) = delete;
    DeferredWake& operator=(const DeferredWake&) = delete;

private:
    friend class TcpSocket;
    std::shared_ptr<TcpSocket> m_owed;
    DeferredWake* m_outer;
};

}  // namespace client
}  // namespace tcp_framework
