#include "infra/tcp_framework/client/ErrorCategory.h"

namespace tcp_framework {
namespace client {

const char* ErrorCategory::name() const noexcept { return "error category name."; }

std::string ErrorCategory::message(int code) const {
    switch (code) {
        case TCP_CLIENT_SEND_BUFFER_FULL: return "send buffer full.";
        case TCP_CLIENT_INVALID_PACKAGE: return "invalid package.";
        case TCP_CLIENT_HEARTBEAT_TIMEOUT: return "heartbeat timeout.";
        case TCP_CLIENT_WRITE_STALLED: return "write stalled.";
        default: return "";
    }
}

const ErrorCategory& error_category() noexcept {
    // Never destroyed: io threads may still report codes while static destructors run.
    static const ErrorCategory* const category = new ErrorCategory();
    return *category;
}

}  // namespace client
}  // namespace tcp_framework
