/*
 * Fills the fields a combination order's push and its query rows share, reading each one from the
 * offset its CombOrderLayout gives, and fixes business type 13 and order type '3'.
 */
#include "core/option_api/OptRecords.h"

#include "core/option_api/OptConvert.h"

namespace OXA {
namespace API {
namespace OPT {

uint64_t ReadCombOrder(const RecordView& v, const CombOrderLayout& at, OXAOptCombOrderInfo& o) noexcept {
    const uint64_t id = v.At<uint64_t>(at.order_id);
    o.order_oxa_id = id;
    o.order_client_id = v.Low32(at.client_id);
    o.market = v.At<int32_t>(at.market);
    o.quantity = v.At<int64_t>(at.quantity);
    o.business_type = 13;
    o.qty_traded = v.At<int64_t>(at.qty_traded);
    ReadOrderTimes(v, at.times, o);
    o.trade_amount = v.At<double>(at.trade_amount);
    DecimalText(o.order_local_id, v.At<int64_t>(at.local_id), 10);
    o.order_status = OrderStatusTable(v.Char(at.status));
    o.order_submit_status = v.At<int32_t>(at.submit_status);
    o.order_type = '3';
    v.Text(o.strategy_id, at.strategy_id, 9);
    v.Text(o.comb_num, at.comb_num, 17);
    // Returns the same id just stored in order_oxa_id, so the caller gets it without reading the
    // record a second time.
    return id;
}

}  // namespace OPT
}  // namespace API
}  // namespace OXA
