// How a login answer meets the login waiting for it, for the gateway login and every
// back-end's own login.
//
// Logins run one at a time (the facade serialises them), so one login is in flight per
// connection and per back-end. An answer without error must name the account being logged in;
// any other answer is logged and dropped. A refusal that names no account ends the login in
// flight at once: waiting out the whole timeout would report a time-out instead of the refusal.
// A back-end's refusal that names an account ends only the login of that account
// (RefusalRule::kNamedAccountOnly): a late refusal of one account must not end the next
// account's login, whose acceptance may be right behind it. The gateway login keeps the older
// rule, under which any refusal ends the login in flight.
//
// A back-end login sent over TCP is known by its request id, which the answer's frame carries
// back (LoginClues, LoginAttemptKey): such an answer ends only the attempt that sent that
// request, so neither a late refusal that names no account nor one of an earlier attempt of the
// same account ends the login in flight. Over the bus nothing names the request, and the rules
// above decide alone.
//
// An accepted answer files its session before the login wakes, so that a push right behind the
// answer finds it, unless a session is filed under its session id already (the account logging
// in again): that session must stay exactly as it is should the login give up before it takes
// the answer, so the login files the new session itself once it has the answer.
//
// Use: the waiter arms its AnswerWait before the send, with the fund account (the gateway login)
// or LoginAttemptKey (a back-end's); the answer handler checks IsPendingLoginAnswer before it
// acts on an accepted answer, hands it on with DeliverGrantedLogin (a refusal with
// DeliverLoginAnswer), a back-end's handler with the answer's LoginClues, and the waiter files a
// grant the handler left to it.
#pragma once

#include <spdlog/spdlog.h>

#include <cstdint>

#include "api_common/SessionFiling.h"
#include "infra/utility/AnswerWait.h"

namespace OXA {
namespace API {

// Which login a refusal may end.
enum class RefusalRule {
    kAnyLogin,          // the login in flight, whatever account the refusal names
    kNamedAccountOnly,  // the login of the account it names; one naming none, the login in flight
};

// What names the back-end login attempt an answer is for.
struct LoginClues {
    uint64_t fund_account = 0;  // the account the answer names; 0: none
    int32_t error_code = 0;     // 0: the answer accepts
    bool names_request = false;  // the request went over TCP: the answer's frame names it
    uint64_t request_id = 0;     // that request (of the answer's frame)
};

namespace login_answer_detail {

// Request ids and fund accounts key the waits apart.
constexpr uint64_t kRequestKeyBit = uint64_t{1} << 63;
inline uint64_t RequestKey(uint64_t request_id) { return static_cast<uint32_t>(request_id) | kRequestKeyBit; }

// Whether the answer may end a login that waits for another account.
inline bool EndsAnyLogin(uint64_t fund_account, int32_t error_code, RefusalRule rule) {
    return error_code != 0 && (rule == RefusalRule::kAnyLogin || fund_account == 0);
}

template <typename Answer>
bool Judge(const typename AnswerWait<Answer>::SoleDelivery& r, const char* who, uint64_t fund_account,
           int32_t error_code) {
    if (r.taken) return true;
    if (!r.armed) {
        spdlog::warn("[{}] login answer for fund account {} (error {}) while no login waits: dropped", who,
                     fund_account, error_code);
    } else {
        spdlog::warn("[{}] login answer for fund account {} (error {}) while fund account {} logs in: dropped", who,
                     fund_account, error_code, r.armed_key);
    }
    return false;
}

template <typename Answer>
bool JudgeRequest(const typename AnswerWait<Answer>::SoleDelivery& r, const char* who, const LoginClues& clues) {
    if (r.taken) return true;
    if (!r.armed) {
        spdlog::warn("[{}] login answer of request {} for fund account {} (error {}) while no login waits: dropped",
                     who, static_cast<uint32_t>(clues.request_id), clues.fund_account, clues.error_code);
    } else {
        spdlog::warn("[{}] login answer of request {} for fund account {} (error {}) while the login of request {} "
                     "waits: dropped",
                     who, static_cast<uint32_t>(clues.request_id), clues.fund_account, clues.error_code,
                     static_cast<uint32_t>(r.armed_key & ~kRequestKeyBit));
    }
    return false;
}

// An answer known by its request: one that names an account names the account logging in, and
// an acceptance always names it.
inline bool NamesTheAccount(const char* who, const LoginClues& clues, uint64_t attempt_account) {
    if (clues.fund_account == attempt_account || (clues.fund_account == 0 && clues.error_code != 0)) return true;
    spdlog::warn("[{}] login answer of request {} for fund account {} (error {}) while fund account {} logs in: "
                 "dropped",
                 who, static_cast<uint32_t>(clues.request_id), clues.fund_account, clues.error_code, attempt_account);
    return false;
}

// The rule for a back-end's answer: by its request when it names one, else by its account.
template <typename Answer>
bool DeliverByClues(AnswerWait<Answer>& wait, const char* who, const LoginClues& clues, uint64_t attempt_account,
                    const Answer& answer, bool dry_run) {
    if (clues.names_request) {
        if (!NamesTheAccount(who, clues, attempt_account)) return false;
        const auto r = wait.deliver_sole(RequestKey(clues.request_id), false, answer, dry_run);
        return JudgeRequest<Answer>(r, who, clues);
    }
    const bool any = EndsAnyLogin(clues.fund_account, clues.error_code, RefusalRule::kNamedAccountOnly);
    const auto r = wait.deliver_sole(clues.fund_account, any, answer, dry_run);
    return Judge<Answer>(r, who, clues.fund_account, clues.error_code);
}

}  // namespace login_answer_detail

// The key a back-end's login attempt arms its wait with: over TCP (by_request) the request id
// of its frame, which its answer's frame carries back; over the bus its fund account.
inline uint64_t LoginAttemptKey(uint64_t fund_account, bool by_request, uint64_t request_id) {
    return by_request ? login_answer_detail::RequestKey(request_id) : fund_account;
}

// True when the answer belongs to the login in flight (the rule above); logs under `who`
// (the handler's name) when it does not. Nothing is delivered.
template <typename Answer>
bool IsPendingLoginAnswer(AnswerWait<Answer>& wait, const char* who, uint64_t fund_account, int32_t error_code,
                          RefusalRule rule = RefusalRule::kAnyLogin) {
    const bool any = login_answer_detail::EndsAnyLogin(fund_account, error_code, rule);
    const auto r = wait.deliver_sole(fund_account, any, Answer{}, true);
    return login_answer_detail::Judge<Answer>(r, who, fund_account, error_code);
}

// Hands the answer to the login in flight (the rule above); false, logged, when it is not
// that login's.
template <typename Answer>
bool DeliverLoginAnswer(AnswerWait<Answer>& wait, const char* who, uint64_t fund_account, int32_t error_code,
                        const Answer& answer, RefusalRule rule = RefusalRule::kAnyLogin) {
    const bool any = login_answer_detail::EndsAnyLogin(fund_account, error_code, rule);
    const auto r = wait.deliver_sole(fund_account, any, answer);
    return login_answer_detail::Judge<Answer>(r, who, fund_account, error_code);
}

// For an accepted answer whose session the handler has already filed, on the delivering
// thread, so that a push right behind the answer finds it: hands the answer to the login in
// flight, and when that login gave up meanwhile runs undo, so no session is left that no
// caller knows of.
template <typename Answer, typename Undo>
bool DeliverFiledLogin(AnswerWait<Answer>& wait, const char* who, uint64_t fund_account, const Answer& answer,
                       Undo&& undo) {
    if (DeliverLoginAnswer(wait, who, fund_account, 0, answer)) return true;
    undo();
    return false;
}

// For an accepted answer of the login in flight, granting session_id (the rule above). When no
// session is filed under the id, file(&answer.failure) files it here and returns its record
// (null: it could not be filed, the login fails, and answer.failure says why), and
// unfile(record) takes it back should the login have given up meanwhile. Otherwise nothing is
// filed here: the login files the grant once it has taken the answer. answer.accepted and
// answer.filed (the record, or null) are set here.
template <typename Answer, typename File, typename Unfile>
bool DeliverGrantedLogin(AnswerWait<Answer>& wait, const char* who, uint64_t fund_account, uint64_t session_id,
                         Answer answer, File&& file, Unfile&& unfile) {
    answer.accepted = true;
    answer.filed = nullptr;
    if (SessionIdFiled(session_id)) return DeliverLoginAnswer(wait, who, fund_account, 0, answer);
    tagSessionInfo* record = file(&answer.failure);
    if (record == nullptr) {
        answer.accepted = false;
        return DeliverLoginAnswer(wait, who, fund_account, 0, answer);
    }
    answer.filed = record;
    return DeliverFiledLogin(wait, who, fund_account, answer, [&] { unfile(record); });
}

// The same for a back-end's login, whose answer may name its request (LoginClues): true when the
// answer belongs to the attempt in flight, logged under who when not. attempt_account is the
// account of the login in flight. Nothing is delivered.
template <typename Answer>
bool IsPendingLoginAnswer(AnswerWait<Answer>& wait, const char* who, const LoginClues& clues,
                          uint64_t attempt_account) {
    return login_answer_detail::DeliverByClues(wait, who, clues, attempt_account, Answer{}, true);
}

// Hands a back-end's answer to the attempt it belongs to; false, logged, when that attempt is not
// waiting.
template <typename Answer>
bool DeliverLoginAnswer(AnswerWait<Answer>& wait, const char* who, const LoginClues& clues, uint64_t attempt_account,
                        const Answer& answer) {
    return login_answer_detail::DeliverByClues(wait, who, clues, attempt_account, answer, false);
}

// DeliverGrantedLogin for a back-end's acceptance known by its clues.
template <typename Answer, typename File, typename Unfile>
bool DeliverGrantedLogin(AnswerWait<Answer>& wait, const char* who, const LoginClues& clues, uint64_t attempt_account,
                         uint64_t session_id, Answer answer, File&& file, Unfile&& unfile) {
    answer.accepted = true;
    answer.filed = nullptr;
    if (SessionIdFiled(session_id)) return DeliverLoginAnswer(wait, who, clues, attempt_account, answer);
    tagSessionInfo* record = file(&answer.failure);
    if (record == nullptr) {
        answer.accepted = false;
        return DeliverLoginAnswer(wait, who, clues, attempt_account, answer);
    }
    answer.filed = record;
    if (DeliverLoginAnswer(wait, who, clues, attempt_account, answer)) return true;
    unfile(record);
    return false;
}

}  // namespace API
}  // namespace OXA
