// Tells whether the calling thread is delivering messages for the library: a connection's io
// thread while it hands on an answer, a push or a status event (and the bus deliver thread
// once it marks itself the same way). Answers to the library's own requests arrive on such a
// thread, so an operation that would wait for one must not wait there: it would wait for
// itself.
#pragma once

namespace OXA {
namespace API {

// How deep the current thread is in delivering: read and written by that thread only. Inline:
// every message a connection reads passes a scope.
inline thread_local int t_callbackDepth = 0;

// Marks the current thread for its lifetime; nests.
class CallbackThreadScope {
public:
    CallbackThreadScope() noexcept { ++t_callbackDepth; }
    ~CallbackThreadScope() { --t_callbackDepth; }
    CallbackThreadScope(const CallbackThreadScope&) = delete;
    CallbackThreadScope& operator=(const CallbackThreadScope&) = delete;
};

inline bool OnCallbackThread() noexcept { return t_callbackDepth > 0; }

}  // namespace API
}  // namespace OXA
