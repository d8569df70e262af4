// Shared by the option driver tests: bodies written at the test's own offsets, a callback object
// that keeps a copy of everything it is given, and a back-end whose sends go to a hook.
#pragma once

#include <gtest/gtest.h>

#include <oxa_api/TraderSpi.h>

#include <cstdint>
#include <cstring>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

#include "api/ApiGlobals.h"
#include "api/IdGenerator.h"
#include "api/SessionTables.h"
#include "core/option_api/OptTradeDriver.h"
#include "core/option_api/OptionTraderImpl.h"
#include "support/SessionState.h"

namespace opt_test {

using Bytes = std::vector<uint8_t>;
using OXA::API::OptionTraderImpl;

// A body of n bytes filled with filler, written field by field.
struct Body {
    // The whole record, sized once at construction; put, ch and text do no bounds check, so every
    // offset plus the width written must stay within size().
    Bytes b;
    // Bytes no setter touches keep filler: the pushes tests use 0xEE so a field the handler reads
    // but the test never wrote shows as a nonzero value rather than a quiet zero.
    explicit Body(std::size_t n, uint8_t filler = 0) : b(n, filler) {}
    template <typename T>
    Body& put(std::size_t off, T v) {
        // Copies the sizeof(T) bytes of v in host byte order; memcpy allows any offset, including
        // the unaligned ones the wire records use, such as put<uint64_t>(59, ...). Returning *this
        // lets calls chain.
        std::memcpy(b.data() + off, &v, sizeof v);
        return *this;
    }
    Body& ch(std::size_t off, char c) {
        // Writes exactly one byte, used for the one-character wire codes.
        b[off] = static_cast<uint8_t>(c);
        return *this;
    }
    // text bytes as they are, no terminator added
    Body& text(std::size_t off, const std::string& s) {
        // Only s.size() bytes are written, so a string made from a literal stops at its first NUL;
        // to put a terminator into the record, callers pass an explicit length, as in
        // std::string("ok\0", 3).
        std::memcpy(b.data() + off, s.data(), s.size());
        return *this;
    }
    // The record length handed to the receive slot.
    std::size_t size() const { return b.size(); }
};

inline uint64_t Le(const Bytes& b, std::size_t off, std::size_t n) {
    uint64_t v = 0;
    // Little-endian read of n bytes starting at off: bytes {0x34, 0x12} with n = 2 give 0x1234.
    // b.at throws std::out_of_range if the range runs past the end.
    for (std::size_t i = 0; i < n; ++i) v |= uint64_t{b.at(off + i)} << (8 * i);
    return v;
}

// A field of a packed record, read by value (a reference to it may be misaligned).
template <typename T>
T V(T v) {
    // Taking T by value makes the caller copy the packed field, so EXPECT_EQ binds its reference
    // to this copy, not to the field itself.
    return v;
}

// Everything the option callbacks hand over, copied.
struct Call {
    // The callback's name, as passed by its override; Count matches on this exact string.
    std::string op;
    uint64_t session = 0;
    // Set only by query and paged answers; push events leave it 0.
    int request_id = 0;
    // Always false for OnQueryFund, which carries no last flag.
    bool last = false;
    // True when the callback got a null record; the call is still kept in calls, but nothing is
    // added to the record vector.
    bool null_record = false;
    // The error fields are filled only when a non-null OXAErrorInfo came with the call; otherwise
    // they stay 0 and empty.
    int32_t error_id = 0;
    std::string error_msg;
    // Only paged answers set these three, copied unchanged from the callback's arguments.
    int64_t req_count = 0, index = 0, reference = 0;
};

// Each override sends its arguments to Event, Answer or Paged. These build a Call, and Keep
// appends it along with a copy of the record. Several callbacks share one vector: orders receives
// OnOrderEvent, OnQueryOrder and OnQueryOrderByPage, so a test that mixes them reads one combined
// list.
class RecordingSpi : public OXA::API::TraderSpi {
public:
    // One entry per callback, in arrival order, null records included, so its size can exceed the
    // total held by all the record vectors.
    std::vector<Call> calls;
    std::vector<OXAOrderInfo> orders;
    std::vector<OXATradeReport> trades;
    std::vector<OXAOrderCancelInfo> cancels;
    std::vector<OXAOrderExecuteInfo> executes;
    std::vector<OXAOptCombOrderInfo> comb_orders;
    std::vector<OXAOptCombTradeReport> comb_trades;
    std::vector<OXAFundTransferNotice> transfers;
    std::vector<OXAPositionInfo> positions;
    std::vector<OXAAssetInfo> assets;
    std::vector<OXAFundInfo> funds;
    std::vector<OXAOptionAuctionInfo> auctions;
    std::vector<OXAOptCombPositionInfo> comb_positions;
    std::vector<OXAOptCombStrategyInfo> strategies;
    std::vector<OXAOptCombExecPositionInfo> exec_positions;
    // Runs after each call is recorded, on the thread that made the callback, with mu released.
    std::function<void(const Call&)> on_call;

    void OnOrderEvent(OXAOrderInfo* r, OXAErrorInfo* e, uint64_t s) override { Event("OnOrderEvent", r, orders, e, s); }
    void OnTradeEvent(OXATradeReport* r, uint64_t s) override { Event("OnTradeEvent", r, trades, nullptr, s); }
    void OnCancelOrderEvent(OXAOrderCancelInfo* r, OXAErrorInfo* e, uint64_t s) override {
        Event("OnCancelOrderEvent", r, cancels, e, s);
    }
    void OnOrderExecute(OXAOrderExecuteInfo* r, OXAErrorInfo* e, uint64_t s) override {
        Event("OnOrderExecute", r, executes, e, s);
    }
    void OnOptionCombinedOrderEvent(OXAOptCombOrderInfo* r, OXAErrorInfo* e, uint64_t s) override {
        Event("OnOptionCombinedOrderEvent", r, comb_orders, e, s);
    }
    void OnOptionCombinedTradeEvent(OXAOptCombTradeReport* r, uint64_t s) override {
        Event("OnOptionCombinedTradeEvent", r, comb_trades, nullptr, s);
    }
    void OnFundTransfer(OXAFundTransferNotice* r, OXAErrorInfo* e, uint64_t s) override {
        Event("OnFundTransfer", r, transfers, e, s);
    }

    void OnQueryOrder(OXAOrderInfo* r, OXAErrorInfo* e, int id, bool last, uint64_t s) override {
        Answer("OnQueryOrder", r, orders, e, id, last, s);
    }
    void OnQueryTrade(OXATradeReport* r, OXAErrorInfo* e, int id, bool last, uint64_t s) override {
        Answer("OnQueryTrade", r, trades, e, id, last, s);
    }
    void OnQueryPosition(OXAPositionInfo* r, OXAErrorInfo* e, int id, bool last, uint64_t s) override {
        Answer("OnQueryPosition", r, positions, e, id, last, s);
    }
    void OnQueryAsset(OXAAssetInfo* r, OXAErrorInfo* e, int id, bool last, uint64_t s) override {
        Answer("OnQueryAsset", r, assets, e, id, last, s);
    }
    // With no last argument to pass on, this answer is recorded with last false, so LastCount
    // never counts it.
    void OnQueryFund(OXAFundInfo* r, OXAErrorInfo* e, int id, uint64_t s) override {
        Answer("OnQueryFund", r, funds, e, id, false, s);
    }
    void OnQueryFundTransfer(OXAFundTransferNotice* r, OXAErrorInfo* e, int id, bool last, uint64_t s) override {
        Answer("OnQueryFundTransfer", r, transfers, e, id, last, s);
    }
    void OnQueryOptionAuctionInfo(OXAOptionAuctionInfo* r, OXAErrorInfo* e, int id, bool last, uint64_t s) override {
        Answer("OnQueryOptionAuctionInfo", r, auctions, e, id, last, s);
    }
    void OnQueryOptionCombinedOrders(OXAOptCombOrderInfo* r, OXAErrorInfo* e, int id, bool last,
                                     uint64_t s) override {
        Answer("OnQueryOptionCombinedOrders", r, comb_orders, e, id, last, s);
    }
    void OnQueryOptionCombinedTrades(OXAOptCombTradeReport* r, OXAErrorInfo* e, int id, bool last,
                                     uint64_t s) override {
        Answer("OnQueryOptionCombinedTrades", r, comb_trades, e, id, last, s);
    }
    void OnQueryOptionCombinedPosition(OXAOptCombPositionInfo* r, OXAErrorInfo* e, int id, bool last,
                                       uint64_t s) override {
        Answer("OnQueryOptionCombinedPosition", r, comb_positions, e, id, last, s);
    }
    void OnQueryOptionCombinedStrategyInfo(OXAOptCombStrategyInfo* r, OXAErrorInfo* e, int id, bool last,
                                           uint64_t s) override {
        Answer("OnQueryOptionCombinedStrategyInfo", r, strategies, e, id, last, s);
    }
    void OnQueryOptionCombinedExecPosition(OXAOptCombExecPositionInfo* r, OXAErrorInfo* e, int id, bool last,
                                           uint64_t s) override {
        Answer("OnQueryOptionCombinedExecPosition", r, exec_positions, e, id, last, s);
    }
    // Paged answers carry no error info, so error_id and error_msg stay empty for them.
    void OnQueryOrderByPage(OXAOrderInfo* r, int64_t rc, int64_t idx, int64_t ref, int id, bool last,
                            uint64_t s) override {
        Paged("OnQueryOrderByPage", r, orders, rc, idx, ref, id, last, s);
    }
    void OnQueryTradeByPage(OXATradeReport* r, int64_t rc, int64_t idx, int64_t ref, int id, bool last,
                            uint64_t s) override {
        Paged("OnQueryTradeByPage", r, trades, rc, idx, ref, id, last, s);
    }
    void OnQueryPositionByPage(OXAPositionInfo* r, int64_t rc, int64_t idx, int64_t ref, int id, bool last,
                               uint64_t s) override {
        Paged("OnQueryPositionByPage", r, positions, rc, idx, ref, id, last, s);
    }

    std::size_t Count(const std::string& op) {
        // Takes mu so a count can run while callbacks arrive on another thread.
        std::lock_guard<std::mutex> lk(mu);
        std::size_t n = 0;
        // A bool adds as 0 or 1, so n ends up as the number of calls whose op matches exactly.
        for (const Call& c : calls) n += c.op == op;
        return n;
    }
    // Counts the calls flagged last, for example one for each finished query.
    std::size_t LastCount() {
        std::lock_guard<std::mutex> lk(mu);
        std::size_t n = 0;
        for (const Call& c : calls) n += c.last;
        return n;
    }
    std::size_t Size() {
        std::lock_guard<std::mutex> lk(mu);
        return calls.size();
    }
    // Empties every recorded list but keeps on_call, so a hook set before Clear stays active.
    void Clear() {
        std::lock_guard<std::mutex> lk(mu);
        calls.clear();
        orders.clear();
        trades.clear();
        cancels.clear();
        executes.clear();
        comb_orders.clear();
        comb_trades.clear();
        transfers.clear();
        positions.clear();
        assets.clear();
        funds.clear();
        auctions.clear();
        comb_positions.clear();
        strategies.clear();
        exec_positions.clear();
    }
    // Guards calls and the record vectors inside the helpers. It is public, and tests that read
    // the vectors directly, such as spi_.orders[0], do so without taking it.
    std::mutex mu;

private:
    // Push events have no request id and no last flag, so those fields keep their defaults.
    template <typename R>
    void Event(const char* op, R* r, std::vector<R>& out, OXAErrorInfo* e, uint64_t s) {
        Call c;
        c.op = op;
        c.session = s;
        c.null_record = r == nullptr;
        if (e) {
            c.error_id = e->error_id;
            // strnlen stops at the array's size, so a message that fills error_msg with no
            // terminator is copied in full and nothing past the array is read.
            c.error_msg.assign(e->error_msg, strnlen(e->error_msg, sizeof e->error_msg));
        }
        Keep(c, r, out);
    }
    template <typename R>
    void Answer(const char* op, R* r, std::vector<R>& out, OXAErrorInfo* e, int id, bool last, uint64_t s) {
        Call c;
        c.op = op;
        c.session = s;
        c.request_id = id;
        c.last = last;
        c.null_record = r == nullptr;
        if (e) {
            c.error_id = e->error_id;
            c.error_msg.assign(e->error_msg, strnlen(e->error_msg, sizeof e->error_msg));
        }
        Keep(c, r, out);
    }
    template <typename R>
    void Paged(const char* op, R* r, std::vector<R>& out, int64_t rc, int64_t idx, int64_t ref, int id, bool last,
               uint64_t s) {
        Call c;
        c.op = op;
        c.session = s;
        c.request_id = id;
        c.last = last;
        c.null_record = r == nullptr;
        c.req_count = rc;
        c.index = idx;
        c.reference = ref;
        Keep(c, r, out);
    }
    template <typename R>
    void Keep(const Call& c, R* r, std::vector<R>& out) {
        // The hook is copied under the lock and called after it is released. std::mutex is not
        // recursive, so a hook that calls Count, Size or Clear would deadlock if it ran while mu
        // is held.
        std::function<void(const Call&)> hook;
        {
            std::lock_guard<std::mutex> lk(mu);
            calls.push_back(c);
            // Takes a copy of *r, so the recorded value does not depend on the caller's buffer
            // after the callback returns.
            if (r) out.push_back(*r);
            hook = on_call;
        }
        if (hook) hook(c);
    }
};

// What the back-end sent through its hook.
struct Sent {
    // The first argument the back-end gave its send hook, stored as received.
    bool gateway;
    uint64_t session_id;
    uint32_t msg_id;
    // A copy of the len bytes at body, taken inside the hook while the buffer is still valid.
    Bytes body;
    int request_id;
};

// An option back-end that sends through a hook, with the driver bound and the callbacks recorded.
class OptionDriverFixture : public ::testing::Test {
public:
    // The id generator is built with this value. The pushes tests put 6 in bits 32 to 39 of their
    // order ids and expect records to carry client_id 6.
    static constexpr uint8_t kClientId = 6;

    void SetUp() override {
        // what earlier tests left in the process: sessions, rate windows, queries being paged
        oxa_test::ResetSessionState();
        // Clears the queries left being paged and restores the page limit, so a limit one test
        // changed does not carry into the next.
        OXA::API::OPT::Continuations().Clear();
        OXA::API::OPT::SetContinuePageLimit(OXA::API::PageContinuation::kDefaultPageLimit);
        OXA::API::SockType.store(2);  // bus mode: push registration sends nothing
        // A fresh back-end for each test. It is given generator_ and error_, which are fixture
        // members and outlive it until TearDown deletes it.
        api_ = new OptionTraderImpl();
        api_->Init(nullptr, &generator_, &error_);
        api_->RegisterSpi(&spi_);
        // SetTimeouts replaces all three waits at once, so each one is set explicitly here.
        OptionTraderImpl::Timeouts t;
        t.login = std::chrono::milliseconds(5000);  // an answer inside the send never waits for it
        t.sync = std::chrono::milliseconds(2000);
        t.subscribe = std::chrono::milliseconds(2000);
        api_->SetTimeouts(t);
        // Every send lands here: the body is copied into sent_ under mu_, and the hook's return
        // value (0 when no hook is set) goes back to the back-end as the send's result.
        api_->SetSendHook([this](bool gateway, uint64_t session, uint32_t msg, const void* body, int len, int req) {
            Sent s{gateway, session, msg,
                   Bytes(static_cast<const uint8_t*>(body), static_cast<const uint8_t*>(body) + len), req};
            std::function<int(const Sent&)> on;
            {
                std::lock_guard<std::mutex> lk(mu_);
                sent_.push_back(s);
                // on_send_ is copied under the lock and called after it is released, so a hook
                // that calls Deliver or SentOf (LogIn's hook delivers the login answer) does not
                // deadlock on mu_.
                on = on_send_;
            }
            return on ? on(s) : 0;
        });
    }
    void TearDown() override {
        // Release runs before delete while spi_ and the hooks are still alive, since the fixture's
        // members outlive TearDown.
        api_->Release();
        delete api_;
    }

    // frame_id: the request id of the answer's frame (a response carries its request's).
    void Deliver(uint32_t msg, const Bytes& body, uint32_t node = 0, int frame_id = 0) {
        // An empty body reaches OnRecv as a null pointer with length 0, not as a pointer to zero
        // bytes.
        api_->OnRecv(frame_id, msg, body.empty() ? nullptr : reinterpret_cast<const char*>(body.data()),
                     static_cast<int>(body.size()), 0, 0, 0, 0, node);
    }
    // Replaces the send hook; passing nullptr removes it, and sends are then only recorded.
    void OnSend(std::function<int(const Sent&)> f) {
        std::lock_guard<std::mutex> lk(mu_);
        on_send_ = std::move(f);
    }
    // Copies, in send order, every recorded send with this message id.
    std::vector<Sent> SentOf(uint32_t msg) {
        std::lock_guard<std::mutex> lk(mu_);
        std::vector<Sent> out;
        for (const auto& s : sent_)
            if (s.msg_id == msg) out.push_back(s);
        return out;
    }
    std::size_t SentCount() {
        std::lock_guard<std::mutex> lk(mu_);
        return sent_.size();
    }

    // Logs an account in through the hook: the 0x401 is answered inside its send.
    uint64_t LogIn(uint64_t account, uint32_t node, uint64_t fund_index, uint64_t session_no) {
        // Only the 0x401 send is answered. The 415-byte 0x500 answer echoes the request's first 8
        // bytes at offset 0, puts session_no at 8, a fixed value at 383, node at 387 and
        // fund_index at 391.
        OnSend([=](const Sent& s) {
            if (s.msg_id != 0x401) return 0;
            Body a(415);
            a.put<uint64_t>(0, Le(s.body, 0, 8)).put<uint64_t>(8, session_no).put<uint32_t>(383, 20261215);
            a.put<uint32_t>(387, node).put<uint64_t>(391, fund_index);
            // Delivered inside the send, before Login starts waiting, so the 5000 ms login timeout
            // is never reached.
            Deliver(0x500, a.b);
            return 0;
        });
        const uint64_t session = api_->Login(nullptr, account);
        // Removes the hook so later sends are not answered as logins.
        OnSend(nullptr);
        return session;
    }

    OXA::API::CIdGenerator generator_{kClientId};
    OXAErrorInfo error_{};
    OptionTraderImpl* api_ = nullptr;
    RecordingSpi spi_;
    std::mutex mu_;
    std::vector<Sent> sent_;
    std::function<int(const Sent&)> on_send_;
};

// The fields a push and a query row of the same record both carry, at the test's own offsets:
// Put* gives each field a value no other field has, Expect* checks them all, so a field read
// at a swapped or shifted offset shows.
struct TradeAt {
    // Each member is the byte offset of that field in one particular push or query row, so one
    // PutTrade/ExpectTrade pair serves records with different layouts.
    std::size_t market, exec_id, quantity, trade_time, trade_amount, report_index, branch_pbu;
};

inline void PutTrade(Body& b, const TradeAt& at) {
    // Each field gets a value no other field has (market 3, quantity 0x1111, time 0x2222, index
    // 0x3333), so reading one field at another's offset fails a check.
    b.put<int32_t>(at.market, 3).text(at.exec_id, "EXEC0000000000017").put<int64_t>(at.quantity, 0x1111);
    b.put<int64_t>(at.trade_time, 0x2222).put<double>(at.trade_amount, 2.5).put<uint64_t>(at.report_index, 0x3333);
    b.text(at.branch_pbu, "PBU777");
}

template <typename Rec>
void ExpectTrade(const Rec& t) {
    EXPECT_EQ(V(t.market), 3);
    EXPECT_STREQ(t.exec_id, "EXEC0000000000017");
    EXPECT_EQ(V(t.quantity), 0x1111);
    EXPECT_EQ(V(t.trade_time), 0x2222);
    EXPECT_DOUBLE_EQ(V(t.trade_amount), 2.5);
    EXPECT_EQ(V(t.report_index), 0x3333u);
    EXPECT_STREQ(t.branch_pbu, "PBU777");
    EXPECT_EQ(t.trade_type, '0');
}

// The one trade report a delivery gave, single-leg or combination, with every shared field.
inline void ExpectOneTrade(const RecordingSpi& spi, bool combination) {
    // ASSERT_EQ returns from this void function on failure, so the [0] below is never read from an
    // empty vector.
    if (combination) {
        ASSERT_EQ(spi.comb_trades.size(), 1u);
        ExpectTrade(spi.comb_trades[0]);
    } else {
        ASSERT_EQ(spi.trades.size(), 1u);
        ExpectTrade(spi.trades[0]);
    }
}

struct CombOrderAt {
    // times is the offset of three adjacent int64 values, insert, update and cancel time, at
    // times, times + 8 and times + 16.
    std::size_t order_id, client_id, market, quantity, qty_traded, times, trade_amount, local_id, status,
        submit_status, strategy_id, comb_num;
};

inline void PutCombOrder(Body& b, const CombOrderAt& at, uint64_t id) {
    // 0x700000044 has bits above bit 31 set, so ExpectCombOrder's 0x44 checks that the client id
    // keeps only its low 32 bits.
    b.put<uint64_t>(at.order_id, id).put<uint64_t>(at.client_id, 0x700000044ull).put<int32_t>(at.market, 2);
    b.put<int64_t>(at.quantity, 0x51).put<int64_t>(at.qty_traded, 0x52).put<int64_t>(at.times, 0x61);
    b.put<int64_t>(at.times + 8, 0x62).put<int64_t>(at.times + 16, 0x63).put<double>(at.trade_amount, 4.5);
    // The int64 1234 is expected back as the text "1234", and status code '8' as order_status 1.
    b.put<int64_t>(at.local_id, 1234).ch(at.status, '8').put<int32_t>(at.submit_status, 0x71);
    b.text(at.strategy_id, "STRAT0001").text(at.comb_num, "COMB0000000000042");
}

// business_type 13 and order_type '3' are not written by PutCombOrder; the conversion supplies
// them for every combination order.
inline void ExpectCombOrder(const OXAOptCombOrderInfo& o, uint64_t id) {
    EXPECT_EQ(V(o.order_oxa_id), id);
    EXPECT_EQ(V(o.order_client_id), 0x44u) << "low 32 bits";
    EXPECT_EQ(V(o.market), 2);
    EXPECT_EQ(V(o.quantity), 0x51);
    EXPECT_EQ(V(o.qty_traded), 0x52);
    EXPECT_EQ(V(o.insert_time), 0x61);
    EXPECT_EQ(V(o.update_time), 0x62);
    EXPECT_EQ(V(o.cancel_time), 0x63);
    EXPECT_DOUBLE_EQ(V(o.trade_amount), 4.5);
    EXPECT_STREQ(o.order_local_id, "1234");
    EXPECT_EQ(V(o.order_status), 1);
    EXPECT_EQ(V(o.order_submit_status), 0x71);
    EXPECT_STREQ(o.strategy_id, "STRAT0001");
    EXPECT_STREQ(o.comb_num, "COMB0000000000042");
    EXPECT_EQ(V(o.business_type), 13);
    EXPECT_EQ(o.order_type, '3');
}

}  // namespace opt_test
