// The skeleton the three back-ends share, seen through each of them: the waits each starts with,
// and an order's way through the shared request path (gate, order flag, id, pack, send), which
// takes nothing from the heap. Sends go to the back-end's send hook, where the login is answered
// inside its send, as an answer that comes before the wait begins.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <memory>
#include <new>
#include <string>
#include <thread>
#include <vector>

#include "api/ApiGlobals.h"
#include "api/IdGenerator.h"
#include "api_common/CInnerApiInterface/TcpClientArray.h"
#include "core/margin_api/MarginTraderImpl.h"
#include "core/option_api/OptionTraderImpl.h"
#include "core/spot_api/SpotTraderImpl.h"
#include "infra/tcp_framework/client/TcpClient.h"
#include "support/SessionState.h"

namespace {

// Allocations made by the counting thread while it counts.
thread_local bool t_counting = false;
thread_local std::size_t t_allocations = 0;

}  // namespace

// Kept out of line: inlined into a caller, the compiler sees free() meet a new-expression.
__attribute__((noinline)) void* operator new(std::size_t size) {
    if (t_counting) ++t_allocations;
    if (void* p = std::malloc(size != 0 ? size : 1)) return p;
    throw std::bad_alloc();
}
__attribute__((noinline)) void operator delete(void* p) noexcept { std::free(p); }
__attribute__((noinline)) void operator delete(void* p, std::size_t) noexcept { std::free(p); }

namespace {

using namespace std::chrono_literals;
using OXA::API::CBusinessBackend;

using Bytes = std::vector<uint8_t>;

template <typename T>
void Put(Bytes& b, std::size_t off, T v) {
    std::memcpy(b.data() + off, &v, sizeof v);
}

constexpr uint64_t kAccount = 61001;
constexpr uint32_t kNode = 4;
constexpr uint32_t kFundIndex = 9;
constexpr uint64_t kSession = uint64_t{kNode} << 16 | kFundIndex;

// The accepted login answer of each business, at the offsets its wire gives.
Bytes SpotLoginAnswer() {
    Bytes b(60, 0);
    Put<uint64_t>(b, 8, kAccount);
    Put<int32_t>(b, 24, 20261215);
    Put<uint32_t>(b, 32, kFundIndex);
    Put<int32_t>(b, 36, 100);     // OrderNoIndex
    Put<uint32_t>(b, 40, 5001);   // session number
    Put<int32_t>(b, 48, kNode);
    return b;
}

Bytes MarginLoginAnswer() {
    Bytes b(19 + 310, 0);
    Put<uint64_t>(b, 0, 100005);  // head: session number, then has_data
    b[17] = 1;
    Put<uint64_t>(b, 19 + 0, kAccount);
    Put<uint32_t>(b, 19 + 8, kFundIndex);
    Put<uint64_t>(b, 19 + 12, 100005);
    Put<uint32_t>(b, 19 + 22, 100);  // OrderNoIndex
    Put<uint32_t>(b, 19 + 54, 20261215);
    Put<uint32_t>(b, 19 + 58, kNode);
    return b;
}

Bytes OptionLoginAnswer() {
    Bytes b(415, 0);
    Put<uint64_t>(b, 0, kAccount);
    Put<uint64_t>(b, 8, 7001);
    Put<uint32_t>(b, 383, 20261215);
    Put<uint32_t>(b, 387, kNode);
    Put<uint64_t>(b, 391, kFundIndex);
    Put<uint64_t>(b, 399, 100);
    return b;
}

struct Business {
    const char* name;
    std::function<CBusinessBackend*()> make;
    uint32_t login_request;
    uint32_t login_answer;
    Bytes (*answer)();
    uint8_t business_type;  // of the order
    std::chrono::milliseconds login_wait;  // the wait the back-end starts with
};

const Business kBusinesses[] = {
    {"spot", [] { return new OXA::API::SpotTraderImpl(); }, 0x10a, 0x10b, &SpotLoginAnswer,
     OXA_BUSINESS_TYPE_CASH, 30000ms},
    {"margin", [] { return new OXA::API::MarginTraderImpl(); }, 0x203, 0x204, &MarginLoginAnswer,
     OXA_BUSINESS_TYPE_CASH, 30000ms},
    {"option", [] { return new OXA::API::OptionTraderImpl(); }, 0x401, 0x500, &OptionLoginAnswer,
     OXA_BUSINESS_TYPE_OPTION, 10000ms},
};

// A limit order of the business that every back-end takes.
OrderInsertInfo OrderOf(const Business& b) {
    OrderInsertInfo order{};
    std::strcpy(order.ticker, "600000");
    order.market = 1;
    order.price = 10.5;
    order.quantity = 100;
    order.price_type = 1;
    order.side = 1;
    order.position_effect = 1;
    order.business_type = b.business_type;
    return order;
}

class BusinessBackendTest : public ::testing::TestWithParam<Business> {
protected:
    void SetUp() override {
        oxa_test::ResetSessionState();
        OXA::API::SockType.store(2);  // bus mode: the push registration sends nothing
        backend_.reset(GetParam().make());
        backend_->Init(nullptr, &generator_, &error_);
        CBusinessBackend::Timeouts t = backend_->GetTimeouts();
        t.login = 5000ms;  // answered inside the send: never waited for
        backend_->SetTimeouts(t);
        backend_->SetSendHook([this](bool, uint64_t, uint32_t msg, const void*, int, int request_id) {
            ++sent_;
            if (msg == GetParam().login_request) {
                const Bytes answer = GetParam().answer();
                backend_->OnRecv(request_id, GetParam().login_answer, reinterpret_cast<const char*>(answer.data()),
                                 static_cast<int>(answer.size()), 0, 0, 0, 0, kNode);
            }
            return 0;
        });
    }
    void TearDown() override {
        backend_->Release();
        backend_.reset();
        oxa_test::ResetSessionState();
    }

    OXA::API::CIdGenerator generator_{3};
    OXAErrorInfo error_{};
    std::unique_ptr<CBusinessBackend> backend_;
    int sent_ = 0;
};

TEST_P(BusinessBackendTest, StartsWithTheWaitsOfItsBusiness) {
    const Business& b = GetParam();
    const std::unique_ptr<CBusinessBackend> fresh(b.make());
    EXPECT_EQ(fresh->GetTimeouts().login, b.login_wait) << b.name;
    EXPECT_EQ(fresh->GetTimeouts().sync, 10000ms) << b.name;
    EXPECT_EQ(fresh->GetTimeouts().subscribe, 10000ms) << b.name;
    fresh->Release();
}

TEST_P(BusinessBackendTest, AnOrderTakesNothingFromTheHeap) {
    const Business& b = GetParam();
    ASSERT_EQ(backend_->Login(nullptr, kAccount), kSession) << b.name << " " << error_.error_id;

    const OrderInsertInfo order = OrderOf(b);
    const int before = sent_;
    uint64_t ids[8] = {};
    t_allocations = 0;
    t_counting = true;
    for (uint64_t& id : ids) id = backend_->InsertOrder(&order, kSession);
    t_counting = false;
    EXPECT_EQ(t_allocations, 0u) << b.name;
    EXPECT_EQ(sent_ - before, 8) << b.name;
    for (int i = 0; i < 8; ++i) {
        EXPECT_EQ(ids[i] >> 40, kSession) << b.name;
        if (i > 0) {
            EXPECT_EQ(ids[i], ids[i - 1] + 1) << b.name;
        }
    }
}

// The node's connection may be replaced while orders from several threads go out: each order
// holds the one it found until its send is done, and a replaced connection ends once no order
// holds it, on a thread that no longer holds the order flag (its end joins its threads). Sent
// to the hook, each order has its id; over TCP, each asks the connection it holds whether it is
// up (none of these ever is), which must not have ended under it.
TEST_P(BusinessBackendTest, AConnectionReplacedUnderOrdersEndsOnceNoOrderHoldsIt) {
    const Business& b = GetParam();
    ASSERT_EQ(backend_->Login(nullptr, kAccount), kSession) << b.name << " " << error_.error_id;
    const OrderInsertInfo order = OrderOf(b);

    using tcp_framework::client::TcpClient;
    for (const bool over_tcp : {false, true}) {
        SCOPED_TRACE(over_tcp ? "over TCP" : "to the hook");
        if (over_tcp) {
            backend_->SetSendHook(nullptr);
            OXA::API::SockType.store(1);
        }
        std::atomic<int> made{0};
        std::atomic<int> ended{0};
        auto make = [&] {
            ++made;
            return std::shared_ptr<TcpClient>(new TcpClient(0, nullptr), [&ended](TcpClient* c) {
                delete c;
                ++ended;
            });
        };
        constexpr int kThreads = 4;
        std::atomic<bool> done{false};
        std::atomic<uint64_t> placed{0};
        std::vector<std::vector<uint64_t>> ids(kThreads);
        std::vector<std::thread> senders;
        for (int t = 0; t < kThreads; ++t) {
            senders.emplace_back([&, t] {
                while (!done.load(std::memory_order_acquire)) {
                    ids[t].push_back(backend_->InsertOrder(&order, kSession));
                    placed.fetch_add(1, std::memory_order_relaxed);
                }
            });
        }
        // the last one a connection, which orders then find and hold for their sends
        for (int i = 0; i < 300; ++i) OXA::API::_gArrTcpClient.Set(kNode, i % 3 == 1 ? nullptr : make());
        const uint64_t before = placed.load();
        const auto deadline = std::chrono::steady_clock::now() + 10s;
        while (placed.load() < before + 100 && std::chrono::steady_clock::now() < deadline) std::this_thread::yield();
        done.store(true, std::memory_order_release);
        for (std::thread& t : senders) t.join();
        OXA::API::_gArrTcpClient.Set(kNode, nullptr);

        EXPECT_EQ(ended.load(), made.load()) << b.name;
        std::vector<uint64_t> all;
        for (const auto& v : ids) all.insert(all.end(), v.begin(), v.end());
        ASSERT_FALSE(all.empty()) << b.name;
        if (over_tcp) {
            EXPECT_EQ(std::count(all.begin(), all.end(), uint64_t{0}), static_cast<long>(all.size())) << b.name;
            continue;
        }
        EXPECT_EQ(std::count(all.begin(), all.end(), uint64_t{0}), 0) << b.name;
        std::sort(all.begin(), all.end());
        EXPECT_EQ(std::adjacent_find(all.begin(), all.end()), all.end()) << b.name << ": an id given twice";
        EXPECT_EQ(all.back() - all.front() + 1, all.size()) << b.name << ": the ids are not one run";
    }
}

INSTANTIATE_TEST_SUITE_P(EachBusiness, BusinessBackendTest, ::testing::ValuesIn(kBusinesses),
                         [](const ::testing::TestParamInfo<Business>& info) { return std::string(info.param.name); });

}  // namespace
