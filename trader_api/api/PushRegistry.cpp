#include "api/PushRegistry.h"

#include <algorithm>

#include "infra/utility/AnswerWait.h"

namespace OXA {
namespace API {

// Waiters are woken under the lock: one that returns may let its connection, and with it this
// registry, go at once.

void PushRegistry::Serve(uint64_t account) {
    std::lock_guard<std::mutex> lock(m_mutex);
    if (std::find(m_served.begin(), m_served.end(), account) == m_served.end()) m_served.push_back(account);
    RefreshAllAccepted();
}

bool PushRegistry::ServesLocked(uint64_t account) const {
    return std::find(m_served.begin(), m_served.end(), account) != m_served.end();
}

bool PushRegistry::Serves(uint64_t account) const {
    std::lock_guard<std::mutex> lock(m_mutex);
    return ServesLocked(account);
}

void PushRegistry::Forget(uint64_t account) {
    std::lock_guard<std::mutex> lock(m_mutex);
    m_served.erase(std::remove(m_served.begin(), m_served.end(), account), m_served.end());
    m_states.erase(account);
    RefreshAllAccepted();
    m_cv.notify_all();
}

std::vector<uint64_t> PushRegistry::Served() const {
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_served;
}

void PushRegistry::LinkUp(uint64_t link, const std::vector<uint64_t>& sent, bool owe_others) {
    std::lock_guard<std::mutex> lock(m_mutex);
    m_link = link;
    m_linkUp = true;
    m_linkLive = false;
    m_owing = owe_others;
    m_states.clear();
    for (uint64_t account : sent) {
        State& state = m_states[account];
        state.carried = true;
        state.first_frame = true;
    }
    // served after the link's first frames were made: the link sends them once it is up
    if (owe_others)
        for (uint64_t account : m_served)
            if (m_states.find(account) == m_states.end()) m_states[account].owed = true;
    RefreshAllAccepted();
    m_cv.notify_all();
}

std::vector<uint64_t> PushRegistry::Live(uint64_t link) {
    std::lock_guard<std::mutex> lock(m_mutex);
    std::vector<uint64_t> owed;
    if (!Current(link)) return owed;
    m_linkLive = true;
    for (auto& kv : m_states) {
        if (!kv.second.owed) continue;
        kv.second.owed = false;
        kv.second.carried = true;
        owed.push_back(kv.first);
    }
    return owed;
}

void PushRegistry::LinkDown(uint64_t link) {
    std::lock_guard<std::mutex> lock(m_mutex);
    if (link != m_link) return;
    m_linkUp = false;
    m_linkLive = false;
    m_states.clear();
    RefreshAllAccepted();
    m_cv.notify_all();
}

uint64_t PushRegistry::Link() const {
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_link;
}

bool PushRegistry::Up(uint64_t link) const {
    std::lock_guard<std::mutex> lock(m_mutex);
    return Current(link);
}

PushRegistry::Step PushRegistry::Start(uint64_t account, uint64_t* link) {
    std::lock_guard<std::mutex> lock(m_mutex);
    *link = m_link;
    auto it = m_states.find(account);
    if (it != m_states.end()) {
        if (it->second.owed) return Step::kOwed;
        if (!it->second.answered && !it->second.abandoned) return Step::kInFlight;
        if (it->second.answered && it->second.error == 0) return Step::kRegistered;
        // a refusal is no registration, and one nobody waits for any more may be lost: this
        // attempt sends again
    }
    // On a link that is down the send fails; it is tracked on that link all the same.
    m_states[account] = State{};
    RefreshAllAccepted();
    return Step::kSend;
}

void PushRegistry::Unsent(uint64_t account, uint64_t link) {
    std::lock_guard<std::mutex> lock(m_mutex);
    if (link != m_link) return;
    auto it = m_states.find(account);
    if (it != m_states.end() && !it->second.answered) m_states.erase(it);
    RefreshAllAccepted();
}

PushRegistry::Refused PushRegistry::Owe(uint64_t account, uint64_t link, bool may_retry) {
    std::lock_guard<std::mutex> lock(m_mutex);
    if (!m_owing) {
        if (link == m_link) m_states.erase(account);
        RefreshAllAccepted();
        return Refused::kNotOwed;
    }
    // gone: the next link registers it, being served
    if (!Current(link)) return Refused::kOwed;
    if (!ServesLocked(account)) {
        m_states.erase(account);
        RefreshAllAccepted();
        return Refused::kOwed;  // logged out: Await says so
    }
    // Up already, so nothing sends what is owed on it any more: the caller sends it again.
    if (m_linkLive && may_retry) return Refused::kSendAgain;
    State owed;
    owed.owed = true;
    m_states[account] = owed;
    RefreshAllAccepted();
    return Refused::kOwed;
}

bool PushRegistry::Deliver(uint64_t link, uint64_t account, int32_t error) {
    std::lock_guard<std::mutex> lock(m_mutex);
    if (!Current(link)) return false;
    auto it = m_states.find(account);
    // an owed registration has not been sent: no answer is its
    if (it == m_states.end() || it->second.answered || it->second.owed) return false;
    it->second.answered = true;
    it->second.abandoned = false;
    it->second.error = error;
    RefreshAllAccepted();
    m_cv.notify_all();
    return true;
}

bool PushRegistry::Deliver(uint64_t account, int32_t error) {
    uint64_t link;
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        link = m_link;
    }
    return Deliver(link, account, error);
}

PushRegistry::Standing PushRegistry::StandingOf(uint64_t account, int32_t* error) const {
    std::lock_guard<std::mutex> lock(m_mutex);
    if (!m_linkUp) return Standing::kNone;
    auto it = m_states.find(account);
    if (it == m_states.end()) return Standing::kNone;
    const State& state = it->second;
    if (state.answered) {
        if (state.error == 0) return Standing::kAccepted;
        if (error != nullptr) *error = state.error;
        return Standing::kRefused;
    }
    if (state.abandoned) return Standing::kUnanswered;
    return Standing::kAwaited;
}

bool PushRegistry::FirstFramesDecided(uint64_t link, bool* all_accepted) const {
    std::lock_guard<std::mutex> lock(m_mutex);
    if (!Current(link)) return false;
    bool open = false;
    for (const auto& kv : m_states) {
        const State& state = kv.second;
        if (!state.first_frame) continue;
        const bool accepted = state.answered && state.error == 0;
        if (!accepted && (state.answered || state.abandoned)) {
            if (all_accepted != nullptr) *all_accepted = false;
            return true;
        }
        open = open || !accepted;
    }
    if (open) return false;
    if (all_accepted != nullptr) *all_accepted = true;
    return true;
}

void PushRegistry::RefreshAllAccepted() {
    bool all = m_linkUp;
    for (uint64_t account : m_served) {
        if (!all) break;
        auto it = m_states.find(account);
        all = it != m_states.end() && it->second.answered && it->second.error == 0;
    }
    m_allAccepted.store(all, std::memory_order_release);
}

std::vector<uint64_t> PushRegistry::Carried(uint64_t link) const {
    std::lock_guard<std::mutex> lock(m_mutex);
    std::vector<uint64_t> out;
    if (!Current(link)) return out;
    for (const auto& kv : m_states)
        if (kv.second.carried && !kv.second.answered && !kv.second.abandoned) out.push_back(kv.first);
    return out;
}

PushRegistry::Outcome PushRegistry::Wait(uint64_t account, uint64_t link, Clock::time_point deadline,
                                         int32_t* error) {
    const WaitStop::Watch stop(WaitStop::Current(), m_mutex, m_cv);
    std::unique_lock<std::mutex> lock(m_mutex);
    // settled: answered, or no longer tracked (forgotten, or its link gone)
    auto settled = [&] {
        if (!Current(link)) return true;
        auto it = m_states.find(account);
        return it == m_states.end() || it->second.answered;
    };
    m_cv.wait_until(lock, deadline, [&] { return settled() || stop.Stopped(); });
    if (!Current(link)) return Outcome::kLinkLost;
    auto it = m_states.find(account);
    if (it == m_states.end()) return Outcome::kWithdrawn;
    if (it->second.answered) {
        if (error != nullptr) *error = it->second.error;
        return Outcome::kAnswered;
    }
    it->second.abandoned = true;
    return stop.Stopped() ? Outcome::kStopped : Outcome::kTimedOut;
}

PushRegistry::Outcome PushRegistry::Await(uint64_t account, Clock::time_point deadline, int32_t* error) {
    const WaitStop::Watch stop(WaitStop::Current(), m_mutex, m_cv);
    std::unique_lock<std::mutex> lock(m_mutex);
    // States live on the current link only: a lost link clears them, the next one carries the
    // account again (it is served), and its answer ends this wait.
    auto answered = [&] {
        auto it = m_states.find(account);
        return it != m_states.end() && it->second.answered;
    };
    m_cv.wait_until(lock, deadline, [&] { return !ServesLocked(account) || answered() || stop.Stopped(); });
    if (!ServesLocked(account)) return Outcome::kWithdrawn;
    auto it = m_states.find(account);
    if (it != m_states.end() && it->second.answered) {
        if (error != nullptr) *error = it->second.error;
        return Outcome::kAnswered;
    }
    // given up like Wait; one still owed stays owed: the link sends it all the same
    if (it != m_states.end() && !it->second.owed) it->second.abandoned = true;
    return stop.Stopped() ? Outcome::kStopped : Outcome::kTimedOut;
}

}  // namespace API
}  // namespace OXA
