// The library's version as the gateway and the margin server read it, from the same generated
// header as the text GetApiVersion returns.
#pragma once

#include <cstdint>

#include <oxa_api/OXAApiVersion.h>

namespace OXA {
namespace API {

// Each number in one byte as two decimal digits: 2.23.1.0 is 0x02230100.
constexpr uint32_t VersionByte(int n) { return static_cast<uint32_t>(n / 10 * 16 + n % 10); }

static_assert(OXA_API_VERSION_MAJOR >= 0 && OXA_API_VERSION_MAJOR < 100 && OXA_API_VERSION_MINOR >= 0 &&
                  OXA_API_VERSION_MINOR < 100 && OXA_API_VERSION_PATCH >= 0 && OXA_API_VERSION_PATCH < 100 &&
                  OXA_API_VERSION_TWEAK >= 0 && OXA_API_VERSION_TWEAK < 100,
              "the version word holds two decimal digits per number");

constexpr uint32_t kApiVersionWord =
    VersionByte(OXA_API_VERSION_MAJOR) << 24 | VersionByte(OXA_API_VERSION_MINOR) << 16 |
    VersionByte(OXA_API_VERSION_PATCH) << 8 | VersionByte(OXA_API_VERSION_TWEAK);

}  // namespace API
}  // namespace OXA
