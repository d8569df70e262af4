/*
 * Gives each test process one private temporary directory for the log. The directory is created on
 * first use and removed at exit unless OXA_KEEP_TEST_LOGS is set. TestApi creates a trader through
 * the factory with its log there, downcasts it to TraderImpl and stores the latest one.
 * ExistingTestApi returns that pointer, or nullptr before any TestApi call.
 */
#include "TestApi.h"

#include <atomic>
#include <cstdlib>
#include <filesystem>
#include <stdexcept>
#include <system_error>
#include <vector>

namespace oxa_test {

namespace {

// mkdtemp fills in the trailing XXXXXX in place, so the pattern is copied into a writable,
// NUL-terminated buffer.
std::string MakeTempDir() {
    std::error_code ec;
    std::filesystem::path base = std::filesystem::temp_directory_path(ec);
    // Falls back to /tmp when no temp path can be found.
    if (ec) base = "/tmp";
    std::string pattern = (base / "oxa_test_XXXXXX").string();
    std::vector<char> buf(pattern.begin(), pattern.end());
    buf.push_back('\0');
    if (::mkdtemp(buf.data()) == nullptr) throw std::runtime_error("mkdtemp failed for " + pattern);
    return std::string(buf.data());
}

void RemoveTestLogDir() {
    if (std::getenv("OXA_KEEP_TEST_LOGS") != nullptr) return;  // to read a failed run's log
    std::error_code ec;
    std::filesystem::remove_all(TestLogDir(), ec);
}

}  // namespace

const std::string& TestLogDir() {
    // never destroyed, so the exit handler below still finds it
    static const std::string* dir = [] {
        auto* d = new std::string(MakeTempDir());
        return d;
    }();
    // Registered once, on the first call, after the directory exists. If registration fails, the
    // directory is simply left behind.
    static const bool cleanup = std::atexit(RemoveTestLogDir) == 0;
    (void)cleanup;
    return *dir;
}

std::string TestLogPath() { return TestLogDir() + "/oxa.log"; }

namespace {
std::atomic<OXA::API::TraderImpl*> g_testApi{nullptr};
}  // namespace

OXA::API::TraderImpl* TestApi(unsigned char client_id, OXA_LOG_LEVEL level) {
    OXA::API::TraderApi* api = OXA::API::TraderApi::CreateTraderApi(client_id, TestLogPath().c_str(), level);
    if (api == nullptr) throw std::runtime_error("CreateTraderApi refused a valid client id");
    // The factory result is downcast without a check.
    auto* impl = static_cast<OXA::API::TraderImpl*>(api);
    // Each call replaces the stored pointer.
    g_testApi.store(impl);
    return impl;
}

OXA::API::TraderImpl* ExistingTestApi() { return g_testApi.load(); }

}  // namespace oxa_test
