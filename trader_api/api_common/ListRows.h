// A driver's constant lists (push handlers, replayed pushes) handed out as their first row and
// their length, so a list's length is never written by hand.
#pragma once

#include <cstddef>

namespace OXA {
namespace API {

template <typename Row, std::size_t N>
const Row* ListRows(const Row (&rows)[N], std::size_t* count) noexcept {
    if (count) *count = N;
    return rows;
}

}  // namespace API
}  // namespace OXA
