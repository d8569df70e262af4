/*
 * Unit tests for the CInnerApiInterface back-end: its error record, its not-offered defaults,
 * order and request ids, socket-type and bus helpers, session lookup, push registration, and
 * sends. InnerApiTest wires the back-end to its own record, a generator for client 7, a FakeBus
 * and a ContextHost. It swaps the default logger for a capturing one, forces the process-wide
 * SockType to TCP, and restores SockType and clears every node connection afterwards. GatewayTest
 * adds a started GatewaySim and a connected client; push-registration answers travel from the
 * client's callback either to the back-end or to a TraderContext registry tagged with the link
 * they arrived on. Send tests place clients into _gArrTcpClient by node and switch SockType
 * between 1 (TCP) and 2 (bus).
 */
#include "api_common/CInnerApiInterface/CInnerApiInterface.h"

#include <gtest/gtest.h>
#include <spdlog/sinks/base_sink.h>
#include <spdlog/spdlog.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "api/ApiGlobals.h"
#include "api/ErrorMsg.h"
#include "api/IdGenerator.h"
#include "api/SessionTables.h"
#include "api_common/CInnerApiInterface/BackendHost.h"
#include "api_common/CInnerApiInterface/TcpClientArray.h"
#include "api/TraderContext.h"
#include "gateway_sim/GatewaySim.h"
#include "infra/tcp_framework/client/TcpClient.h"
#include "support/FakeBus.h"
#include "support/FrameTestServer.h"

using OXA::API::_gArrTcpClient;
using OXA::API::CIdGenerator;
using OXA::API::CInnerApiInterface;
using OXA::API::GetErrorMsg;
using OXA::API::SockType;
using oxa_test::FakeBus;
using tcp_framework::client::TcpClient;
using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

namespace {

// Message id of push registration. The client callback treats frames with this id as registration
// answers, and the tests filter the simulator's received frames by it.
constexpr uint32_t kPushReg = 0xf0002;
// The exact text the record must hold after each not-offered default; it is compared byte for
// byte.
constexpr const char* kNotOffered = "暂不支持该项业务";

// Keeps what the default logger writes while the object lives.
class LogCapture {
public:
    // Keeps the previous default logger so the destructor can put it back. The new logger is set
    // to trace so that every level reaches the sink. Nested captures, as in the per-case loops,
    // each restore what they replaced because automatic scope destroys them in reverse order.
    LogCapture() : m_previous(spdlog::default_logger()) {
        m_sink = std::make_shared<Sink>();
        auto logger = std::make_shared<spdlog::logger>("inner_api_test", m_sink);
        logger->set_level(spdlog::level::trace);
        spdlog::set_default_logger(logger);
    }
    ~LogCapture() { spdlog::set_default_logger(m_previous); }

    // Lines at level that contain part.
    std::size_t Count(spdlog::level::level_enum level, const std::string& part) const {
        std::size_t n = 0;
        // The bool adds 0 or 1, counting the lines whose level matches exactly and whose text
        // contains part.
        for (const auto& line : m_sink->Lines()) n += line.first == level && line.second.find(part) != std::string::npos;
        return n;
    }
    // Joins every captured line, one per line, for use as a failure message.
    std::string All() const {
        std::string out;
        for (const auto& line : m_sink->Lines()) out += line.second + "\n";
        return out;
    }

private:
    // base_sink<std::mutex> holds mutex_ around sink_it_, and Lines takes the same mutex to copy a
    // consistent snapshot while other threads may still be logging.
    class Sink : public spdlog::sinks::base_sink<std::mutex> {
    public:
        std::vector<std::pair<spdlog::level::level_enum, std::string>> Lines() {
            std::lock_guard<std::mutex> lock(mutex_);
            return m_lines;
        }

    protected:
        void sink_it_(const spdlog::details::log_msg& msg) override {
            // Stores only the payload and not the formatted line, so Count matches message text
            // without any time, logger or level prefix.
            m_lines.emplace_back(msg.level, std::string(msg.payload.data(), msg.payload.size()));
        }
        void flush_() override {}

    private:
        std::vector<std::pair<spdlog::level::level_enum, std::string>> m_lines;
    };

    std::shared_ptr<spdlog::logger> m_previous;
    std::shared_ptr<Sink> m_sink;
};

// The node goes in bits 16 and up, and the fund index in the low 16 bits. For example, Session(3,
// 1) is 0x30001, and the session 0x0A0003 used below is node 10, fund 3.
uint64_t Session(uint8_t node, uint16_t fund_index) { return (uint64_t{node} << 16) | fund_index; }

// The facade as the back-end sees it: the registrations of a connection are those of the
// facade's context it carries, as with the facade's own connections.
class ContextHost : public OXA::API::BackendHost {
public:
    OXA::API::PushRegistry* RegistrationsOf(const TcpClient& client) override {
        // The connection's context pointer is taken as the facade's TraderContext. A connection
        // made without a context, like the fixture's default client, yields no registry.
        auto* context = static_cast<OXA::API::TraderContext*>(client.context());
        return context != nullptr ? &context->push : nullptr;
    }
    OXA::API::GatewayLoginRsp GetGatewayLoginRsp() const override { return {}; }
};

// A back-end wired to its own error record, generator and bus; the process-wide socket type
// and node connections are put back afterwards.
class InnerApiTest : public ::testing::Test {
protected:
    void SetUp() override {
        // SockType is process-wide, so it is saved before being forced to 1 and restored in
        // TearDown; otherwise a test that switches to bus mode would leak that mode into later
        // tests.
        m_savedSockType = SockType.load();
        SockType = 1;
        backend.Init(&bus, &generator, &record, &host);
    }
    void TearDown() override {
        // Tests place clients into node slots. Clearing every slot keeps a shared_ptr from
        // outliving the fixture, so a later test never finds a node connection it did not set.
        for (std::size_t node = 0; node < OXA::API::TcpClientArray::kNodes; ++node) {
            _gArrTcpClient.Set(static_cast<uint8_t>(node), nullptr);
        }
        SockType = m_savedSockType;
    }

    std::string Text() const { return record.error_msg; }

    // Zero-initialised. Tests reset it with OXAErrorInfo{} before a call, so error_id shows what
    // that call itself recorded.
    OXAErrorInfo record{};
    // Client id 7, which appears as the 0x07 byte of generated order ids and as GetClientId's
    // result.
    CIdGenerator generator{7};
    FakeBus bus;
    ContextHost host;
    CInnerApiInterface backend;
    // Declared last, so it is constructed after the back-end and destroyed first, putting the
    // previous logger back before the back-end goes.
    LogCapture log;

private:
    int m_savedSockType = OXA::API::kSockTypeUnset;
};

}  // namespace

// ---------------------------------------------------------------------------------------
// The error record

TEST_F(InnerApiTest, SetLastErrorWithoutTextWritesTheCodesOwnText) {
    backend.SetLastError(1004);
    EXPECT_EQ(record.error_id, 1004);
    EXPECT_EQ(Text(), GetErrorMsg(1004));

    // A second code without text must not keep the first code's text.
    backend.SetLastError(1001, nullptr);
    EXPECT_EQ(record.error_id, 1001);
    EXPECT_EQ(Text(), GetErrorMsg(1001));
    EXPECT_NE(Text(), GetErrorMsg(1004));

    backend.SetLastError(6077, "own words");
    backend.SetLastError(1003);
    EXPECT_EQ(Text(), GetErrorMsg(1003)) << "a text given earlier is replaced as well";
}

TEST_F(InnerApiTest, SetLastErrorTextCases) {
    const std::string long_ascii(200, 'x');
    // 'a' then 60 three-byte characters: 123 bytes would end inside the 41st character
    std::string long_utf8 = "a";
    for (int i = 0; i < 60; ++i) long_utf8 += "错";
    // The limit is 123 bytes: 123 characters are kept, and 124 are cut to 123. For long_utf8, one
    // byte plus 40 three-byte characters ends at byte 121 and the 41st would need bytes 122 to
    // 124, so the expected text is 121 bytes long, two under the limit.
    struct Case {
        const char* what;
        int code;
        std::string text;
        std::string expect;
    } cases[] = {
        {"empty text empties the record", 5, "", ""},
        {"text kept as given", 6077, "暂不支持该项业务", "暂不支持该项业务"},
        {"200 characters cut to 123", 9, long_ascii, std::string(123, 'x')},
        {"123 characters fit", 9, std::string(123, 'y'), std::string(123, 'y')},
        {"124 characters cut", 9, std::string(124, 'z'), std::string(123, 'z')},
        {"a cut never splits a character", 9, long_utf8, long_utf8.substr(0, 1 + 40 * 3)},
    };
    for (const auto& c : cases) {
        // Each case starts from a non-empty text, so the empty-text case proves the record is
        // emptied rather than left as it was.
        backend.SetLastError(1004);  // leaves a text to be replaced
        backend.SetLastError(c.code, c.text.c_str());
        EXPECT_EQ(record.error_id, c.code) << c.what;
        EXPECT_EQ(Text(), c.expect) << c.what;
        // strlen also checks that the terminator falls within the first 124 bytes, whatever the
        // case's text length.
        EXPECT_LE(std::strlen(record.error_msg), 123u) << c.what;
    }
}

TEST_F(InnerApiTest, SetLastErrorLogsCodeAndResultingText) {
    backend.SetLastError(1002);
    // Exactly one err-level line, carrying the code and the text that was actually stored rather
    // than the text passed in.
    EXPECT_EQ(log.Count(spdlog::level::err,
                        std::string("[SetLastError] errNo [1002] errMsg[") + GetErrorMsg(1002) + "]"),
              1u)
        << log.All();
}

TEST_F(InnerApiTest, ConcurrentRecordsNeverMixCodeAndText) {
    // Six threads each write 200 times. The last code must be paired with its own text, which
    // passes only if each write stores code and text together.
    const int codes[] = {1001, 1002, 1003, 1004, 211008, 6077};
    std::vector<std::thread> threads;
    for (int code : codes) {
        threads.emplace_back([&, code] {
            for (int i = 0; i < 200; ++i) backend.SetLastError(code);
        });
    }
    for (auto& t : threads) t.join();
    EXPECT_EQ(Text(), GetErrorMsg(record.error_id));
}

TEST(InnerApiNoRecord, SetLastErrorBeforeInitIsHarmless) {
    // Without Init there is no record to write to; the test passes as long as neither call
    // crashes.
    CInnerApiInterface backend;
    backend.SetLastError(1004);
    backend.SetLastError(1004, "text");
    SUCCEED();
}

// ---------------------------------------------------------------------------------------
// Operations a back-end does not offer: one table

namespace {

struct NotOfferedCase {
    const char* op;
    // The code left in the record, compared separately from what the call returns.
    int code;         // recorded
    // Query defaults return an int code, widened here. Insert and repay defaults return a 0 id, so
    // code and result differ for them.
    uint64_t result;  // returned (widened)
    std::function<uint64_t(CInnerApiInterface&)> call;
};

}  // namespace

TEST_F(InnerApiTest, NotOfferedDefaults) {
    // Session(3, 1), i.e. 0x30001. The default operations record the not-offered code whatever the
    // session is.
    const uint64_t s = Session(3, 1);
    const NotOfferedCase cases[] = {
        // the five the back-ends inherit
        {"QueryFund", 6077, 6077, [&](CInnerApiInterface& b) { return static_cast<uint64_t>(b.QueryFund(s, 1)); }},
        {"InsertExecuteOrder", 6077, 0,
         [&](CInnerApiInterface& b) {
             ExecuteOrderInsertInfo order{};
             return b.InsertExecuteOrder(&order, s);
         }},
        {"QueryHKConnectIndicativeExchangeRateInfo", 230113, 230113,
         [&](CInnerApiInterface& b) { return static_cast<uint64_t>(b.QueryHKConnectIndicativeExchangeRateInfo(s, 2)); }},
        {"QueryHKConnectSpreadTable", 230113, 230113,
         [&](CInnerApiInterface& b) {
             HKConnectSpreadQueryParam param{};
             return static_cast<uint64_t>(b.QueryHKConnectSpreadTable(&param, s, 3));
         }},
        {"QueryCreditDebtToRepayTodayByPage", 6077, 6077,
         [&](CInnerApiInterface& b) {
             DebtToRepayQueryParam param{};
             return static_cast<uint64_t>(b.QueryCreditDebtToRepayTodayByPage(&param, s, 4));
         }},
        // what a back-end that overrides nothing else answers
        {"QueryAsset", 6077, 6077, [&](CInnerApiInterface& b) { return static_cast<uint64_t>(b.QueryAsset(s, 5)); }},
        {"InsertOrder", 6077, 0,
         [&](CInnerApiInterface& b) {
             OrderInsertInfo order{};
             return b.InsertOrder(&order, s);
         }},
        {"CreditCashRepay", 6077, 0, [&](CInnerApiInterface& b) { return b.CreditCashRepay(s, 1.5); }},
    };
    for (const auto& c : cases) {
        // A fresh capture for each case, so the single "service not supported currently" line is
        // counted for this call alone.
        LogCapture one;
        record = OXAErrorInfo{};
        EXPECT_EQ(c.call(backend), c.result) << c.op;
        EXPECT_EQ(record.error_id, c.code) << c.op;
        EXPECT_STREQ(record.error_msg, kNotOffered) << c.op;
        EXPECT_EQ(one.Count(spdlog::level::err, "service not supported currently"), 1u) << c.op << "\n" << one.All();
    }
}

// ---------------------------------------------------------------------------------------
// Ids, settings and the answer reader

TEST_F(InnerApiTest, OrderIdsComeFromTheGenerator) {
    const uint64_t session = 0x0A0003;
    // No InitOrderId has been made for this session, so no id is handed out.
    EXPECT_EQ(backend.NextOrderId(session), 0u) << "counter never set";
    // Sets the counter to 99, so the next id carries sequence 100.
    ASSERT_TRUE(backend.InitOrderId(session, 99));
    const uint64_t id = backend.NextOrderId(session);
    // The layout, from the top: the session 0x0A0003 in 24 bits, client id 0x07 in 8 bits, and the
    // sequence in the low 32 bits (0x64 = 100).
    EXPECT_EQ(id, 0x0A00030700000064ull);
    EXPECT_EQ(CInnerApiInterface::GetSessionIdByOXAID(id), session);
    EXPECT_EQ(CInnerApiInterface::GetClientIdByOXAID(id), 7);
    EXPECT_EQ(CInnerApiInterface::GetSeqByOXAID(id), 100u);
    EXPECT_EQ(CInnerApiInterface::GetNodeIdBySession(session), 10);
    EXPECT_EQ(CInnerApiInterface::GetFundIndexBySession(session), 3);
    EXPECT_EQ(backend.GetClientId(), 7);
    EXPECT_EQ(backend.GetIdGenerator(), &generator);

    // A back-end that was never given Init has no generator: ids are 0, InitOrderId fails, and the
    // client id is 0.
    CInnerApiInterface bare;
    EXPECT_EQ(bare.NextOrderId(session), 0u);
    EXPECT_FALSE(bare.InitOrderId(session, 1));
    EXPECT_EQ(bare.GetClientId(), 0);
}

TEST_F(InnerApiTest, SocketTypeCharacterAndBusGroup) {
    SockType = 1;
    EXPECT_EQ(CInnerApiInterface::GetSockTypeChar(), '1');
    // Only 1 gives '1'. Every other value tried, including 0 and out-of-range numbers, gives '2'.
    for (int type : {2, 9, 0, 3}) {
        SockType = type;
        EXPECT_EQ(CInnerApiInterface::GetSockTypeChar(), '2') << type;
    }

    bus.SetGroupMember(12, -3);
    int32_t group = 99, member = 99;
    backend.GetBusGroupMember(&group, &member);
    EXPECT_EQ(group, 12);
    EXPECT_EQ(member, -3);

    // Without a bus, both outputs are set to 0. Null out-pointers are passed afterwards, and the
    // test requires only that the call returns.
    CInnerApiInterface no_bus;
    group = member = 99;
    no_bus.GetBusGroupMember(&group, &member);
    EXPECT_EQ(group, 0);
    EXPECT_EQ(member, 0);
    no_bus.GetBusGroupMember(nullptr, nullptr);
}

TEST_F(InnerApiTest, ApiErrorTextOfACode) {
    EXPECT_STREQ(CInnerApiInterface::GetApiErrorMsg(1005), GetErrorMsg(1005));
    // A negative code gets this fixed name rather than a text from the error table.
    EXPECT_STREQ(CInnerApiInterface::GetApiErrorMsg(-1), "OXA_EXCHANGE_ERR_CODE");
}

TEST_F(InnerApiTest, SessionRecordFromTheSharedTable) {
    const uint64_t session = Session(13, 6);
    EXPECT_EQ(backend.GetSessionInfo(session), nullptr);
    // The err line names the session id in decimal.
    EXPECT_EQ(log.Count(spdlog::level::err, "[session_id:" + std::to_string(session) + "] _gArrSessionInfo is nullptr"),
              1u)
        << log.All();

    OXA::API::tagSessionInfo info{};
    info.nFundAcc = 880011;
    info.nApiSessionID = session;
    // The returned pointer is the very one GetSessionInfo must hand back. Unregistering afterwards
    // keeps the shared table from carrying the session into later tests.
    OXA::API::tagSessionInfo* filed = OXA::API::RegisterSession(info, nullptr, false);
    ASSERT_NE(filed, nullptr);
    EXPECT_EQ(backend.GetSessionInfo(session), filed);
    EXPECT_EQ(backend.GetSessionInfo(session)->nFundAcc, 880011u);
    OXA::API::UnregisterSession(session);
    EXPECT_EQ(backend.GetSessionInfo(session), nullptr);
}

TEST(ReadPushRegAnswer, ReadsWithinTheLength) {
    // Lengths 0, 8 and 11 fail while the full body reads, so an answer needs 12 bytes: an 8-byte
    // account followed by a 4-byte error.
    const auto body = oxa_sim::make_push_reg_answer(0x1122334455667788ull, -4);
    OXA::API::PushRegAnswer answer;
    ASSERT_TRUE(OXA::API::ReadPushRegAnswer(body.data(), body.size(), &answer));
    EXPECT_EQ(answer.fund_account, 0x1122334455667788ull);
    EXPECT_EQ(answer.error, -4);

    for (std::size_t n : {0u, 8u, 11u}) {
        // Set to 1 first, so the check shows that a failed read resets the account to 0.
        answer.fund_account = 1;
        EXPECT_FALSE(OXA::API::ReadPushRegAnswer(body.data(), n, &answer)) << n;
        EXPECT_EQ(answer.fund_account, 0u) << n;
    }
    EXPECT_FALSE(OXA::API::ReadPushRegAnswer(nullptr, 12, &answer));
    EXPECT_FALSE(OXA::API::ReadPushRegAnswer(body.data(), body.size(), nullptr));
}

// ---------------------------------------------------------------------------------------
// Push registration and sends against the simulated gateway on 127.0.0.1

namespace {

class GatewayTest : public InnerApiTest {
protected:
    void SetUp() override {
        // The base fixture runs first, so SockType, the back-end and the log capture are ready
        // before the client connects to the simulator's port.
        InnerApiTest::SetUp();
        ASSERT_TRUE(sim.start());
        client = MakeClient();
        ASSERT_EQ(client->connect("127.0.0.1", sim.port()), 0);
        ASSERT_TRUE(client->is_connected());
    }
    void TearDown() override {
        // Clients are stopped before the simulator and before the base clears the node slots.
        // Their callbacks hold raw pointers to the back-end and context, so nothing must arrive
        // after those are gone.
        if (client) client->stop();
        if (idle) idle->stop();
        sim.stop();
        InnerApiTest::TearDown();
    }

    // A connection that hands push-registration answers on as the router does: to the
    // back-end, or to the registry of the facade's context it carries (which then follows its
    // links as the facade's connections do). With sends_owed, each link owes the accounts it
    // serves and registers them once it is up, as the facade's connections do with those their
    // first frames did not carry.
    std::shared_ptr<TcpClient> MakeClient(OXA::API::TraderContext* context = nullptr, bool sends_owed = false) {
        auto c = std::make_shared<TcpClient>(0, context);
        c->set_heartbeat_interval(0);
        CInnerApiInterface* target = &backend;
        c->set_response_async_callback([target, context](std::shared_ptr<TcpClient> self, unsigned int msg_id,
                                                         unsigned long, const unsigned char* body, unsigned int length) {
            OXA::API::PushRegAnswer answer;
            // Only registration frames whose body reads as an answer are passed on; every other
            // frame is ignored, and 0 is returned either way.
            if (msg_id == kPushReg && OXA::API::ReadPushRegAnswer(body, length, &answer)) {
                if (context)
                    context->push.Deliver(self->delivering_link(), answer.fund_account, answer.error);
                else
                    target->OnGatewayPushReg(answer.fund_account, answer.error);
            }
            return 0;
        });
        if (context) {
            // The registry learns of each new link and whether it owes its accounts, and it is
            // told when a link goes down, which ends pending registrations on that link. The empty
            // request list means the client sends nothing by itself on link up.
            c->set_link_callbacks(
                [context, sends_owed](std::shared_ptr<TcpClient>, uint64_t link) {
                    context->push.LinkUp(link, {}, sends_owed);
                    return std::vector<tcp_framework::client::LinkRequest>{};
                },
                [context](std::shared_ptr<TcpClient>, uint64_t link) { context->push.LinkDown(link); });
        }
        if (context && sends_owed) {
            // Once connected, every account live on the current link is registered again using the
            // back-end's request ids. This is how the next link sends the owed registrations in
            // the link-down test.
            c->set_connected_callback([context, target](std::shared_ptr<TcpClient> self) {
                for (uint64_t account : context->push.Live(context->push.Link())) {
                    const std::vector<uint8_t> body = OXA::API::MakePushRegRequest(account);
                    self->request_async(kPushReg, target->NextRequestId(), body.data(),
                                        static_cast<uint32_t>(body.size()));
                }
                return 0;
            });
        }
        return c;
    }

    // A client that never connected: its sends fail with the client's own code.
    std::shared_ptr<TcpClient> Idle() {
        if (!idle) idle = MakeClient();
        return idle;
    }

    // Keeps the simulator's frames with this id, in the order they were received.
    std::vector<oxa_sim::ReceivedFrame> Frames(uint32_t msg_id) const {
        std::vector<oxa_sim::ReceivedFrame> out;
        for (auto& f : sim.frames()) {
            if (f.msg_id == msg_id) out.push_back(f);
        }
        return out;
    }

    static uint64_t Account(const oxa_sim::ReceivedFrame& f) {
        uint64_t account = 0;
        if (f.body.size() >= 8) std::memcpy(&account, f.body.data(), 8);  // little-endian host
        return account;
    }

    oxa_sim::GatewaySim sim;
    std::shared_ptr<TcpClient> client;
    std::shared_ptr<TcpClient> idle;
};

}  // namespace

TEST_F(GatewayTest, PushRegistrationSendsTheAccountWithTheSequenceAsRequestId) {
    backend.SetLastError(0, "");
    // The sequence value the next registration will use as its request id; each registration
    // advances it by one.
    const uint64_t seq = backend.GetRequestSeq();
    EXPECT_EQ(backend.TradeGatewayPushRegister(client, 10000123456ull), 0);
    EXPECT_EQ(backend.GetRequestSeq(), seq + 1);

    const auto frames = Frames(kPushReg);
    ASSERT_EQ(frames.size(), 1u);
    EXPECT_EQ(frames[0].request_id, seq);
    EXPECT_EQ(frames[0].body.size(), 8u);
    EXPECT_EQ(Account(frames[0]), 10000123456ull);
    EXPECT_EQ(record.error_id, 0) << "a registration that was answered records nothing";

    // The back-ends' own requests take the next ids from the same sequence.
    EXPECT_EQ(backend.NextRequestId(), seq + 1);
    EXPECT_EQ(backend.TradeGatewayPushRegister(client, 7), 0);
    ASSERT_EQ(Frames(kPushReg).size(), 2u);
    EXPECT_EQ(Frames(kPushReg)[1].request_id, seq + 2);
}

// On a connection of the facade an account is registered once per link; a new link or a
// logout makes it register again.
TEST_F(GatewayTest, AnAccountIsRegisteredOncePerLink) {
    OXA::API::TraderContext context(nullptr);
    client->stop();
    client = MakeClient(&context);
    ASSERT_EQ(client->connect("127.0.0.1", sim.port()), 0);
    // Only frames from the context-carrying connection are counted from here on.
    sim.clear_frames();

    EXPECT_EQ(backend.TradeGatewayPushRegister(client, 5), 0);
    // A repeat on the same link returns 0 without a frame, so only accounts 5 and 6 were sent.
    EXPECT_EQ(backend.TradeGatewayPushRegister(client, 5), 0) << "registered on this link already";
    EXPECT_EQ(backend.TradeGatewayPushRegister(client, 6), 0);
    ASSERT_EQ(Frames(kPushReg).size(), 2u);
    EXPECT_EQ(context.push.Served(), (std::vector<uint64_t>{5, 6})) << "the connection serves them from here";

    // a refusal is no registration: the next attempt sends again
    sim.set_push_reg_error(4109);
    // A refused account is not marked as registered, so 7 is sent twice and the frame count
    // reaches 4.
    EXPECT_EQ(backend.TradeGatewayPushRegister(client, 7), 4109);
    sim.set_push_reg_error(0);
    EXPECT_EQ(backend.TradeGatewayPushRegister(client, 7), 0);
    EXPECT_EQ(Frames(kPushReg).size(), 4u);

    // a new link registers every account again; a logged-out account at its next login
    client->stop();
    ASSERT_EQ(client->connect("127.0.0.1", sim.port()), 0);
    EXPECT_EQ(backend.TradeGatewayPushRegister(client, 5), 0);
    context.push.Forget(6);
    EXPECT_EQ(backend.TradeGatewayPushRegister(client, 6), 0);
    EXPECT_EQ(backend.TradeGatewayPushRegister(client, 6), 0);
    std::vector<uint64_t> accounts;
    for (const auto& f : Frames(kPushReg)) accounts.push_back(Account(f));
    EXPECT_EQ(accounts, (std::vector<uint64_t>{5, 6, 7, 7, 5, 6}));
    client->stop();
}

// A registration waits only for its own link: once that link is gone it ends at once, with
// the connection's code, however long its wait was to be.
TEST_F(GatewayTest, ARegistrationEndsAsSoonAsItsLinkIsLost) {
    OXA::API::TraderContext context(nullptr);
    client->stop();
    client = MakeClient(&context);
    ASSERT_EQ(client->connect("127.0.0.1", sim.port()), 0);
    // The simulator never answers, and the wait is 60 s. The helper thread closes the connection
    // once the frame has arrived, so only the link loss can end the registration early.
    sim.set_reply(kPushReg, oxa_sim::ReplyPlan::never());
    backend.SetPushRegisterTimeout(60s);
    std::thread cut([&] {
        if (sim.wait_for_frame(kPushReg, 5s)) sim.close_connections();
    });
    record = OXAErrorInfo{};
    const auto start = Clock::now();
    EXPECT_EQ(backend.TradeGatewayPushRegister(client, 42), 1002);
    EXPECT_LT(Clock::now() - start, 20s) << "waited for a link that was gone";
    cut.join();
    // Unlike a gateway refusal, the link loss is written into the record.
    EXPECT_EQ(record.error_id, 1002);
    client->stop();  // before the context goes
}

// A registration whose send finds its link down is made by the connection's next link once that
// is up: the registration waits for it instead of failing at once.
TEST_F(GatewayTest, ARegistrationRefusedOnALinkThatIsDownWaitsForTheNextLink) {
    OXA::API::TraderContext context(nullptr);
    client->stop();
    // the gateway has seen the fixture's connection go, so the cut below cuts this link alone
    ASSERT_TRUE(sim.wait_for_open(0, 10s));
    // This link owes its accounts, so the next link will resend every account it serves.
    client = MakeClient(&context, true);
    ASSERT_EQ(client->connect("127.0.0.1", sim.port()), 0);
    EXPECT_EQ(backend.TradeGatewayPushRegister(client, 41), 0);
    // Exactly one connection is closed, which is the context's link; the loop after it waits up to
    // 10 s for the client to notice.
    ASSERT_EQ(sim.close_connections(), 1u);
    const auto deadline = Clock::now() + 10s;
    while (client->is_connected() && Clock::now() < deadline) std::this_thread::sleep_for(1ms);
    ASSERT_FALSE(client->is_connected());

    sim.clear_frames();
    backend.SetPushRegisterTimeout(60s);
    // Refusals already logged, so the loop below can detect the one made by this registration's
    // send on the link that is down.
    const std::size_t refusals = log.Count(spdlog::level::err, "request_async errmsg [2001]");
    int result = -1;
    std::thread login([&] { result = backend.TradeGatewayPushRegister(client, 42); });
    while (log.Count(spdlog::level::err, "request_async errmsg [2001]") == refusals && Clock::now() < deadline)
        std::this_thread::sleep_for(1ms);
    const bool refused = log.Count(spdlog::level::err, "request_async errmsg [2001]") == refusals + 1;
    // Reconnecting brings the next link, whose connected callback sends 41 and 42, and the answer
    // for 42 ends the thread's wait with 0.
    ASSERT_EQ(client->connect("127.0.0.1", sim.port()), 0);  // the next link
    login.join();
    EXPECT_TRUE(refused) << log.All();
    EXPECT_EQ(result, 0) << "not registered by the next link";
    std::vector<uint64_t> accounts;
    for (const auto& f : Frames(kPushReg)) accounts.push_back(Account(f));
    EXPECT_EQ(accounts, (std::vector<uint64_t>{41, 42})) << "the next link registers every account it serves";
    client->stop();  // before the context goes
}

TEST_F(GatewayTest, RefusedRegistrationReturnsTheGatewaysError) {
    sim.set_push_reg_error(4109);
    record = OXAErrorInfo{};
    // The gateway's code is returned as it stands.
    EXPECT_EQ(backend.TradeGatewayPushRegister(client, 31), 4109);
    EXPECT_EQ(record.error_id, 0) << "the router records the gateway's error, not the back-end";
    sim.set_push_reg_error(0);
    EXPECT_EQ(backend.TradeGatewayPushRegister(client, 31), 0);
}

TEST_F(GatewayTest, PushRegistrationNotAnsweredGives1001AfterTheWait) {
    sim.set_reply(kPushReg, oxa_sim::ReplyPlan::never());
    // With no answer, the result is 1001 no earlier than 60 ms, and well under 5 s.
    backend.SetPushRegisterTimeout(60ms);
    const auto start = Clock::now();
    EXPECT_EQ(backend.TradeGatewayPushRegister(client, 42), 1001);
    const auto took = Clock::now() - start;
    EXPECT_GE(took, 60ms);
    EXPECT_LT(took, 5s);
    EXPECT_EQ(record.error_id, 1001);
    EXPECT_EQ(Text(), GetErrorMsg(1001));
    // the sim may read the frame after the short wait ended on a loaded machine
    EXPECT_TRUE(sim.wait_for_frame(kPushReg, 5s).has_value()) << "the request itself was sent";
    EXPECT_EQ(Frames(kPushReg).size(), 1u);
}

TEST_F(GatewayTest, DefaultWaitIsTenSeconds) {
    // The wait used when none has been set.
    EXPECT_EQ(backend.GetPushRegisterTimeout(), 10000ms);
}

TEST_F(GatewayTest, FailedSendReturnsItsCodeAndStillAdvancesTheSequence) {
    record = OXAErrorInfo{};
    const uint64_t seq = backend.GetRequestSeq();
    // The send fails on a link that never came up. Its code is returned and logged as 2001, while
    // the sequence still advances by one.
    EXPECT_EQ(backend.TradeGatewayPushRegister(Idle(), 42), OXA::API::kErrLinkNotUp);
    EXPECT_EQ(backend.GetRequestSeq(), seq + 1);
    EXPECT_EQ(record.error_id, 0) << "the send's code is returned, not recorded";
    EXPECT_EQ(log.Count(spdlog::level::err, "[TradeGatewayPushRegister] request_async errmsg [2001]"), 1u)
        << log.All();

    // The next registration does not take a stale answer for granted.
    backend.SetPushRegisterTimeout(30ms);
    sim.set_reply(kPushReg, oxa_sim::ReplyPlan::never());
    // An answer for 42 delivered before the registration starts must not count: the registration
    // still waits its 30 ms and gives 1001.
    backend.OnGatewayPushReg(42);
    EXPECT_EQ(backend.TradeGatewayPushRegister(client, 42), 1001);
}

TEST_F(GatewayTest, NoConnectionGives1003) {
    // No connection at all: 1003 is both returned and recorded.
    EXPECT_EQ(backend.TradeGatewayPushRegister(nullptr, 42), 1003);
    EXPECT_EQ(record.error_id, 1003);
}

TEST_F(GatewayTest, BusModeRegistersNothing) {
    SockType = 2;
    const uint64_t seq = backend.GetRequestSeq();
    // In bus mode the registration returns 0 at once, uses no request id and sends no frame.
    EXPECT_EQ(backend.TradeGatewayPushRegister(client, 5555), 0);
    EXPECT_EQ(backend.GetRequestSeq(), seq);

    // A TCP registration afterwards is the first and only frame the gateway sees.
    SockType = 1;
    EXPECT_EQ(backend.TradeGatewayPushRegister(client, 6666), 0);
    const auto frames = Frames(kPushReg);
    ASSERT_EQ(frames.size(), 1u);
    EXPECT_EQ(Account(frames[0]), 6666u);
    // Registrations never go through the bus, even in bus mode.
    EXPECT_EQ(bus.SendCount(), 0u);
}

TEST_F(GatewayTest, TwoRegistrationsAtOnceDoNotWakeEachOther) {
    // The gateway answers account B only. Whichever runs first, A must time out and B
    // must succeed: B's answer never counts for A.
    constexpr uint64_t kA = 1111, kB = 2222;
    sim.on(kPushReg, [](const oxa_sim::Exchange& ex) {
        uint64_t account = 0;
        if (ex.request.body.size() >= 8) std::memcpy(&account, ex.request.body.data(), 8);
        if (account == kB) ex.answer(kPushReg, oxa_sim::make_push_reg_answer(kB, 0));
    });
    // The wait limit for both registrations; A, which is never answered, ends with 1001 once it
    // expires.
    backend.SetPushRegisterTimeout(300ms);
    int result_a = -1, result_b = -1;
    std::thread a([&] { result_a = backend.TradeGatewayPushRegister(client, kA); });
    std::thread b([&] { result_b = backend.TradeGatewayPushRegister(client, kB); });
    a.join();
    b.join();
    EXPECT_EQ(result_a, 1001);
    EXPECT_EQ(result_b, 0);
    EXPECT_EQ(Frames(kPushReg).size(), 2u);
}

TEST_F(GatewayTest, TwoRegistrationsAtOnceBothSucceedWhenBothAreAnswered) {
    // A login and a re-registration on reconnect may overlap; neither may cut the other's
    // wait short.
    sim.set_reply(kPushReg, oxa_sim::ReplyPlan::delayed(50ms));
    backend.SetPushRegisterTimeout(3000ms);
    // Both threads spin until each has arrived, so the two registrations start together and
    // overlap within the simulator's 50 ms delay; the 3000 ms limit is far above that delay.
    std::atomic<int> ready{0};
    int result_a = -1, result_b = -1;
    auto run = [&](uint64_t account, int& result) {
        ++ready;
        while (ready.load() < 2) std::this_thread::yield();
        result = backend.TradeGatewayPushRegister(client, account);
    };
    std::thread a(run, 1111, std::ref(result_a));
    std::thread b(run, 2222, std::ref(result_b));
    a.join();
    b.join();
    EXPECT_EQ(result_a, 0);
    EXPECT_EQ(result_b, 0);
    EXPECT_EQ(Frames(kPushReg).size(), 2u);
}

TEST_F(GatewayTest, LateAnswerOfAnEarlierRegistrationDoesNotWakeTheNext) {
    constexpr uint64_t kA = 1111, kB = 2222;
    // Queued plans are used in order, so the first registration frame gets the late answer and the
    // second gets none.
    sim.queue_reply(kPushReg, oxa_sim::ReplyPlan::late(150ms));  // A's answer, after A gave up
    sim.queue_reply(kPushReg, oxa_sim::ReplyPlan::never());     // B is never answered
    backend.SetPushRegisterTimeout(50ms);
    EXPECT_EQ(backend.TradeGatewayPushRegister(client, kA), 1001);
    // A gives up after 50 ms, and its answer arrives at about 150 ms, inside B's 400 ms wait.
    backend.SetPushRegisterTimeout(400ms);
    EXPECT_EQ(backend.TradeGatewayPushRegister(client, kB), 1001) << "A's late answer arrived during B's wait";
}

TEST_F(GatewayTest, AnswersFromAnotherThreadWakeTheWaiterEarly) {
    sim.set_reply(kPushReg, oxa_sim::ReplyPlan::delayed(30ms));
    const auto start = Clock::now();
    // The simulator answers after 30 ms on its own thread. Returning well under 5 s shows the
    // waiter is woken rather than timed out against the 10 s default.
    EXPECT_EQ(backend.TradeGatewayPushRegister(client, 77), 0);
    EXPECT_LT(Clock::now() - start, 5s);
}

// --- SendToServer / SendToGatewayServer -----------------------------------------------

TEST_F(GatewayTest, NoConnectionForTheNodeGives1003AndLogsSessionAndMessage) {
    // Node 9 has no connection, since TearDown cleared every slot. Both socket types and both
    // calls must give 1003, with the session in decimal and the message id in hex in the log line.
    const uint64_t session = Session(9, 4);
    struct Case {
        const char* op;
        std::function<int()> send;
    } cases[] = {
        {"SendToServer", [&] { return backend.SendToServer(session, 0x123, "ab", 2, 1); }},
        {"SendToGatewayServer", [&] { return backend.SendToGatewayServer(session, 0x123, "ab", 2, 1); }},
    };
    for (int sock_type : {1, 2}) {
        SockType = sock_type;
        for (const auto& c : cases) {
            LogCapture one;
            record = OXAErrorInfo{};
            EXPECT_EQ(c.send(), 1003) << c.op << " sock type " << sock_type;
            EXPECT_EQ(record.error_id, 1003) << c.op;
            EXPECT_EQ(Text(), GetErrorMsg(1003)) << c.op;
            const std::string line =
                std::string("[") + c.op + "] Tcp Client Get Null. ApiSession=" + std::to_string(session) + ",MsgId=0x123";
            EXPECT_EQ(one.Count(spdlog::level::err, line), 1u) << one.All();
        }
    }
    EXPECT_EQ(bus.SendCount(), 0u) << "bus mode still needs the node's connection";
}

TEST_F(GatewayTest, DisconnectedNodeGives1002) {
    // A connection that exists but never came up gives 1002 from both calls in TCP mode.
    _gArrTcpClient.Set(9, Idle());
    EXPECT_EQ(backend.SendToServer(Session(9, 1), 0x200, "x", 1, 1), 1002);
    EXPECT_EQ(record.error_id, 1002);
    EXPECT_EQ(Text(), GetErrorMsg(1002));
    record = OXAErrorInfo{};
    EXPECT_EQ(backend.SendToGatewayServer(Session(9, 1), 0x200, "x", 1, 1), 1002);
    EXPECT_EQ(record.error_id, 1002);
}

TEST_F(GatewayTest, ASendQueueThatCannotGrowGives1003) {
    // a gateway that reads nothing, and a connection whose send ring stops at 1 MiB segments
    oxa_test::FrameTestServer::Options o;
    o.keep_frames = false;
    oxa_test::FrameTestServer stalled(o);
    stalled.set_reading(false);
    auto small = MakeClient();
    small->set_send_ring(65536, 4, 1 << 20);
    ASSERT_EQ(small->connect("127.0.0.1", stalled.port()), 0);
    _gArrTcpClient.Set(4, small);
    // Up to 20000 sends of 16 KiB each. With the gateway not reading, the queue eventually cannot
    // take more, and the loop stops at the first non-zero code, which must be 1003.
    const std::vector<char> order(16384, 'o');
    int rc = 0;
    for (int i = 0; i < 20000 && rc == 0; ++i)
        rc = backend.SendToServer(Session(4, 2), 0x101, order.data(), static_cast<int>(order.size()), i);
    EXPECT_EQ(rc, 1003);
    EXPECT_EQ(record.error_id, 1003);
    EXPECT_EQ(Text(), GetErrorMsg(1003));
    small->stop();
}

TEST_F(GatewayTest, TcpModeSendsOnTheNodesConnection) {
    // Node 4 is mapped to the fixture's connected client, so Session(4, 2) routes to it.
    _gArrTcpClient.Set(4, client);
    const std::string order = "order-body";
    EXPECT_EQ(backend.SendToServer(Session(4, 2), 0x101, order.data(), static_cast<int>(order.size()), 77), 0);
    EXPECT_EQ(backend.SendToGatewayServer(Session(4, 2), 0x102, "q", 1, 78), 0);
    // Waiting for the later frame first, then reading the earlier one, relies on the simulator
    // keeping one connection's frames in the order sent.
    ASSERT_TRUE(sim.wait_for_frame(0x102, 5000ms).has_value());
    const auto order_frames = Frames(0x101);
    ASSERT_EQ(order_frames.size(), 1u);
    EXPECT_EQ(order_frames[0].request_id, 77u);
    EXPECT_EQ(std::string(order_frames[0].body.begin(), order_frames[0].body.end()), order);
    EXPECT_EQ(Frames(0x102)[0].request_id, 78u);
    EXPECT_EQ(bus.SendCount(), 0u);
}

TEST_F(GatewayTest, BusModeSendsOrdersThroughTheBusAndQueriesOverTcp) {
    // In bus mode, SendToServer goes to the bus with group and member -1 and the body as given,
    // while SendToGatewayServer still goes over TCP.
    SockType = 2;
    _gArrTcpClient.Set(4, client);
    const std::string order = "bus-order";
    EXPECT_EQ(backend.SendToServer(Session(4, 2), 0x101, order.data(), static_cast<int>(order.size()), 5), 0);
    const auto sends = bus.Sends();
    ASSERT_EQ(sends.size(), 1u);
    EXPECT_EQ(sends[0].msg_id, 0x101u);
    EXPECT_EQ(std::string(sends[0].body.begin(), sends[0].body.end()), order);
    EXPECT_EQ(sends[0].length, static_cast<int>(order.size()));
    EXPECT_EQ(sends[0].group, -1) << "every group";
    EXPECT_EQ(sends[0].member, -1) << "every member";

    EXPECT_EQ(backend.SendToGatewayServer(Session(4, 2), 0x102, "q", 1, 6), 0);
    ASSERT_TRUE(sim.wait_for_frame(0x102, 5000ms).has_value()) << "gateway messages stay on TCP";
    EXPECT_EQ(bus.SendCount(), 1u);
    EXPECT_TRUE(Frames(0x101).empty()) << "the order did not go over TCP";

    // The bus does not need the connection to be up, only to exist.
    _gArrTcpClient.Set(5, Idle());
    EXPECT_EQ(backend.SendToServer(Session(5, 1), 0x103, "y", 1, 7), 0);
    EXPECT_EQ(bus.SendCount(), 2u);
}

// Each malformed or refused send must give 1003 and a log line with the length in decimal. Only
// the first case, a well-formed send that the bus refuses, reaches the bus, so SendCount ends at
// 1.
TEST_F(GatewayTest, SendFailuresGive1003) {
    _gArrTcpClient.Set(4, client);
    struct Case {
        const char* what;
        int sock_type;
        bool bus_result;
        const void* body;
        int length;
    } cases[] = {
        {"bus refuses", 2, false, "abc", 3},
        {"bus: negative length", 2, true, "abc", -1},
        {"bus: no body for the length", 2, true, nullptr, 3},
        {"tcp: negative length", 1, true, "abc", -1},
        {"tcp: no body for the length", 1, true, nullptr, 3},
        {"tcp: body larger than a frame", 1, true, "abc", 0x7fffffff},
    };
    for (const auto& c : cases) {
        SockType = c.sock_type;
        bus.SetSendResult(c.bus_result);
        LogCapture one;
        record = OXAErrorInfo{};
        EXPECT_EQ(backend.SendToServer(Session(4, 1), 0x1ab, c.body, c.length, 1), 1003) << c.what;
        EXPECT_EQ(record.error_id, 1003) << c.what;
        const std::string line = "[SendToServer] Send Msg Failed. MsgID:0x1ab Len:[" + std::to_string(c.length) + "]";
        EXPECT_EQ(one.Count(spdlog::level::err, line), 1u) << c.what << "\n" << one.All();
    }
    EXPECT_EQ(bus.SendCount(), 1u) << "only the well-formed send reached the bus";

    SockType = 1;
    LogCapture one;
    EXPECT_EQ(backend.SendToGatewayServer(Session(4, 1), 0x1ac, nullptr, 3, 1), 1003);
    EXPECT_EQ(one.Count(spdlog::level::err, "[SendToGatewayServer] Send Msg Failed. MsgID:0x1ac Len:[3]"), 1u)
        << one.All();
    EXPECT_TRUE(Frames(0x1ab).empty());
}

TEST_F(GatewayTest, BusModeWithoutABusGives1003) {
    SockType = 2;
    // A back-end initialised with a null bus and no host. In bus mode, a send on a given
    // connection gives 1003.
    CInnerApiInterface no_bus;
    no_bus.Init(nullptr, &generator, &record);
    EXPECT_EQ(no_bus.SendToServer(client, 0x101, "a", 1, 1), 1003);
    EXPECT_EQ(record.error_id, 1003);
}

TEST_F(GatewayTest, SendOnAGivenConnection) {
    // The overloads that take a connection directly: a connected one gives 0, one that never
    // connected gives 1002, and a null pointer gives 1003.
    EXPECT_EQ(backend.SendToServer(client, 0x111, "a", 1, 3), 0);
    EXPECT_EQ(backend.SendToGatewayServer(client, 0x112, "b", 1, 4), 0);
    ASSERT_TRUE(sim.wait_for_frame(0x112, 5000ms).has_value());
    EXPECT_EQ(Frames(0x111).size(), 1u);
    EXPECT_EQ(backend.SendToServer(Idle(), 0x113, "a", 1, 3), 1002);
    EXPECT_EQ(backend.SendToServer(std::shared_ptr<TcpClient>(), 0x113, "a", 1, 3), 1003);
    EXPECT_EQ(backend.SendToGatewayServer(std::shared_ptr<TcpClient>(), 0x113, "a", 1, 3), 1003);
}
