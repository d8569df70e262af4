/*
 * Matches each query answer to the session record it belongs to when several API sessions share
 * one session number. List and Unlist keep one member per (API session id, session number),
 * holding a record, a fund account and a taint flag. NoteQuery and EndQuery count the queries in
 * flight per member and request id. Find narrows the members sharing an answer's number until one
 * remains; answers that fit several are counted per number and request until Settle finds as many
 * as the queries in flight. Every instance is registered so that LinkLost can forget the queries
 * of sessions on a lost connection.
 */
#include "api_common/AnswerSessions.h"

#include <spdlog/spdlog.h>

#include <algorithm>
#include <climits>

#include "api/SessionTables.h"
#include "api_common/CInnerApiInterface/CInnerApiInterface.h"
#include "api_common/CInnerApiInterface/TcpClientArray.h"

namespace OXA {
namespace API {

namespace {

// Every AnswerSessions alive, for the link losses. Never destroyed: a back-end may outlive
// static destruction.
struct Instances {
    std::mutex mtx;
    std::vector<AnswerSessions*> all;
};
Instances& AllInstances() {
    static Instances* instances = new Instances;
    return *instances;
}

}  // namespace

// Registers under the process-wide lock that LinkLost holds while it walks instances, so an
// instance is not reached after its destructor has removed it.
AnswerSessions::AnswerSessions() {
    Instances& i = AllInstances();
    std::lock_guard<std::mutex> lock(i.mtx);
    i.all.push_back(this);
}

AnswerSessions::~AnswerSessions() {
    Instances& i = AllInstances();
    std::lock_guard<std::mutex> lock(i.mtx);
    i.all.erase(std::remove(i.all.begin(), i.all.end(), this), i.all.end());
}

// Lists or relists a record; a null record is ignored. An existing member keeps its taint and only
// has its record and fund account refreshed.
void AnswerSessions::List(tagSessionInfo* record) {
    if (record == nullptr) return;
    const MemberKey key{record->nApiSessionID, record->nSessionID};
    std::lock_guard<std::mutex> lock(m_mtx);
    auto live = m_live.find(key.first);
    // E.g. id 4 is live under number 10 and is listed again under number 12: member (4,10) loses
    // its record and is dropped unless queries or a taint still hold it, then m_live points 4 at
    // 12.
    if (live != m_live.end() && live->second != key.second) {
        // replaced under another number without being unlisted: the old one has ended
        const MemberKey old{key.first, live->second};
        auto m = m_members.find(old);
        if (m != m_members.end()) m->second.record = nullptr;
        DropIfDone(old);
    }
    m_live[key.first] = key.second;
    auto it = m_members.find(key);
    // A new member starts untainted and joins the list of ids sharing its number, where Find looks
    // for candidates.
    if (it == m_members.end()) {
        m_members[key] = Member{record, record->nFundAcc, false};
        m_byNumber[key.second].push_back(key.first);
        return;
    }
    it->second.record = record;
    it->second.fund_account = record->nFundAcc;
}

void AnswerSessions::Unlist(const tagSessionInfo* record) {
    if (record == nullptr) return;
    const MemberKey key{record->nApiSessionID, record->nSessionID};
    std::lock_guard<std::mutex> lock(m_mtx);
    auto it = m_members.find(key);
    // Only the exact record pointer that was listed can unlist its member, so an older record
    // whose member was relisted with another pointer does nothing.
    if (it == m_members.end() || it->second.record != record) return;
    // answers of its queries still in flight must reach no other session: it stays a candidate
    // for them until they have come
    it->second.record = nullptr;
    // The id leaves m_live only while it still points at this number, so unlisting an old number
    // does not hide a newer listing.
    auto live = m_live.find(key.first);
    if (live != m_live.end() && live->second == key.second) m_live.erase(live);
    DropIfDone(key);
}

// An id not in m_live is ignored. Counts are kept per (id, number, request id), so a request id
// reused while its earlier query is in flight raises a count instead of adding a key.
void AnswerSessions::NoteQuery(uint64_t session_id, int request_id) {
    std::lock_guard<std::mutex> lock(m_mtx);
    auto live = m_live.find(session_id);
    if (live == m_live.end()) return;  // not listed: its answers find no session here anyway
    const QueryKey key{session_id, live->second, request_id};
    // At the cap, a new key first evicts the queries of the member with the most keys; an existing
    // key only grows its count.
    if (m_queries.size() >= kMaxQueries && m_queries.find(key) == m_queries.end()) MakeRoom();
    ++m_queries[key];
}

void AnswerSessions::EndQuery(uint64_t session_id, int request_id) {
    std::lock_guard<std::mutex> lock(m_mtx);
    auto live = m_live.find(session_id);
    if (live != m_live.end()) EndQueryLocked({session_id, live->second}, request_id);
}

void AnswerSessions::EndQueryLocked(const MemberKey& key, int request_id) {
    auto it = m_queries.find({key.first, key.second, request_id});
    if (it == m_queries.end()) return;
    if (--it->second == 0) m_queries.erase(it);
    // Settle runs after every decrement, because one fewer query in flight may now be matched by
    // the undecided answers already counted.
    Settle(key.second, request_id);
    DropIfDone(key);
}

// Returns the live record when exactly one member fits, an empty Found when none fits or the one
// left has ended, and undecided when several remain. The filters (connection, fund account, named
// session, query in flight) apply only while more than one candidate is left.
AnswerSessions::Found AnswerSessions::Find(const Clues& clues, const char* who) {
    // connections are let go only after the lock (one may be the last reference)
    std::vector<TcpClientArray::ClientPtr> connections;
    Found found;
    std::lock_guard<std::mutex> lock(m_mtx);
    auto listed = m_byNumber.find(clues.session_no);
    if (listed == m_byNumber.end()) return found;

    struct Candidate {
        uint64_t session_id;
        const Member* member;
    };
    std::vector<Candidate> fit;
    // A tainted member always counts as in flight, since MakeRoom threw its counts away.
    auto in_flight = [&](uint64_t session_id, const Member& m) {
        return m.tainted || m_queries.count({session_id, clues.session_no, clues.request_id}) != 0;
    };
    for (const uint64_t session_id : listed->second) {
        const Member& m = m_members.at({session_id, clues.session_no});
        // A live record that differs from what _gArrSessionInfo holds for its id is skipped.
        if (m.record != nullptr && _gArrSessionInfo.Get(session_id) != m.record) continue;
        // an ended session is a candidate only for the answers of its queries still in flight
        if (m.record == nullptr && !in_flight(session_id, m)) continue;
        fit.push_back({session_id, &m});
    }
    if (fit.empty()) return found;

    const std::size_t sharing = fit.size();
    auto keep_only = [&fit](auto keep) {
        fit.erase(std::remove_if(fit.begin(), fit.end(), [&](const Candidate& c) { return !keep(c); }), fit.end());
    };
    // the connection the answer came on serves the session
    if (fit.size() > 1 && clues.routed_node < TcpClientArray::kNodes) {
        connections.push_back(_gArrTcpClient.Get(static_cast<uint8_t>(clues.routed_node)));
        const tcp_framework::client::TcpClient* conn = connections.back().get();
        if (conn != nullptr)
            keep_only([&](const Candidate& c) {
                // Each candidate's client is looked up by its session's node and held in
                // connections, so the pointer comparison never sees a released client.
                connections.push_back(_gArrTcpClient.Get(CInnerApiInterface::GetNodeIdBySession(c.session_id)));
                return connections.back().get() == conn;
            });
    }
    if (fit.size() > 1 && clues.fund_account != 0)
        keep_only([&](const Candidate& c) { return c.member->fund_account == clues.fund_account; });
    // The named session narrows only when it is among the candidates; otherwise the clue is
    // ignored rather than emptying the list.
    if (fit.size() > 1 && clues.named_session != 0 &&
        std::any_of(fit.begin(), fit.end(), [&](const Candidate& c) { return c.session_id == clues.named_session; }))
        keep_only([&](const Candidate& c) { return c.session_id == clues.named_session; });
    if (fit.size() > 1) keep_only([&](const Candidate& c) { return in_flight(c.session_id, *c.member); });

    if (fit.size() == 1) {
        const Candidate c = fit.front();
        if (c.member->record != nullptr) {
            found.record = c.member->record;
            return found;
        }
        spdlog::info("[{}] answer of session number {} (request {}) belongs to session {}, which has ended", who,
                     clues.session_no, clues.request_id, c.session_id);
        // The last answer of an ended session's query ends that query, which may let the member be
        // dropped.
        if (clues.last) EndQueryLocked({c.session_id, clues.session_no}, clues.request_id);
        return found;
    }
    // Undecided also covers filters that removed every candidate.
    found.undecided = true;
    spdlog::warn("[{}] answer of session number {} (request {}, account {}) fits {} of the {} sessions sharing the "
                 "number: delivered to none",
                 who, clues.session_no, clues.request_id, clues.fund_account, fit.size(), sharing);
    // it answered one of the queries in flight there, which all stay until they are all answered
    const bool counted = fit.size() > 1 && std::none_of(fit.begin(), fit.end(), [](const Candidate& c) {
                             return c.member->tainted;
                         });
    // Only a last answer counts. E.g. members 4 and 9 under number 10 each have request 7 in
    // flight: the first undecided last answer makes the count 1 against 2 in flight, and the
    // second reaches 2, so Settle clears both.
    if (clues.last && counted) {
        ++m_undecided[{clues.session_no, clues.request_id}];
        Settle(clues.session_no, clues.request_id);
    }
    return found;
}

// Sums the in-flight counts of every member under the number for this request id; while that sum
// exceeds the undecided answers counted, some answers are still to come.
void AnswerSessions::Settle(uint64_t session_no, int request_id) {
    auto undecided = m_undecided.find({session_no, request_id});
    if (undecided == m_undecided.end()) return;
    auto listed = m_byNumber.find(session_no);
    // A copy, because DropIfDone in the loop below can erase the number's list from m_byNumber.
    const std::vector<uint64_t> ids = listed != m_byNumber.end() ? listed->second : std::vector<uint64_t>{};
    uint64_t in_flight = 0;
    for (const uint64_t session_id : ids) {
        auto q = m_queries.find({session_id, session_no, request_id});
        if (q != m_queries.end()) in_flight += q->second;
    }
    if (in_flight > undecided->second) return;
    spdlog::info("[AnswerSessions] the {} queries under request {} of session number {} have had their answers",
                 in_flight, request_id, session_no);
    m_undecided.erase(undecided);
    for (const uint64_t session_id : ids) {
        m_queries.erase({session_id, session_no, request_id});
        DropIfDone({session_id, session_no});
    }
}

// Removes every undecided count of the number, whatever its request id.
void AnswerSessions::ForgetUndecided(uint64_t session_no) {
    for (auto it = m_undecided.lower_bound({session_no, INT_MIN});
         it != m_undecided.end() && it->first.first == session_no;)
        it = m_undecided.erase(it);
}

// True when the first key at or after the member's lowest possible request id still belongs to the
// member.
bool AnswerSessions::HasQueries(const MemberKey& key) const {
    auto it = m_queries.lower_bound({key.first, key.second, INT_MIN});
    return it != m_queries.end() && it->first.session_id == key.first && it->first.session_no == key.second;
}

// A member stays while its record is live, it is tainted, or it has queries. Otherwise it leaves
// m_members and its number's list, and an emptied list is erased too.
void AnswerSessions::DropIfDone(const MemberKey& key) {
    auto m = m_members.find(key);
    if (m == m_members.end() || m->second.record != nullptr || m->second.tainted || HasQueries(key)) return;
    m_members.erase(m);
    auto listed = m_byNumber.find(key.second);
    if (listed == m_byNumber.end()) return;
    std::vector<uint64_t>& ids = listed->second;
    ids.erase(std::remove(ids.begin(), ids.end(), key.first), ids.end());
    if (ids.empty()) m_byNumber.erase(listed);
}

// Erases the queries of the member with the most distinct keys, along with its number's undecided
// counts. It then taints the member, which keeps it a candidate for every answer and undroppable
// until a link loss lifts the taint.
void AnswerSessions::MakeRoom() {
    std::map<MemberKey, std::size_t> per_member;
    for (const auto& q : m_queries) ++per_member[{q.first.session_id, q.first.session_no}];
    auto most = std::max_element(per_member.begin(), per_member.end(),
                                 [](const auto& a, const auto& b) { return a.second < b.second; });
    if (most == per_member.end()) return;
    const MemberKey key = most->first;
    spdlog::warn("[AnswerSessions] {} queries in flight: the {} of session {} are forgotten, and answers it may own "
                 "reach no session until its link is lost",
                 m_queries.size(), most->second, key.first);
    for (auto it = m_queries.lower_bound({key.first, key.second, INT_MIN});
         it != m_queries.end() && it->first.session_id == key.first && it->first.session_no == key.second;)
        it = m_queries.erase(it);
    // the undecided answers counted there may have been its queries'
    ForgetUndecided(key.second);
    auto m = m_members.find(key);
    if (m != m_members.end()) m->second.tainted = true;
}

// Takes the instance lock first, then each instance's own lock inside ForgetConnection; a null
// connection is ignored.
void AnswerSessions::LinkLost(const void* connection) {
    if (connection == nullptr) return;
    Instances& i = AllInstances();
    std::lock_guard<std::mutex> lock(i.mtx);
    for (AnswerSessions* sessions : i.all) sessions->ForgetConnection(connection);
}

void AnswerSessions::ForgetConnection(const void* connection) {
    // Records which nodes this connection serves before m_mtx is taken.
    bool served[TcpClientArray::kNodes];
    for (std::size_t node = 0; node < TcpClientArray::kNodes; ++node)
        served[node] = _gArrTcpClient.Get(static_cast<uint8_t>(node)).get() == connection;
    auto on_link = [&](uint64_t session_id) { return served[CInnerApiInterface::GetNodeIdBySession(session_id)]; };

    std::lock_guard<std::mutex> lock(m_mtx);
    std::size_t forgotten = 0;
    // Each forgotten query also clears all undecided counts of its number, since those counts were
    // matched against queries that are now gone.
    for (auto it = m_queries.begin(); it != m_queries.end();) {
        if (!on_link(it->first.session_id)) {
            ++it;
            continue;
        }
        ForgetUndecided(it->first.session_no);
        it = m_queries.erase(it);
        ++forgotten;
    }
    std::vector<MemberKey> on_it;
    for (auto& m : m_members) {
        if (!on_link(m.first.first)) continue;
        // Taints are lifted only for members on the lost link, and those members are dropped if
        // nothing else holds them.
        m.second.tainted = false;
        on_it.push_back(m.first);
    }
    for (const MemberKey& key : on_it) DropIfDone(key);
    if (forgotten != 0) spdlog::info("[AnswerSessions] link lost: {} queries in flight forgotten", forgotten);
}

// Empties every table, including tainted members and live records; the instance stays registered.
void AnswerSessions::Clear() {
    std::lock_guard<std::mutex> lock(m_mtx);
    m_members.clear();
    m_byNumber.clear();
    m_live.clear();
    m_queries.clear();
    m_undecided.clear();
}

// Counts distinct query keys, the quantity kMaxQueries limits, not the sum of their counts.
std::size_t AnswerSessions::QueriesInFlight() const {
    std::lock_guard<std::mutex> lock(m_mtx);
    return m_queries.size();
}

}  // namespace API
}  // namespace OXA
