// The push registrations (0xf0002) of one gateway connection.
//
// A connection serves the accounts logged in through it, whatever their node. Every link it
// brings up registers all of them before anything else goes out on it: the registrations are
// the link's first frames, written by the connect itself ahead of any order (the send ring's
// leftovers included), so the gateway never executes an order of an account it has no push
// link for. An account that logs in on a live link registers itself. An account is registered
// once per link. An account served from the moment its login starts but not carried by the
// link's first frames (its login began after they were made) is owed: the link sends it once it
// is up, and a login whose own send found the link not up waits for that registration.
//
// An account sends orders, cancels and transfers on a link only once its registration there was
// accepted: Standing says where it stands, and AllAccepted answers without a lock while every
// account the connection serves is accepted on its current link (the common case).
//
// Several registrations are in flight on a link at once, and one answer may be awaited by two
// threads (the on-connect thread and a login of the same account), so this keeps a table of its
// own instead of an AnswerWait. Each wait ends at its deadline, as soon as its link is lost, or
// when the thread's WaitStop is triggered; the links of one connection never wait for each
// other, nor do two connections.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <map>
#include <mutex>
#include <vector>

namespace OXA {
namespace API {

class PushRegistry {
public:
    using Clock = std::chrono::steady_clock;

    // What a registration of an account on the current link has to do.
    enum class Step {
        kRegistered,  // the gateway accepted it on this link already: nothing to send
        kInFlight,    // sent on this link already (by the connect, or by another registration)
        kSend,        // the caller sends it now; it is in flight from here
        kOwed,        // the link sends it once it is up: nothing to send, Await it
    };
    enum class Outcome {
        kAnswered,
        kLinkLost,
        kTimedOut,
        kStopped,
        kWithdrawn,  // the account was forgotten meanwhile (logged out)
    };
    // What becomes of a registration whose send was refused because its link was not up.
    enum class Refused {
        kOwed,       // the connection registers it once a link is up: Await it
        kSendAgain,  // the link is up already (the refusal came before that): still the caller's
        kNotOwed,    // the connection sends nothing once up: the refusal stands
    };

    // Where an account's registration on the current link stands.
    enum class Standing {
        kAccepted,    // the gateway accepted it on this link
        kAwaited,     // sent on this link (or owed to it) and not answered yet
        kRefused,     // the gateway refused it on this link
        kUnanswered,  // every wait for its answer ran out
        kNone,        // not registered on this link: the link is down, or the send failed
    };

    // Accounts the connection serves, in the order they logged in.
    void Serve(uint64_t account);
    bool Serves(uint64_t account) const;
    // Served no more (logged out, or its first login here failed): registered again when it
    // logs in again.
    void Forget(uint64_t account);
    std::vector<uint64_t> Served() const;

    // A link came up carrying the registrations of `sent`; every wait on an earlier link ends.
    // With owe_others the other accounts served are owed on it (the connection sends them once
    // the link is up, see Live).
    void LinkUp(uint64_t link, const std::vector<uint64_t>& sent, bool owe_others = false);
    // The link is up (its connected flag was seen set): returns the registrations owed on it,
    // which the caller sends now; they count as carried from here. Nothing when the link is not
    // the current one.
    std::vector<uint64_t> Live(uint64_t link);
    // The link is gone: its waits end at once. A link that is not the current one is ignored.
    void LinkDown(uint64_t link);
    uint64_t Link() const;
    // The link is the current one and up.
    bool Up(uint64_t link) const;

    // Where the account's registration on the current link stands; *link is that link.
    Step Start(uint64_t account, uint64_t* link);
    // A kSend whose request could not be sent.
    void Unsent(uint64_t account, uint64_t link);
    // A kSend refused because the link was not up: owed on it from here, so the link sends it
    // once it is up (a newer link registers it by itself). kSendAgain only with may_retry.
    Refused Owe(uint64_t account, uint64_t link, bool may_retry);
    // An answer read on `link`; true when a registration of the account was made there and
    // not answered yet (one given up by its waiters included: the gateway did register it).
    bool Deliver(uint64_t link, uint64_t account, int32_t error);
    // The same on the current link, for a connection that tells nothing of its links.
    bool Deliver(uint64_t account, int32_t error);
    // Accounts whose registration the link carried when it came up and that are still
    // awaited.
    std::vector<uint64_t> Carried(uint64_t link) const;
    // Whether it is known yet if the gateway accepted every registration the link's first
    // frames carried: true once each was accepted (*all_accepted true), or as soon as one was
    // refused or given up by its waiters (*all_accepted false). False while that is still open,
    // and for a link that is not the current one.
    bool FirstFramesDecided(uint64_t link, bool* all_accepted) const;

    // Where the account's registration on the current link stands; *error receives the
    // gateway's code of a refusal.
    Standing StandingOf(uint64_t account, int32_t* error = nullptr) const;
    // True when the current link is up and every account served is accepted on it.
    bool AllAccepted() const noexcept { return m_allAccepted.load(std::memory_order_acquire); }

    // Waits for the answer of the account's registration on `link`. kAnswered gives the
    // gateway's error (0 accepted). A wait that runs out (or is stopped) leaves the other
    // waiters of that registration alone; the next Start sends it again.
    Outcome Wait(uint64_t account, uint64_t link, Clock::time_point deadline, int32_t* error);
    // The same for an owed registration, on whichever link of the connection registers the
    // account: a lost link hands the wait on to the next one (never kLinkLost).
    Outcome Await(uint64_t account, Clock::time_point deadline, int32_t* error);

private:
    struct State {
        bool answered = false;
        int32_t error = 0;
        bool carried = false;    // sent as one of the link's first frames (or by the link once up)
        bool abandoned = false;  // a waiter gave up on it
        bool owed = false;       // not sent yet: the link sends it once it is up
        bool first_frame = false;  // one of the link's first frames
    };
    // under m_mutex
    bool Current(uint64_t link) const { return link == m_link && m_linkUp; }
    bool ServesLocked(uint64_t account) const;
    // After every change of m_served, m_states or the link.
    void RefreshAllAccepted();

    mutable std::mutex m_mutex;
    std::condition_variable m_cv;
    // Link 0 stands for a connection that tells nothing of its links: it is always up.
    uint64_t m_link = 0;
    bool m_linkUp = true;
    bool m_linkLive = false;  // Live came for m_link
    bool m_owing = false;     // m_link came up with owe_others
    std::vector<uint64_t> m_served;
    std::map<uint64_t, State> m_states;  // registrations on m_link, by account
    std::atomic<bool> m_allAccepted{false};
};

}  // namespace API
}  // namespace OXA
