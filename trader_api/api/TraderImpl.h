// The process-wide API object: answers the facade's own operations and routes every
// request to the back-end of its session's node. Its work is spread by job over
//   TraderImpl.cpp          creation by the factory, settings, small operations, Release
//   TraderLogger.cpp        the library's logger
//   TraderForwarding.cpp    the operations passed on to a session's back-end
//   GatewayLogin.cpp        Login and the gateway login
//   GatewayLogout.cpp       Logout
//   InboundRouting.cpp      every inbound message to its answer side or back-end
//   GatewayConnections.cpp  the connections: made with their callbacks, stopped
//   ConnectionEvents.cpp    a connection's links: push registrations, OnConnected, OnDisconnected
//   BackendFactory.cpp      the back-ends, created once per business
// To the back-ends it is a BackendHost, and nothing more.
#pragma once

#include <oxa_api/TraderApi.h>

#include <array>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <unordered_map>
#include <vector>

#include "api/GatewayMessages.h"
#include "api/TraderContext.h"
#include "api_common/CInnerApiInterface/BackendHost.h"
#include "api_common/CInnerApiInterface/Operations.h"
#include "api_common/LockedValue.h"
#include "infra/utility/AnswerWait.h"

namespace spdlog {
class logger;
namespace details {
class periodic_worker;
}
}  // namespace spdlog

namespace OXA {
namespace API {

class CInnerApiInterface;
class BusAdaptor;
class VornBusAdaptor;
class CIdGenerator;

// Maps the factory's OXA_LOG_LEVEL value to the spdlog level number: 0 critical ...
// 4 debug, anything else trace.
int ToSpdLogLevel(int oxa_log_level);

class TraderImpl final : public TraderApi, public BackendHost {
public:
    static constexpr const char* kDefaultLogPath = "./oxa_api_log/oxa.log";
    static constexpr const char* kLoggerName = "oxa_api";
    static constexpr const char* kLogPattern = "[%H:%M:%S:%f] [%n] [%t] [%l] %v";
    static constexpr int kBusinessCount = 3;  // spot, margin, option
    static constexpr int kNodeCount = 256;
    static constexpr uint32_t kNoBusiness = 200;  // a message id or business type of none

    TraderImpl();

    // Runs on every accepted factory call, serialised by the factory.
    void Init(uint8_t client_id, const char* log_path, int log_level);

    // Facade operations.
    void SetCpuAffinity(int receiver_cpu, int deliver_cpu) override;
    const char* GetApiErrorMsg(int error_id, uint64_t session_id) override;
    void Release() override;
    const char* GetTradingDay() override;
    void RegisterSpi(TraderSpi* spi) override;
    OXAErrorInfo* GetApiLastError() override;
    const char* GetApiVersion() override;
    uint8_t GetClientIDByOXAID(uint64_t order_oxa_id) override;
    const char* GetAccountByOXAID(uint64_t order_oxa_id) override;
    void SubscribePublicTopic(int resume_type) override;
    void Reserved1() override;
    void Reserved2() override;

    uint64_t Login(const char* ip, int port, const char* user, const char* password, int sock_type,
                   const char* ether_name = nullptr, OXATerminalInfo* terminal_info = nullptr) override;
    int Logout(uint64_t session_id) override;

    // Forwarded to the back-end of the session's node.
#define OXA_OP_FORWARDER(R, Name, Params, Args, answer, offered) R Name Params override;
    OXA_TRADER_OPERATIONS(OXA_OP_FORWARDER)
#undef OXA_OP_FORWARDER

    // The facade's twin of CInnerApiInterface::SetLastError, on the shared record.
    void SetLastError(int code, const char* text = nullptr);

    // Back-end serving the session's node (bits 23-16); records 1004 when there is none or
    // when the id has a bit above 23 set.
    CInnerApiInterface* GetInnerApi(uint64_t session_id);

    // Installs the back-end of a node (Login does this after a back-end login). The object
    // is not owned through this table.
    void SetInnerApiForNode(uint8_t node, CInnerApiInterface* inner_api);

    // Values the back-ends are created with.
    uint16_t GetClientId() const { return m_nClientId.load(std::memory_order_relaxed); }
    int GetOxaLogLevel() const { return m_nOxaLogLevel.load(std::memory_order_relaxed); }
    int GetSpdLogLevel() const { return m_nSpdLogLevel.load(std::memory_order_relaxed); }
    TraderSpi* GetSpi() const { return m_pSpi.load(std::memory_order_acquire); }
    int GetResumeType() const { return m_nResumeType.load(std::memory_order_relaxed); }
    int GetReceiverCpu() const { return m_nReceiverCpu.load(std::memory_order_relaxed); }
    int GetDeliverCpu() const { return m_nDeliverCpu.load(std::memory_order_relaxed); }
    int GetHeartbeatInterval() const { return m_nHeartbeatIntervalMs; }
    std::shared_ptr<spdlog::logger> GetLogger() const { return m_pLogger; }

    // Installed as the logger's error handler: "LoggerException:[<msg>]" on standard error for
    // the first failure, then once a minute at most with the count since; it never waits on
    // standard error (see FailureReport).
    static void OnLoggerError(const std::string& msg);

    // Gateway login and logout.
    using ClientPtr = std::shared_ptr<tcp_framework::client::TcpClient>;
    int TcpConnect(const ClientPtr& client, const char* ip, int port);
    // 0 with the business type the gateway named, or the code recorded (1008 not sent, 1001 no
    // answer in time, 1002 the link lost first, 1032 an answer it cannot use, the gateway's own).
    int TradeGatewayLogin(const ClientPtr& client, uint64_t fund_account, const char* password, int sock_type,
                          uint8_t* business_type);
    ClientPtr CreateTcpClient(int reconnect_interval_ms, const std::string& address);
    void BindThreadCpus(const ClientPtr& client);
    CInnerApiInterface* CreateInnerApi(uint8_t business_type, uint32_t* business_index);
    CInnerApiInterface* CreateSpotApi();
    CInnerApiInterface* CreateMarginApi();
    CInnerApiInterface* CreateOptionApi();
    // The last accepted gateway login answer.
    GatewayLoginRsp GetGatewayLoginRsp() const override;
    // The push registrations of a connection this object made (its context's).
    PushRegistry* RegistrationsOf(const tcp_framework::client::TcpClient& client) override;

    // Stops and lets go of every connection; run at process exit, so that no io thread is
    // still at work while the objects it uses are destroyed.
    void StopConnectionsForExit();

    // Inbound routing.
    void OnRecv(int request_id, uint64_t msg_id, const char* body, int length, int playback, int byte_order,
                int src_group, int src_member, TraderContext* context);
    // A gateway connection's answer or push, on its io thread: the thread is marked as delivering
    // and the message's link noted, then it is routed as OnRecv routes.
    static int OnConnectionMessage(const ClientPtr& client, unsigned int msg_id, unsigned long request_id,
                                   const unsigned char* body, unsigned int length);
    // The line of business of a message id (0 spot, 1 margin, 2 option; kNoBusiness: none).
    static uint32_t GetBusinessIndex(uint64_t msg_id) {
        if (msg_id <= 511 || (msg_id >= 0x20000 && msg_id <= 0x20FFF)) return 0;
        if ((msg_id >= 512 && msg_id <= 1023) || (msg_id >= 0x21000 && msg_id <= 0x21FFF)) return 1;
        if ((msg_id >= 1024 && msg_id <= 1535) || (msg_id >= 0x22000 && msg_id <= 0x22FFF)) return 2;
        return kNoBusiness;
    }
    // On the connecting thread, before a new link of the connection carries anything: the push
    // registrations of every account the connection serves, to go out as its first frames.
    std::vector<tcp_framework::client::LinkRequest> OnLinkUp(const ClientPtr& client, uint64_t link);
    // At once, on the thread that noticed: what waits on that link of the connection ends, the
    // Login that waits on it included (with 1002).
    void OnLinkDown(TraderContext& context, uint64_t link);
    void OnTcpConnected(const ClientPtr& client);
    void OnTcpDisconnected(const ClientPtr& client, int code, const char* text);
    void NotifyDisconnected(int code);

    // Waits and pauses, shortened by tests.
    struct Timeouts {
        std::chrono::milliseconds gateway_login{30000};
        std::chrono::milliseconds logout{5000};
        std::chrono::milliseconds reconnect_pause{500};  // between stop and connect
        int reconnect_interval_ms = 5000;
    };
    void SetTimeouts(const Timeouts& timeouts) { m_timeouts.Set(timeouts); }
    Timeouts GetTimeouts() const { return m_timeouts.Get(); }

    // Makes the back-end of a business (1 spot, 2 margin, 3 option) in place of the built-in
    // one; null makes none. For tests, before the first Login of that business.
    using InnerApiMaker = std::function<CInnerApiInterface*(uint8_t business_type)>;
    void SetInnerApiMaker(InnerApiMaker maker);
    // The bus behind the back-ends' sends in UDP mode: the library's own from construction;
    // tests put another in its place (null: no bus, a bus-mode login fails with 1011).
    void SetBusAdaptor(BusAdaptor* bus) { m_pBusAdaptor.store(bus, std::memory_order_release); }
    BusAdaptor* GetBusAdaptor() const { return m_pBusAdaptor.load(std::memory_order_acquire); }
    // The library's own bus, whichever adaptor is in use.
    VornBusAdaptor* GetVornBus() const { return m_pVornBus; }
    // Every order-id counter back to never set, as a fresh process has them (a login never
    // moves one back). For tests, between tests: no login or request may run.
    void ForgetOrderIds();

private:
    // Where OnRecv and OnConnectionMessage send a message: the gateway's own answers, or the
    // back-end of its business. Always inline in both (InboundRouting.cpp): a call more per
    // message otherwise.
    [[gnu::always_inline]] inline void Route(int request_id, uint64_t msg_id, const char* body, int length,
                                             int playback, int byte_order, int src_group, int src_member,
                                             TraderContext* context);
    ~TraderImpl() = delete;  // lives until the process ends

    void InitLogger();
    void StopTcpClients();
    CInnerApiInterface* MakeInnerApi(uint32_t index, uint8_t business_type);
    void OnGatewayLoginRsp(const char* body, int length, const TraderContext* context);
    void OnGatewayPushRegRsp(const char* body, int length, TraderContext* context);
    void SendOwedRegistrations(const ClientPtr& client, TraderContext& context, uint64_t link);
    bool AwaitLinkRegistrations(TraderContext& context, uint64_t link);
    void ReportLinkRegistrations(TraderContext& context, uint64_t link);
    // The connection's link is up and registered after a loss: how long it was down and where
    // its accounts stand.
    void LogLinkBack(TraderContext& context);
    void ReleaseLinkOnceSettled(TraderContext& context, uint64_t link);
    CInnerApiInterface* AccountBackend(uint64_t fund_account);
    // Login under the login lock and its wait stop; `client` is the connection it used.
    uint64_t LoginOnce(const char* ip, int port, const char* user, const char* password, int sock_type,
                       const char* ether_name, OXATerminalInfo* terminal_info, uint64_t release_epoch,
                       ClientPtr& client);
    void StopUnlistedClient(const ClientPtr& client);
    void OnGatewayLogoutRsp(const char* body, int length);
    void OnGatewayOffline(const char* body, int length);
    int FinishLogout(CInnerApiInterface* inner_api, uint64_t session_id, uint64_t fund_account);
    int LogoutWithoutWaiting(CInnerApiInterface* inner_api, uint64_t session_id, uint64_t fund_account,
                             const uint8_t* request);

    template <typename R, typename F>
    R Forward(uint64_t session_id, R no_backend_result, F&& call);

    // back-ends by line of business (owned), 0 spot, 1 margin, 2 option
    std::array<std::atomic<CInnerApiInterface*>, kBusinessCount> m_pInnerApiByBusiness;
    std::atomic<int> m_nSpdLogLevel{4};
    std::atomic<int> m_nOxaLogLevel{1};
    std::shared_ptr<spdlog::logger> m_pLogger;
    std::unique_ptr<spdlog::details::periodic_worker> m_pFlushWorker;
    bool m_bLoggerReady = false;
    std::string m_strLogPath{kDefaultLogPath};
    std::atomic<uint16_t> m_nClientId{0};
    // back-ends by node (not owned)
    std::array<std::atomic<CInnerApiInterface*>, kNodeCount> m_pInnerApiByNode;
    OXAErrorInfo m_stLastError;
    std::mutex m_mtxLogin;
    std::mutex m_mtxAccounts;
    std::unordered_map<uint64_t, CInnerApiInterface*> m_mapAccounts;  // fund account -> back-end
    std::atomic<TraderSpi*> m_pSpi{nullptr};
    std::atomic<int> m_nResumeType{2};
    std::atomic<int> m_nReceiverCpu{-1};
    std::atomic<int> m_nDeliverCpu{-1};
    int m_nHeartbeatIntervalMs = 5000;

    // Gateway connections by "ip:port", and the context of every connection that may still
    // be alive (freed once its connection is gone, since only a connection reads it).
    std::mutex m_mtxTcpClients;
    std::map<std::string, ClientPtr> m_mapTcpClient;
    struct ContextEntry {
        std::weak_ptr<tcp_framework::client::TcpClient> client;
        std::unique_ptr<TraderContext> context;
    };
    std::vector<ContextEntry> m_contexts;
    void PruneContexts();  // under m_mtxTcpClients
    std::mutex m_mtxRelease;

    struct GatewayLoginAnswer {
        bool accepted = false;  // false: refused, the code is in the record
        bool unusable = false;  // accepted, with a protocol mode this library does not know
        GatewayLoginRsp rsp;
    };
    AnswerWait<GatewayLoginAnswer> m_gatewayLoginWait;  // keyed by fund account
    std::atomic<const TraderContext*> m_pGatewayLoginContext{nullptr};  // connection of that login
    // The connection whose answers the Login in progress waits for, from the link current when
    // it began to wait: the loss of that link or of a later one triggers the Login's stop with
    // 1002, so each of its waits ends then and the login lock is not held across a reconnection.
    struct LoginLink {
        const TraderContext* context = nullptr;
        uint64_t from = 0;
        WaitStop* stop = nullptr;
    };
    std::mutex m_mtxLoginLink;
    LoginLink m_loginLink;
    // The calling Login's stop watches the connection's links from the current one on.
    void WatchLoginLink(TraderContext* context);
    void UnwatchLoginLink();
    mutable std::mutex m_mtxGatewayLoginRsp;
    GatewayLoginRsp m_gatewayLoginRsp;

    std::mutex m_mtxLogout;              // one logout waits at a time
    AnswerWait<int32_t> m_logoutWait;     // keyed by fund account, answered with the error
    // Logouts asked for on a callback thread, ended by their answer, by fund account. A logout
    // answer names only its account, and a connection answers in the order it was asked: of a
    // logout sent from a callback and one a Logout waits for, the one sent first takes it.
    struct DeferredLogout {
        CInnerApiInterface* inner_api = nullptr;
        uint64_t session_id = 0;
        uint64_t sent = 0;  // m_nLogoutsSent when it went out
    };
    std::mutex m_mtxDeferredLogouts;
    std::unordered_map<uint64_t, DeferredLogout> m_deferredLogouts;
    std::unordered_map<uint64_t, uint64_t> m_waitedLogouts;  // fund account -> m_nLogoutsSent
    uint64_t m_nLogoutsSent = 0;                               // under m_mtxDeferredLogouts
    // Advanced by every Release; a login that sees it move publishes nothing. The stop of the
    // login in progress is triggered with it, under m_mtxLoginStop, which a login also holds
    // while it publishes its session.
    std::atomic<uint64_t> m_nReleaseEpoch{0};
    std::mutex m_mtxLoginStop;
    WaitStop* m_pLoginStop = nullptr;
    int m_nReleasing = 0;  // Releases under way: a Login that starts now waits for their end
    std::condition_variable m_cvReleased;

    std::mutex m_mtxSettings;  // the back-end maker, copied out under it
    LockedValue<Timeouts> m_timeouts;
    InnerApiMaker m_innerApiMaker;
    std::atomic<BusAdaptor*> m_pBusAdaptor{nullptr};
    VornBusAdaptor* m_pVornBus = nullptr;  // made with the object, never destroyed
    char m_szEtherName[128] = {};
    // Order-id generators by business, made by the first back-end of each (under the login
    // lock) and handed to every later one.
    std::array<CIdGenerator*, kBusinessCount> m_pIdGenerators{};
    // Back-ends Release took out of service: kept, since an io thread may still be inside one.
    std::mutex m_mtxRetired;
    std::vector<CInnerApiInterface*> m_retiredInnerApis;
};

}  // namespace API
}  // namespace OXA
