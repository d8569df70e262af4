// Handlers of the spot pushes: order reports, cancel rejections, trades, fund-transfer
// results and holding changes, live or replayed by the synchronisation.
#pragma once

#include <cstddef>
#include <cstdint>

#include "core/spot_api/SpotTradeDriver.h"

namespace OXA {
namespace API {
namespace SPOT {

// The push handlers with the length each reads.
const HandlerBinding* PushHandlers(std::size_t* count) noexcept;

}  // namespace SPOT
}  // namespace API
}  // namespace OXA
