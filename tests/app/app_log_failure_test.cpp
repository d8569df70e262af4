// The library's log file cannot be written (the process may not make it any longer: a full disk
// as the library sees it) while standard error is a full pipe that nobody reads. Calls return
// and callbacks come as before, standard error gets one "LoggerException" line (the next could
// only come a minute later), and once the file may grow again the log goes on in it.
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/resource.h>
#include <unistd.h>

#include <atomic>
#include <thread>

#include "app/AppHarness.h"

namespace {

using namespace app_test;

std::size_t Count(const std::string& text, const std::string& needle) {
    std::size_t n = 0;
    for (std::size_t at = text.find(needle); at != std::string::npos; at = text.find(needle, at + 1)) ++n;
    return n;
}

// Standard error becomes a pipe filled to the brim with dots, which the test reads only at the
// end: until then any write to it blocks.
class JammedStderr {
public:
    JammedStderr() {
        int fds[2];
        if (::pipe2(fds, O_CLOEXEC) != 0) return;
        m_read = fds[0];
        ::fcntl(fds[1], F_SETPIPE_SZ, 4096);
        ::fcntl(fds[1], F_SETFL, O_NONBLOCK);
        const std::string dots(4096, '.');
        while (::write(fds[1], dots.data(), dots.size()) > 0 || errno == EINTR) {
        }
        ::fcntl(fds[1], F_SETFL, 0);  // the flag lives in the pipe's open file, which fd 2 shares
        m_saved = ::dup(STDERR_FILENO);
        m_ok = m_saved >= 0 && ::dup2(fds[1], STDERR_FILENO) == STDERR_FILENO;
        ::close(fds[1]);
    }
    ~JammedStderr() {
        if (m_saved >= 0) {
            ::dup2(m_saved, STDERR_FILENO);
            ::close(m_saved);
        }
        if (m_read >= 0) ::close(m_read);
    }
    bool ok() const { return m_ok; }

    // What was written behind the dots: read until `wanted` has been seen (the writer that was
    // stuck finishes once there is room) and then for `settle` more, all within `bound`.
    std::string Drain(const std::string& wanted, std::chrono::milliseconds settle, std::chrono::milliseconds bound) {
        std::string got;
        const auto deadline = std::chrono::steady_clock::now() + bound;
        auto stop = deadline;
        for (;;) {
            const auto now = std::chrono::steady_clock::now();
            if (now >= stop) break;
            pollfd p{m_read, POLLIN, 0};
            const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(stop - now).count();
            if (::poll(&p, 1, static_cast<int>(left)) <= 0) continue;
            char chunk[4096];
            const ssize_t n = ::read(m_read, chunk, sizeof chunk);
            if (n <= 0) break;
            got.append(chunk, static_cast<std::size_t>(n));
            const auto seen = got.find(wanted);
            if (seen != std::string::npos && got.find('\n', seen) != std::string::npos && stop == deadline)
                stop = std::min(deadline, std::chrono::steady_clock::now() + settle);
        }
        const auto text = got.find_first_not_of('.');
        return text == std::string::npos ? std::string() : got.substr(text);
    }

private:
    int m_read = -1;
    int m_saved = -1;
    bool m_ok = false;
};

// Ends the process when a phase of the test does not finish within its bound: a call stuck
// inside the library would otherwise hang the test.
class Watchdog {
public:
    Watchdog(const char* phase, std::chrono::seconds bound)
        : m_thread([this, phase, bound] {
              std::unique_lock<std::mutex> lk(m_mutex);
              if (!m_done.wait_for(lk, bound, [this] { return m_finished; })) {
                  std::printf("stuck in the library: %s did not finish within %lld s\n", phase,
                              static_cast<long long>(bound.count()));
                  std::fflush(stdout);
                  std::_Exit(3);
              }
          }) {}
    ~Watchdog() {
        {
            std::lock_guard<std::mutex> lk(m_mutex);
            m_finished = true;
        }
        m_done.notify_all();
        m_thread.join();
    }

private:
    std::mutex m_mutex;
    std::condition_variable m_done;
    bool m_finished = false;
    std::thread m_thread;
};

TEST(AppLogFailure, AnUnwritableLogWithAnUnreadStandardErrorNeitherBlocksNorFloods) {
    const TempDir temp("oxa_app_logfail");
    const std::string& dir = temp.path();
    ASSERT_FALSE(dir.empty());
    Gateway gateway;  // started before the file-size limit below, which children inherit
    if (!gateway.Start()) GTEST_SKIP() << "the simulated gateway program is not there";

    // debug: every call and every answer writes lines, each flushed at once
    OXA::API::TraderApi* api =
        OXA::API::TraderApi::CreateTraderApi(6, (dir + "/oxa.log").c_str(), OXA_LOG_LEVEL_DEBUG);
    ASSERT_NE(api, nullptr);
    CountingSpi spi;
    api->RegisterSpi(&spi);
    const uint64_t session = api->Login("127.0.0.1", gateway.port, "10001", "password", 1, nullptr, nullptr);
    ASSERT_NE(session, 0u) << api->GetApiLastError()->error_id;
    const auto log_file = DailyFile(dir);
    ASSERT_FALSE(log_file.empty());

    const auto started = std::chrono::steady_clock::now();
    JammedStderr jam;
    ASSERT_TRUE(jam.ok());
    rlimit saved{};
    ASSERT_EQ(::getrlimit(RLIMIT_FSIZE, &saved), 0);
    ::signal(SIGXFSZ, SIG_IGN);
    const auto full_size = std::filesystem::file_size(log_file);
    rlimit full = saved;
    full.rlim_cur = full_size;  // not one more byte: every write of the log fails
    ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &full), 0);

    {
        Watchdog watchdog("the calls with the log failing", std::chrono::seconds(90));
        for (int i = 0; i < 20; ++i) {
            OrderInsertInfo order = FilledBuy();
            const uint64_t id = api->InsertOrder(&order, session);
            ASSERT_NE(id, 0u) << i;
            EXPECT_TRUE(spi.WaitOrder(id)) << "no order event " << i;
            const TickerQueryParam query = Security("600000");
            ASSERT_EQ(api->QuerySecurityInfo(&query, session, 100 + i), 0) << i;
            EXPECT_TRUE(spi.WaitQuery(100 + i)) << "no answer to query " << i;
        }
    }
    EXPECT_EQ(std::filesystem::file_size(log_file), full_size) << "the log was written after all";

    // room again: the same logger writes on
    ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &saved), 0);
    {
        Watchdog watchdog("the calls after the log recovered", std::chrono::seconds(60));
        OrderInsertInfo order = FilledBuy();
        const uint64_t id = api->InsertOrder(&order, session);
        ASSERT_NE(id, 0u);
        EXPECT_TRUE(spi.WaitOrder(id));
        EXPECT_EQ(api->Logout(session), 0);
        api->Release();
    }
    EXPECT_GT(std::filesystem::file_size(log_file), full_size);
    EXPECT_NE(ReadFile(log_file).find("Trader API Release."), std::string::npos);

    const std::string err = jam.Drain("LoggerException:[", 500ms, 10000ms);
    const auto minutes = std::chrono::duration_cast<std::chrono::minutes>(std::chrono::steady_clock::now() - started);
    const std::size_t reports = Count(err, "LoggerException:[");
    EXPECT_GE(reports, 1u) << "the failure was not reported:\n" << err;
    EXPECT_LE(reports, 1u + static_cast<std::size_t>(minutes.count())) << err;
    EXPECT_EQ(Count(err, "\n"), reports) << "standard error got more than the reports:\n" << err;
}

}  // namespace
