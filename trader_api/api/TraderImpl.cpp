// The API object: created once by the exported factory, set up by every factory call; its own
// small operations, its settings, and Release.
#include "api/TraderImpl.h"

#include <atomic>
#include <cstdio>
#include <exception>
#include <mutex>

// periodic_worker.h needs spdlog/common.h before it; the logger's worker is destroyed here
#include <spdlog/spdlog.h>
#include <spdlog/details/periodic_worker.h>

#include <oxa_api/OXAApiVersion.h>

#include "api/ApiGlobals.h"
#include "api/CallbackThread.h"
#include "api/ErrorCodes.h"
#include "api/ErrorMsg.h"
#include "api/IdGenerator.h"
#include "api/LastError.h"
#include "api/SessionTables.h"
#include "api/VornBusAdaptor.h"
#include "api_common/CInnerApiInterface/CInnerApiInterface.h"

namespace OXA {
namespace API {

namespace {

// The one API object; created by the first accepted factory call, never destroyed.
std::atomic<TraderImpl*> g_pTraderImpl{nullptr};
// Serialises the factory: creation of the object and every Init.
std::mutex g_factoryMutex;

}  // namespace

TraderImpl::TraderImpl() : m_pVornBus(new VornBusAdaptor(this)) {
    m_pBusAdaptor.store(m_pVornBus, std::memory_order_relaxed);
    for (auto& slot : m_pInnerApiByBusiness) slot.store(nullptr, std::memory_order_relaxed);
    for (auto& slot : m_pInnerApiByNode) slot.store(nullptr, std::memory_order_relaxed);
    m_stLastError.error_id = 0;
    m_stLastError.error_msg[0] = '\0';
}

void TraderImpl::Init(uint8_t client_id, const char* log_path, int log_level) {
    m_nClientId.store(client_id, std::memory_order_relaxed);
    m_strLogPath = log_path;
    m_nOxaLogLevel.store(log_level, std::memory_order_relaxed);
    m_nSpdLogLevel.store(ToSpdLogLevel(log_level), std::memory_order_relaxed);
    InitLogger();
    spdlog::info("[{}] clientid [{}] path [{}] loglevel [{}]", "CreateTraderApi", client_id, m_strLogPath,
                 log_level);
}

// ---------------------------------------------------------------------------------------
// Facade operations

void TraderImpl::SetCpuAffinity(int receiver_cpu, int deliver_cpu) {
    m_nReceiverCpu.store(receiver_cpu, std::memory_order_relaxed);
    m_nDeliverCpu.store(deliver_cpu, std::memory_order_relaxed);
}

const char* TraderImpl::GetApiErrorMsg(int error_id, uint64_t session_id) {
    if (GetInnerApi(session_id) == nullptr) return nullptr;
    // one record per thread, so concurrent callers do not overwrite each other's text
    thread_local OXAErrorInfo record;
    record.error_id = error_id;
    CopyErrorText(record.error_msg, GetErrorMsg(error_id));
    return record.error_msg;
}

void TraderImpl::Release() {
    // The off-line command runs this on an io thread while the application may run it too.
    // There it never waits: a Release already under way (which may be waiting for this very
    // thread to leave its callback) does all the work.
    std::unique_lock<std::mutex> release(m_mtxRelease, std::defer_lock);
    if (OnCallbackThread()) {
        if (!release.try_lock()) {
            spdlog::info("[{}] already in progress", "Release");
            return;
        }
    } else {
        release.lock();
    }
    spdlog::info("Trader API Release.");
    {
        // A Login that waits for an answer gives up at once.
        std::lock_guard<std::mutex> lock(m_mtxLoginStop);
        m_nReleaseEpoch.fetch_add(1, std::memory_order_acq_rel);
        if (m_pLoginStop != nullptr) m_pLoginStop->Trigger(kErrApiReleased);
        // and one that starts from here waits for the end, so it never uses what is released
        ++m_nReleasing;
    }
    {
        std::lock_guard<std::mutex> lock(m_mtxAccounts);
        m_mapAccounts.clear();
    }
    {
        std::lock_guard<std::mutex> lock(m_mtxDeferredLogouts);
        m_deferredLogouts.clear();
    }
    // Unpublish first, then end: the node slots point at the same objects.
    for (auto& node : m_pInnerApiByNode) node.store(nullptr, std::memory_order_release);
    for (auto& slot : m_pInnerApiByBusiness) {
        CInnerApiInterface* inner_api = slot.exchange(nullptr, std::memory_order_acq_rel);
        if (inner_api == nullptr) continue;
        inner_api->Release();
        // Kept, not freed: a request thread or another connection's io thread may still be
        // inside one of this back-end's operations.
        std::lock_guard<std::mutex> lock(m_mtxRetired);
        m_retiredInnerApis.push_back(inner_api);
    }
    // Every connection stopped and let go of, so its threads and buffers end.
    StopTcpClients();
    // The records are retired, never freed: requests may be reading them right now.
    ReleaseSessionTables();
    // Let go of the Release before a waiting Login goes on: the gateway may send that login's
    // connection the off-line command at once, and its io thread must find no Release in
    // progress, or the command would be dropped as already handled.
    release.unlock();
    {
        std::lock_guard<std::mutex> lock(m_mtxLoginStop);
        --m_nReleasing;
    }
    m_cvReleased.notify_all();
}

const char* TraderImpl::GetTradingDay() {
    thread_local char text[16];
    std::snprintf(text, sizeof(text), "%u",
                  static_cast<unsigned>(_tradingDay.load(std::memory_order_relaxed)));
    return text;
}

void TraderImpl::RegisterSpi(TraderSpi* spi) { m_pSpi.store(spi, std::memory_order_release); }

OXAErrorInfo* TraderImpl::GetApiLastError() { return &m_stLastError; }

const char* TraderImpl::GetApiVersion() { return OXA_API_VERSION; }

uint8_t TraderImpl::GetClientIDByOXAID(uint64_t order_oxa_id) {
    return static_cast<uint8_t>((order_oxa_id >> 32) & 0xff);
}

const char* TraderImpl::GetAccountByOXAID(uint64_t order_oxa_id) {
    CInnerApiInterface* inner_api = m_pInnerApiByNode[order_oxa_id >> 56].load(std::memory_order_acquire);
    return inner_api ? inner_api->GetAccountByOXAID(order_oxa_id) : "";
}

void TraderImpl::SubscribePublicTopic(int resume_type) {
    m_nResumeType.store(resume_type, std::memory_order_relaxed);
}

void TraderImpl::Reserved1() {}
void TraderImpl::Reserved2() {}

void TraderImpl::SetLastError(int code, const char* text) { RecordLastError(&m_stLastError, code, text); }

CInnerApiInterface* TraderImpl::GetInnerApi(uint64_t session_id) {
    // A session id is node << 16 | fund index: one with any bit above 23 names no session,
    // and must not reach the session whose low bits it shares.
    CInnerApiInterface* inner_api =
        (session_id >> 24) != 0 ? nullptr : m_pInnerApiByNode[(session_id >> 16) & 0xff].load(std::memory_order_acquire);
    if (inner_api == nullptr) SetLastError(kErrSessionNotRegistered);
    return inner_api;
}

void TraderImpl::SetInnerApiForNode(uint8_t node, CInnerApiInterface* inner_api) {
    m_pInnerApiByNode[node].store(inner_api, std::memory_order_release);
}

void TraderImpl::ForgetOrderIds() {
    for (CIdGenerator* generator : m_pIdGenerators)
        if (generator != nullptr) generator->ForgetCounters();
}

}  // namespace API
}  // namespace OXA

// ---------------------------------------------------------------------------------------
// The exported factory. Nothing may throw out of it: the application has no handler for
// our exceptions.

OXA::API::TraderApi* OXA::API::TraderApi::CreateTraderApi(unsigned char client_id, const char* log_path,
                                                          OXA_LOG_LEVEL log_level) {
    if (client_id == 0 || client_id > 127) {
        std::fputs("client_id has to be between [1-127]\n", stderr);
        return nullptr;
    }
    if (log_path == nullptr) {
        std::fputs("log_path has to be given\n", stderr);
        return nullptr;
    }
    try {
        std::lock_guard<std::mutex> lock(g_factoryMutex);
        TraderImpl* impl = g_pTraderImpl.load(std::memory_order_acquire);
        if (impl == nullptr) {
            impl = new TraderImpl();
            g_pTraderImpl.store(impl, std::memory_order_release);
        }
        impl->Init(client_id, log_path, static_cast<int>(log_level));
        return impl;
    } catch (const std::exception& e) {
        std::fprintf(stderr, "CreateTraderApi failed: %s\n", e.what());
    } catch (...) {
        std::fputs("CreateTraderApi failed\n", stderr);
    }
    return nullptr;
}
