// A setting read and written whole under a lock of its own: an application thread may change it
// while a login or a request reads it, and a reader always gets one whole value, never a mix.
#pragma once

#include <mutex>

namespace OXA {
namespace API {

template <typename T>
class LockedValue {
public:
    explicit LockedValue(const T& value = T{}) : m_value(value) {}

    void Set(const T& value) {
        std::lock_guard<std::mutex> lock(m_mtx);
        m_value = value;
    }
    T Get() const {
        std::lock_guard<std::mutex> lock(m_mtx);
        return m_value;
    }

private:
    mutable std::mutex m_mtx;
    T m_value;
};

}  // namespace API
}  // namespace OXA
