#include "StubInnerApi.h"

namespace oxa_test {

using namespace OXA::API;

void StubInnerApi::SetResult(uint64_t result) {
    std::lock_guard<std::mutex> lock(m_mutex);
    m_result = result;
}

void StubInnerApi::SetAccountText(std::string text) {
    std::lock_guard<std::mutex> lock(m_mutex);
    m_account = std::move(text);
}

void StubInnerApi::SetSessionInfo(tagSessionInfo* info) {
    std::lock_guard<std::mutex> lock(m_mutex);
    m_sessionInfo = info;
}

// Returns a copy taken under the lock, so the test can walk it while new calls keep arriving.
std::vector<StubCall> StubInnerApi::Calls() const {
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_calls;
}

// With no call recorded, this returns a default-constructed StubCall instead of failing.
StubCall StubInnerApi::LastCall() const {
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_calls.empty() ? StubCall{} : m_calls.back();
}

std::size_t StubInnerApi::CallCount() const {
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_calls.size();
}

void StubInnerApi::ClearCalls() {
    std::lock_guard<std::mutex> lock(m_mutex);
    m_calls.clear();
}

uint64_t StubInnerApi::Result() const {
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_result;
}

void StubInnerApi::OnRecv(int request_id, uint32_t msg_id, const char* body, int length, int playback,
                          uint8_t byte_order, int16_t src_group, int16_t src_member, uint32_t node_id) {
    Record("OnRecv", request_id, msg_id, body, length, playback, byte_order, src_group, src_member, node_id);
}
void StubInnerApi::Release() { Record("Release"); }
void StubInnerApi::RegisterSpi(TraderSpi* spi) { Record("RegisterSpi", spi); }
void StubInnerApi::SubscribePublicTopic(int resume_type) { Record("SubscribePublicTopic", resume_type); }
const char* StubInnerApi::GetAccountByOXAID(uint64_t order_oxa_id) {
    Record("GetAccountByOXAID", order_oxa_id);
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_account.c_str();
}
uint64_t StubInnerApi::Login(std::shared_ptr<tcp_framework::client::TcpClient> client,
                             uint64_t fund_account) {
    Record("Login", client, fund_account);
    return Result();
}
// Result is narrowed to int here and in Logout. For example, SetResult(static_cast<uint64_t>(-1))
// makes both return -1 on two's-complement targets, while Login gets the full value.
int StubInnerApi::StartSyncPush() {
    Record("StartSyncPush");
    return static_cast<int>(Result());
}
int StubInnerApi::Logout(uint64_t session_id) {
    Record("Logout", session_id);
    return static_cast<int>(Result());
}
tagSessionInfo* StubInnerApi::GetSessionInfo(uint64_t session_id) {
    Record("GetSessionInfo", session_id);
    return m_sessionInfo;
}

}  // namespace oxa_test
