// A back-end that records every call it receives and answers with a programmed result.
#pragma once

#include <cstdint>
#include <cstring>
#include <memory>
#include <mutex>
#include <string>
#include <type_traits>
#include <vector>

#include "api_common/CInnerApiInterface/CInnerApiInterface.h"

namespace oxa_test {

// One argument as a comparable number: integers sign-extended, pointers by address, doubles
// by their bits.
template <typename T>
uint64_t StubArg(const T& value) {
    // Pointers and nullptr record their address, so a test can check that the exact object it
    // passed reached the stub; nullptr records as 0.
    if constexpr (std::is_pointer_v<T> || std::is_null_pointer_v<T>) {
        return static_cast<uint64_t>(reinterpret_cast<uintptr_t>(value));
    } else if constexpr (std::is_floating_point_v<T>) {
        // A float is widened to double first, so 1.5f and 1.5 record the same 64 bits. memcpy
        // copies the bits without a pointer cast.
        double d = value;
        uint64_t bits;
        std::memcpy(&bits, &d, sizeof bits);
        return bits;
    } else if constexpr (std::is_integral_v<T>) {
        // Signed values go through int64_t, so -1 of any width records as all ones. Unsigned
        // values are zero-extended, so int8_t -1 and uint8_t 255 differ.
        return std::is_signed_v<T> ? static_cast<uint64_t>(static_cast<int64_t>(value))
                                   : static_cast<uint64_t>(value);
    } else {
        // Any other argument type must have a get() that returns a pointer. Its address is
        // recorded, so two shared_ptrs to one object compare equal.
        return static_cast<uint64_t>(reinterpret_cast<uintptr_t>(value.get()));  // shared_ptr
    }
}

template <typename... A>
std::vector<uint64_t> StubArgs(const A&... args) {
    return {StubArg(args)...};
}

// One recorded call: the operation's name as passed to Record, and its arguments converted by
// StubArg, in order.
struct StubCall {
    std::string op;
    std::vector<uint64_t> args;
};

class StubInnerApi : public OXA::API::CInnerApiInterface {
public:
    using TraderSpi = OXA::API::TraderSpi;
    using tagSessionInfo = OXA::API::tagSessionInfo;

    // What every operation returns from now on (cut to int for the int operations).
    void SetResult(uint64_t result);
    void SetAccountText(std::string text);
    void SetSessionInfo(OXA::API::tagSessionInfo* info);

    std::vector<StubCall> Calls() const;
    StubCall LastCall() const;  // empty op when nothing was called
    std::size_t CallCount() const;
    void ClearCalls();

    void OnRecv(int request_id, uint32_t msg_id, const char* body, int length, int playback,
                uint8_t byte_order, int16_t src_group, int16_t src_member, uint32_t node_id) override;
    void Release() override;
    void RegisterSpi(TraderSpi* spi) override;
    void SubscribePublicTopic(int resume_type) override;
    const char* GetAccountByOXAID(uint64_t order_oxa_id) override;
    uint64_t Login(std::shared_ptr<tcp_framework::client::TcpClient> client, uint64_t fund_account) override;
    int StartSyncPush() override;
    int Logout(uint64_t session_id) override;
// Each operation listed by OXA_TRADER_OPERATIONS becomes an override that records its name and
// arguments and returns Result() cast to its return type. The answer and offered parameters are
// ignored here.
#define OXA_OP_STUB(R, Name, Params, Args, answer, offered) \
    R Name Params override {                                \
        Record(#Name, OXA_OP_ARGS Args);                    \
        return static_cast<R>(Result());                    \
    }
    OXA_TRADER_OPERATIONS(OXA_OP_STUB)
#undef OXA_OP_STUB
    tagSessionInfo* GetSessionInfo(uint64_t session_id) override;

private:
    // The lock makes calls from several threads append one at a time, each whole.
    template <typename... A>
    void Record(const char* op, const A&... args) {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_calls.push_back(StubCall{op, StubArgs(args...)});
    }
    uint64_t Result() const;

    // Declared mutable so the const readers can lock it.
    mutable std::mutex m_mutex;
    std::vector<StubCall> m_calls;
    uint64_t m_result = 0;
    std::string m_account;
    OXA::API::tagSessionInfo* m_sessionInfo = nullptr;
};

}  // namespace oxa_test
