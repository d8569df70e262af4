// An application that uses spdlog itself: its default logger, its registry and its shutdown are
// its own, and the library's log is the library's. The application shuts its spdlog down (a
// usual exit path) before it logs out and releases the API; each log keeps only its own lines.
#include <spdlog/sinks/basic_file_sink.h>
#include <spdlog/spdlog.h>

#include "app/AppHarness.h"

namespace {

using namespace app_test;

TEST(AppOwnSpdlog, TheApplicationsLoggerAndTheLibrarysStayApartThroughItsShutdown) {
    const TempDir temp("oxa_app_spdlog");
    const std::string& dir = temp.path();
    ASSERT_FALSE(dir.empty());
    Gateway gateway;
    if (!gateway.Start()) GTEST_SKIP() << "the simulated gateway program is not there";

    auto mine = spdlog::basic_logger_mt("app", dir + "/app.log");
    mine->flush_on(spdlog::level::trace);
    spdlog::set_default_logger(mine);
    spdlog::info("app line before the API");

    const std::string lib_dir = dir + "/lib";
    OXA::API::TraderApi* api = OXA::API::TraderApi::CreateTraderApi(5, (lib_dir + "/oxa.log").c_str(),
                                                                    OXA_LOG_LEVEL_INFO);
    ASSERT_NE(api, nullptr);
    EXPECT_EQ(spdlog::default_logger(), mine) << "the library took the application's default logger";
    EXPECT_EQ(spdlog::get("oxa_api"), nullptr) << "the library's logger is in the application's registry";
    spdlog::info("app line after the API");

    CountingSpi spi;
    api->RegisterSpi(&spi);
    const uint64_t session = api->Login("127.0.0.1", gateway.port, "10001", "password", 1, nullptr, nullptr);
    ASSERT_NE(session, 0u) << api->GetApiLastError()->error_id;
    OrderInsertInfo order = FilledBuy();
    const uint64_t id = api->InsertOrder(&order, session);
    ASSERT_NE(id, 0u);
    EXPECT_TRUE(spi.WaitOrder(id));

    spdlog::shutdown();  // the application's spdlog ends; the library logs on
    EXPECT_EQ(api->Logout(session), 0);
    api->Release();

    const std::string app_log = ReadFile(dir + "/app.log");
    EXPECT_NE(app_log.find("app line before the API"), std::string::npos) << app_log;
    EXPECT_NE(app_log.find("app line after the API"), std::string::npos) << app_log;
    EXPECT_EQ(app_log.find("oxa_api"), std::string::npos) << "library lines in the application's log:\n" << app_log;

    const auto lib_file = DailyFile(lib_dir);
    ASSERT_FALSE(lib_file.empty());
    const std::string lib_log = ReadFile(lib_file);
    EXPECT_NE(lib_log.find("[oxa_api]"), std::string::npos) << lib_log;
    EXPECT_NE(lib_log.find("[CreateTraderApi] clientid [5]"), std::string::npos) << lib_log;
    EXPECT_NE(lib_log.find("Trader API Release."), std::string::npos) << "nothing logged after the shutdown";
    EXPECT_EQ(lib_log.find("app line"), std::string::npos) << "application lines in the library's log";
}

}  // namespace
