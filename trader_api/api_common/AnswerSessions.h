// Which session a query answer belongs to, for a back-end whose answers name their session by
// the server's session number.
//
// Each node numbers its own sessions, so sessions of several nodes may share a number, and one
// connection may serve several nodes while the router names only the node of the connection's
// last login. An answer therefore finds every session listed under its number; when more than
// one is, only those served by the connection the answer came on, of the account the answer
// echoes, the one an order id in the answer names, and those with a query in flight under the
// request id of the answer's frame remain. An answer that still fits several sessions goes to
// none of them: nothing it carries tells them apart.
//
// Why this never hands an answer to the wrong session: the session an answer belongs to always
// passes every filter, since a query counts as in flight from before its send until its own last
// answer reached it. So queries are forgotten only when they can no longer be answered:
// - A query whose last answer went to no session (undecided) cannot be told from the others of
//   its request id, so none of them is ended by it; such answers are counted per session number
//   and request id, and once the queries in flight there are no more than those answers, every
//   one of them has had its answer and all are forgotten at once.
// - A session that ends while queries of it are in flight stays a candidate for their answers
//   (which then reach no session) until they have come.
// - The queries of a connection whose link is lost are forgotten (a new link never answers them).
// - When the table is full, the session with the most queries in flight has them forgotten and
//   counts as in flight under every request id from then on, until its link is lost: answers it
//   might own become undecided, never another session's.
// Anything that forgets queries another way than by their answers also forgets the undecided
// answers counted beside them, which can only keep queries longer, never end one early.
//
// A back-end keeps one AnswerSessions: it lists every session it files and unlists it when the
// session ends; it notes every query before its send and ends it once the query's last answer
// has been handled. Only records the session tables still hold are ever found, so a record left
// listed by mistake can never take an answer.
#pragma once

#include <cstddef>
#include <cstdint>
#include <map>
#include <mutex>
#include <unordered_map>
#include <utility>
#include <vector>

namespace OXA {
namespace API {

struct tagSessionInfo;

class AnswerSessions {
public:
    // Queries in flight (session, request id) that are kept at most.
    static constexpr std::size_t kMaxQueries = 4096;

    // What an answer carries that tells sessions apart.
    struct Clues {
        uint64_t session_no = 0;
        uint32_t routed_node = 0;   // the node the router named: stands for the connection
        int request_id = 0;         // of the answer's frame (a query's: the application's)
        uint64_t fund_account = 0;  // the account the answer echoes; 0 when it echoes none
        uint64_t named_session = 0;  // the session of an order id the answer carries; 0: none
        // No answer of the query follows should this one reach no session (its query then ends
        // here; one that reaches a session is ended by the caller with EndQuery).
        bool last = false;
    };
    // What Find made of an answer: the session it belongs to; or none, undecided when sessions
    // share its number but not exactly one of them fits (logged: the answer goes to none).
    struct Found {
        tagSessionInfo* record = nullptr;
        bool undecided = false;
    };

    AnswerSessions();
    ~AnswerSessions();
    AnswerSessions(const AnswerSessions&) = delete;
    AnswerSessions& operator=(const AnswerSessions&) = delete;

    // A session filed under its number (kept beside any other session of that number).
    void List(tagSessionInfo* record);
    void Unlist(const tagSessionInfo* record);

    // A query about to be sent for the session under request_id (a query asked again under the
    // same id counts twice); ended when its send failed or its last answer has been handled.
    void NoteQuery(uint64_t session_id, int request_id);
    void EndQuery(uint64_t session_id, int request_id);
    // Sends a query with send() (0 when sent): noted first, since its answer may be handled
    // before the send returns, and ended again when the send failed.
    template <typename Send>
    int SendNoted(uint64_t session_id, int request_id, Send&& send) {
        NoteQuery(session_id, request_id);
        const int rc = send();
        if (rc != 0) EndQuery(session_id, request_id);
        return rc;
    }

    // The session the answer belongs to (the rule above). An answer fitting several sessions is
    // logged under who.
    Found Find(const Clues& clues, const char* who);

    // The link of a connection was lost: every back-end forgets the queries in flight of the
    // sessions it serves (connection: the TcpClient).
    static void LinkLost(const void* connection);

    // Forgets every session and query (the back-end's release).
    void Clear();
    std::size_t QueriesInFlight() const;

private:
    // A session as listed under one number: a session that logs in again under another number
    // keeps its old entry (ended) while queries of the old one are in flight.
    using MemberKey = std::pair<uint64_t, uint64_t>;  // (session id, session number)
    struct Member {
        tagSessionInfo* record = nullptr;  // null once the session ended
        uint64_t fund_account = 0;
        bool tainted = false;  // its queries were forgotten: in flight under any request id
    };
    struct QueryKey {
        uint64_t session_id;
        uint64_t session_no;
        int request_id;
        bool operator<(const QueryKey& o) const {
            return session_id != o.session_id   ? session_id < o.session_id
                   : session_no != o.session_no ? session_no < o.session_no
                                                : request_id < o.request_id;
        }
    };

    void ForgetConnection(const void* connection);
    bool HasQueries(const MemberKey& key) const;
    void EndQueryLocked(const MemberKey& key, int request_id);
    // Forgets every query of session_no under request_id once its undecided answers cover them.
    void Settle(uint64_t session_no, int request_id);
    void ForgetUndecided(uint64_t session_no);
    void DropIfDone(const MemberKey& key);  // an ended member without queries goes
    void MakeRoom();

    mutable std::mutex m_mtx;
    std::map<MemberKey, Member> m_members;
    std::unordered_map<uint64_t, std::vector<uint64_t>> m_byNumber;  // number -> session ids listed under it
    std::unordered_map<uint64_t, uint64_t> m_live;                   // session id -> number of its record
    std::map<QueryKey, uint32_t> m_queries;                          // in flight
    std::map<std::pair<uint64_t, int>, uint32_t> m_undecided;        // (number, request id) -> last answers
};

}  // namespace API
}  // namespace OXA
