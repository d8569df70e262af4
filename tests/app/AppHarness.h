// What the application tests share. They are built as an application is: against the shipped
// shared object and its public headers only, with the application's own spdlog (the shared
// Debian library), never the library's internals. The gateway is the simulated gateway program,
// run as a child process.
#pragma once

#include <gtest/gtest.h>
#include <unistd.h>

#include <oxa_api/TraderApi.h>

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <set>
#include <sstream>
#include <string>

#include "tools/SimProgram.h"

namespace app_test {

using namespace std::chrono_literals;

// A fresh folder below /tmp, removed with what it holds when the object goes.
class TempDir {
public:
    explicit TempDir(const char* stem) {
        std::string pattern = std::string("/tmp/") + stem + "_XXXXXX";
        if (::mkdtemp(pattern.data()) != nullptr) m_path = pattern;
    }
    ~TempDir() {
        std::error_code ec;
        if (!m_path.empty()) std::filesystem::remove_all(m_path, ec);
    }
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;
    const std::string& path() const { return m_path; }

private:
    std::string m_path;
};

inline std::string ReadFile(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream out;
    out << in.rdbuf();
    return out.str();
}

// The one file the library's daily sink made in `dir` (<stem>_YYYY-MM-DD.log), or empty.
inline std::filesystem::path DailyFile(const std::string& dir) {
    std::error_code ec;
    std::filesystem::path found;
    for (const auto& e : std::filesystem::directory_iterator(dir, ec)) {
        if (!found.empty()) return {};
        found = e.path();
    }
    return found;
}

// The simulated gateway on a free loopback port.
struct Gateway {
    sim_test::Program program;
    uint16_t port = 0;

    bool Start() {
        const std::string bin = sim_test::sim_binary();
        if (::access(bin.c_str(), X_OK) != 0) return false;
        if (!program.spawn(bin, {"--port", "0"}, true)) return false;
        const auto first = program.line(5000ms);
        if (!first) return false;
        const auto bound = sim_test::port_of(*first);
        port = bound ? *bound : 0;
        return port != 0;
    }
};

// Counts order events and security-info answers, each wait bounded.
class CountingSpi : public OXA::API::TraderSpi {
public:
    void OnOrderEvent(OXAOrderInfo* o, OXAErrorInfo*, uint64_t) override {
        std::lock_guard<std::mutex> lk(m_mutex);
        m_orders.insert(o->order_oxa_id);
        m_changed.notify_all();
    }
    void OnQuerySecurityInfo(OXASecurityInfo*, OXAErrorInfo*, int request_id, bool is_last, uint64_t) override {
        if (!is_last) return;
        std::lock_guard<std::mutex> lk(m_mutex);
        m_queries.insert(request_id);
        m_changed.notify_all();
    }
    bool WaitOrder(uint64_t id, std::chrono::milliseconds bound = 10000ms) {
        std::unique_lock<std::mutex> lk(m_mutex);
        return m_changed.wait_for(lk, bound, [&] { return m_orders.count(id) != 0; });
    }
    bool WaitQuery(int request_id, std::chrono::milliseconds bound = 10000ms) {
        std::unique_lock<std::mutex> lk(m_mutex);
        return m_changed.wait_for(lk, bound, [&] { return m_queries.count(request_id) != 0; });
    }

private:
    std::mutex m_mutex;
    std::condition_variable m_changed;
    std::set<uint64_t> m_orders;
    std::set<int> m_queries;
};

// A buy of 100 600000 at 10.50, which the simulated gateway's book fills.
inline OrderInsertInfo FilledBuy() {
    OrderInsertInfo order{};
    order.order_client_id = 1;
    std::strncpy(order.ticker, "600000", sizeof order.ticker - 1);
    order.market = OXA_MKT_2;
    order.price = 10.50;
    order.quantity = 100;
    order.price_type = OXA_PRICE_TYPE_1;
    order.side = OXA_SIDE_BUY;
    order.business_type = OXA_BUSINESS_TYPE_CASH;
    return order;
}

inline TickerQueryParam Security(const char* ticker) {
    TickerQueryParam q{};
    std::strncpy(q.ticker, ticker, sizeof q.ticker - 1);
    q.market = OXA_MKT_2;
    return q;
}

}  // namespace app_test
