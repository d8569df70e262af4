// A Login that fails for want of something on this host says so with 1033, never as a lost link
// (1002), a raw errno or a refused login (210003), end to end against the simulated gateway:
// out of descriptors for a new connection and for a connection whose link is down; out of memory
// when the session of a login the gateway accepted is filed (nothing is filed, and nothing more
// is sent: the account stays logged in at the gateway until its next login).
//
// Each case runs in a child process of its own (a death test, re-run from the start), with the
// process's descriptor or address-space limit lowered there, so no limit reaches another test.
#include "support/SpotFixture.h"

#include <dirent.h>
#include <malloc.h>
#include <sys/resource.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>

#include "gateway_sim/SimWire.h"

namespace {

using namespace oxa_test;
using namespace std::chrono_literals;

constexpr int kLocalResource = 1033;

#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
constexpr bool kSanitized = true;  // their shadow memory needs an address space without limit
#elif defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer)
constexpr bool kSanitized = true;
#else
constexpr bool kSanitized = false;
#endif
#else
constexpr bool kSanitized = false;
#endif

// The address-sanitizer build checks dynamic types too (undefined-behaviour sanitizer), and that
// check reads memory through a pipe of its own: with no descriptor left it fails itself.
#if defined(__SANITIZE_ADDRESS__)
constexpr bool kChecksThroughDescriptors = true;
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
constexpr bool kChecksThroughDescriptors = true;
#else
constexpr bool kChecksThroughDescriptors = false;
#endif
#else
constexpr bool kChecksThroughDescriptors = false;
#endif

// Lowers the descriptor limit to the highest descriptor open and fills the gaps below it, so the
// next socket, epoll or event descriptor fails with EMFILE. True when none is left.
bool TakeEveryDescriptor() {
    int highest = 2;
    if (DIR* dir = ::opendir("/proc/self/fd")) {
        while (const dirent* e = ::readdir(dir)) {
            const int fd = std::atoi(e->d_name);
            if (fd > highest) highest = fd;
        }
        ::closedir(dir);
    }
    rlimit limit{};
    if (::getrlimit(RLIMIT_NOFILE, &limit) != 0) return false;
    limit.rlim_cur = static_cast<rlim_t>(highest) + 1;
    if (::setrlimit(RLIMIT_NOFILE, &limit) != 0) return false;
    while (::dup(0) >= 0) {
    }
    return errno == EMFILE;
}

// Limits the address space to what the process maps now and `headroom` more: small allocations
// still succeed, a large one (a session-number row of a new node, 8 MiB) fails. Large blocks are
// mapped for themselves from here, never carved from a heap reserved already; the process must
// have started with one malloc arena (MALLOC_ARENA_MAX=1), since a thread's own arena grows
// inside an address range it reserved long before.
bool LimitAddressSpace(std::size_t headroom) {
    if (::mallopt(M_MMAP_THRESHOLD, 128 * 1024) != 1) return false;
    std::ifstream status("/proc/self/status");
    std::string line;
    std::size_t size_kb = 0;
    while (std::getline(status, line))
        if (line.rfind("VmSize:", 0) == 0) size_kb = std::strtoull(line.c_str() + 7, nullptr, 10);
    if (size_kb == 0) return false;
    rlimit limit{};
    if (::getrlimit(RLIMIT_AS, &limit) != 0) return false;
    limit.rlim_cur = static_cast<rlim_t>(size_kb * 1024 + headroom);
    return ::setrlimit(RLIMIT_AS, &limit) == 0;
}

// Ends the child: 0 when the case held, 1 (with what it saw on standard error) otherwise.
[[noreturn]] void ExitWith(bool held, const std::string& seen) {
    if (!held) std::fprintf(stderr, "%s\n", seen.c_str());
    std::fflush(stderr);
    std::_Exit(held ? 0 : 1);
}

class LoginLocalFailureTest : public SpotFixture {
protected:
    LoginLocalFailureTest() : SpotFixture(12, 1, 20261216, 2) {}
    OXA::API::TraderSpi* Spi() override { return &spi_; }
    void SetUp() override {
        GTEST_FLAG_SET(death_test_style, "threadsafe");
        SpotFixture::SetUp();
    }
    int LastError() { return api_->GetApiLastError()->error_id; }
    std::string Seen(uint64_t session, bool limited) {
        return "limited " + std::to_string(limited) + ", session " + std::to_string(session) + ", code " +
               std::to_string(LastError()) + ", gateway logins read " + std::to_string(sim_.count(oxa_sim::kMsgLogin));
    }

    SpotEventSpi spi_;
};

TEST_F(LoginLocalFailureTest, OutOfDescriptors) {
    if (kChecksThroughDescriptors) GTEST_SKIP() << "the sanitizers' type checks need descriptors of their own";
    // a new connection: its event loop gets no descriptor, and nothing reaches the gateway
    EXPECT_EXIT(
        {
            const bool limited = TakeEveryDescriptor();
            const uint64_t session = Login("4001", 1);
            ExitWith(limited && session == 0 && LastError() == kLocalResource && sim_.accepted_count() == 0,
                     Seen(session, limited));
        },
        ::testing::ExitedWithCode(0), "");

    // the connection of an earlier login, its link down: no socket for the new one
    EXPECT_EXIT(
        {
            const bool first = Login("4001", 1) != 0;
            sim_.refuse_connections();  // nothing reconnects meanwhile
            sim_.close_connections();
            const bool down = WaitUntil([&] { return spi_.disconnected.load() > 0; }, 10000ms);
            const bool limited = TakeEveryDescriptor();
            const uint64_t session = Login("4002", 2);
            ExitWith(first && down && limited && session == 0 && LastError() == kLocalResource &&
                         sim_.count(oxa_sim::kMsgLogin) == 1,
                     Seen(session, limited) + ", first " + std::to_string(first) + ", down " + std::to_string(down));
        },
        ::testing::ExitedWithCode(0), "");
}

TEST_F(LoginLocalFailureTest, OutOfMemoryWhenTheAcceptedSessionIsFiled) {
    if (kSanitized) GTEST_SKIP() << "a sanitizer's shadow memory needs an address space without limit";
    // for the child, which starts anew with this environment
    const char* arenas = std::getenv("MALLOC_ARENA_MAX");
    const std::string previous = arenas != nullptr ? arenas : "";
    ::setenv("MALLOC_ARENA_MAX", "1", 1);
    EXPECT_EXIT(
        {
            // the connection and its threads up, the tables of node 1 made
            const bool first = Login("4101", 1) != 0;
            // the next login lands on node 9, whose session-number row is still to be made
            oxa_sim::SpotLoginAnswer a;
            a.node_id = 9;
            a.fund_index = 1;
            sim_.set_spot_login_answer(a);
            OXATerminalInfo terminal{};  // no look at the host's disks while memory is short
            terminal.term_type = 1;
            const bool limited = LimitAddressSpace(4u << 20);
            const uint64_t session = api_->Login("127.0.0.1", sim_.port(), "4102", "pw", 1, nullptr, &terminal);
            const bool nothing_filed = OXA::API::_gArrSessionInfo.Get(uint64_t{9} << 16 | 1) == nullptr;
            ExitWith(first && limited && session == 0 && LastError() == kLocalResource && nothing_filed &&
                         sim_.count(oxa_sim::kMsgSpotLogin) == 2 && sim_.count(oxa_sim::kMsgLogoutReq) == 0,
                     Seen(session, limited) + ", first " + std::to_string(first) + ", nothing filed " +
                         std::to_string(nothing_filed));
        },
        ::testing::ExitedWithCode(0), "");
    if (arenas != nullptr)
        ::setenv("MALLOC_ARENA_MAX", previous.c_str(), 1);
    else
        ::unsetenv("MALLOC_ARENA_MAX");
}

}  // namespace
