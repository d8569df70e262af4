// The blocks a push and a query row of the same record both carry, each read by one function
// from a layout of offsets: a trade's fields (the trade push and trade rows, the combination
// trade push and its rows) and a combination order's (its push and its rows). What differs
// between the two (ids, side, legs, the quantity left) stays with the caller.
#pragma once

#include <oxa_api/OXAApiStruct.h>

#include <cstddef>

#include "core/option_api/OptWire.h"

namespace OXA {
namespace API {
namespace OPT {

// Where a trade's shared fields stand in its record.
struct TradeLayout {
    std::size_t market, exec_id, quantity, trade_time, trade_amount, report_index, branch_pbu;
};

// The shared fields of a trade report (OXATradeReport or OXAOptCombTradeReport): the execution
// id as 17 characters, the branch text cut to its field, trade type '0'.
template <typename Rec>
void ReadTrade(const RecordView& v, const TradeLayout& at, Rec& t) noexcept {
    t.market = v.At<int32_t>(at.market);
    v.Text(t.exec_id, at.exec_id, 17);
    t.quantity = v.At<int64_t>(at.quantity);
    t.trade_time = v.At<int64_t>(at.trade_time);
    t.trade_amount = v.At<double>(at.trade_amount);
    t.report_index = v.At<uint64_t>(at.report_index);
    t.trade_type = '0';
    v.Text(t.branch_pbu, at.branch_pbu, sizeof t.branch_pbu);
}

// Where a combination order's shared fields stand in its record; times is the first of the
// three order times.
struct CombOrderLayout {
    std::size_t order_id, client_id, market, quantity, qty_traded, times, trade_amount, local_id, status,
        submit_status, strategy_id, comb_num;
};

// The shared fields of a combination order: ids, market, quantities, times, amount, the local id
// as at most 10 digits, status, submit status, strategy and combination number; business type
// 13 and order type '3'. Returns the order id.
uint64_t ReadCombOrder(const RecordView& v, const CombOrderLayout& at, OXAOptCombOrderInfo& o) noexcept;

}  // namespace OPT
}  // namespace API
}  // namespace OXA
