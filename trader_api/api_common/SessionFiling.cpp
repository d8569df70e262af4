/*
 * Files a session the server granted into the process-wide session tables, sets its two rate
 * limits and starts its order-id counter; it also takes a filing back, ends a session, and looks
 * up an order's account text. Every function reads or changes `_gArrSessionInfo`, the table keyed
 * by API session id. FileSession reads the record it is about to replace before registering, so
 * the index can swap the old record for the new one.
 */
#include "api_common/SessionFiling.h"

#include <spdlog/spdlog.h>

#include <cinttypes>
#include <cstdio>

#include "api/ApiGlobals.h"
#include "api_common/AnswerSessions.h"
#include "api_common/CInnerApiInterface/CInnerApiInterface.h"

namespace OXA {
namespace API {

bool SessionIdFiled(uint64_t session_id) { return _gArrSessionInfo.Get(session_id) != nullptr; }

tagSessionInfo* FileSession(CInnerApiInterface& api, CSpeedControl& speed, const SessionGrant& grant,
                            const SessionNoKey* by_no, AnswerSessions* index, int* failure) {
    // Both ids are checked before anything is built or registered, so a grant out of range leaves
    // every table untouched.
    if (!ApiSessionArray<tagSessionInfo*>::InRange(grant.session_id) ||
        (by_no != nullptr && !SessionNoTable::InRange(by_no->nNodeId, by_no->nIndex))) {
        if (failure != nullptr) *failure = kErrAnswerUnusable;
        return nullptr;
    }
    tagSessionInfo info{};
    info.nSessionID = grant.session_no;
    info.nFundAcc = grant.fund_account;
    info.nClientID = api.GetClientId();
    info.nFundAccIndex = grant.fund_index;
    // Socket type 1 gives protocol type 1; any other socket type gives 2.
    info.nprotocol_type = static_cast<uint16_t>(SockType.load() == 1 ? 1 : 2);
    info.nLastOrderID = grant.last_order_no;
    info.nApiSessionID = grant.session_id;
    info.nReserved = 0;
    // logins run one at a time, so the record read here is the one the filing replaces
    const tagSessionInfo* replaced = _gArrSessionInfo.Get(grant.session_id);
    tagSessionInfo* record = RegisterSession(info, by_no, grant.with_seq_reg);
    if (record == nullptr) {
        // in range: only an allocation can have failed
        if (failure != nullptr) *failure = kErrLocalResource;
        return nullptr;
    }
    // The replaced record leaves the index before the new one enters, so at most one record per
    // session id is listed.
    if (index != nullptr) {
        index->Unlist(replaced);
        index->List(record);
    }
    // The CtrlType of each copied limit is overwritten, 0 for orders and 1 for queries, so the two
    // calls set separate limits whatever the grant's configs carry.
    SpeedControlCfg order = grant.order_limit;
    order.CtrlType = 0;
    SpeedControlCfg query = grant.query_limit;
    query.CtrlType = 1;
    speed.SetSpeedControl(grant.session_id, order);
    speed.SetSpeedControl(grant.session_id, query);
    api.InitOrderId(grant.session_id, grant.order_id_base);
    return record;
}

void UnfileSession(const tagSessionInfo* record, AnswerSessions* index) {
    // a record taken out is retired, not freed, so it may still be read here
    if (record == nullptr) return;
    if (index != nullptr) index->Unlist(record);
    if (UnregisterSessionRecord(record))
        spdlog::warn("session {} filed for a login that gave up: taken out again", record->nApiSessionID);
}

void EndSession(uint64_t session_id, AnswerSessions* index, bool always_log) {
    // The record is looked up while it is still filed; after UnregisterSession the table no longer
    // gives it.
    if (index != nullptr) index->Unlist(_gArrSessionInfo.Get(session_id));
    uint64_t fund_account = 0;
    // every table lets go of the session before anything is freed
    if (UnregisterSession(session_id, &fund_account) || always_log)
        spdlog::info("Logout Success: fundAcc={},sessionId={}", fund_account, session_id);
}

const char* AccountTextOfOrderId(uint64_t order_oxa_id) {
    // 24 bytes hold any uint64 in decimal: the largest, 18446744073709551615, has 20 digits plus
    // the NUL.
    thread_local char text[24];
    const tagSessionInfo* info = _gArrSessionInfo.Get(CInnerApiInterface::GetSessionIdByOXAID(order_oxa_id));
    // A literal is returned here, not the buffer, so the caller's previous text stays as it was.
    if (info == nullptr) return "";
    std::snprintf(text, sizeof text, "%" PRIu64, info->nFundAcc);
    return text;
}

}  // namespace API
}  // namespace OXA
