// The logger object against its log files: patterns, sink levels, truncation, flushing,
// asynchronous mode, reconfiguration, and registration as spdlog's default logger.
// Its own executable: it replaces spdlog's default logger.
#include <gtest/gtest-spi.h>
#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <thread>

#include <spdlog/spdlog.h>
#include <spdlog/sinks/null_sink.h>

#include "DailyLog.h"
#include "api_common/code_common/SPDLogger.h"
#include "infra/utility/StderrWriter.h"
#include "support/TestApi.h"

using OXA::API::SPDLogger;

namespace {

// Each test works in a folder of its own, named after the test, under the test log directory.
// FileSink and Config assemble the JSON that LoadLoggerConfig takes, and Log reads back what a
// sink wrote for a stem.
class SPDLoggerTest : public ::testing::Test {
protected:
    void SetUp() override {
        const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
        // The folder is keyed by the test's name, so two tests of this suite never read each
        // other's files.
        m_dir = oxa_test::TestLogDir() + "/" + info->name();
        // a repeated run starts from an empty folder, not from the files of the last one
        std::filesystem::remove_all(m_dir);
        // Called after remove_all, so the folder exists and is empty before any sink opens a file
        // in it.
        std::filesystem::create_directories(m_dir);
    }
    // A file sink on <dir>/<stem>.log with the given extra members.
    std::string FileSink(const std::string& stem, const std::string& extra = "") const {
        // Example: FileSink("warn", "\"log_level\":3") gives
        // {"type":"file","path":"<dir>/warn.log","log_level":3}. The comma is added only for a
        // non-empty extra, so FileSink("y") is just type and path.
        return "{\"type\":\"file\",\"path\":\"" + m_dir + "/" + stem + ".log\"" + (extra.empty() ? "" : ",") + extra +
               "}";
    }
    // Config("A,B", "\"name\":\"x\"") gives {"loggers":[A,B],"config":{"name":"x"}}, where the
    // sinks are the array entries and config holds the logger-wide members.
    static std::string Config(const std::string& sinks, const std::string& config) {
        return "{\"loggers\":[" + sinks + "],\"config\":{" + config + "}}";
    }
    // The path says <stem>.log, but the file read is the day's file of that stem,
    // <stem>_<day>.log, as the last test shows.
    std::string Log(const std::string& stem) const { return oxa_test::ReadDailyLog(m_dir, stem); }

    // Waits up to bound for text to appear in the log.
    bool Eventually(const std::string& stem, const std::string& text, std::chrono::seconds bound) const {
        // Polls every 20 ms. The read after the loop still counts a line that arrives just as the
        // deadline passes.
        const auto deadline = std::chrono::steady_clock::now() + bound;
        while (std::chrono::steady_clock::now() < deadline) {
            if (Log(stem).find(text) != std::string::npos) return true;
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        return Log(stem).find(text) != std::string::npos;
    }

    std::string m_dir;
};

TEST_F(SPDLoggerTest, SinkPatternsAndLevelsThenTheLoggerPatternOverridesThem) {
    SPDLogger logger;
    ASSERT_EQ(logger.LoadLoggerConfig(Config(FileSink("all", "\"format\":\"A|%l|%v\"") + "," +
                                                 FileSink("warn", "\"format\":\"W|%v\",\"log_level\":3"),
                                             "\"name\":\"levels\",\"mode\":\"sync\",\"log_level\":0"),
                                      nullptr),
              0);
    // Level 0 lets the trace line reach "all", while the "warn" sink at level 3 keeps only w1 and
    // e1.
    EXPECT_EQ(logger.Level(), 0);
    auto log = logger.Logger();
    log->trace("t1");
    log->info("i1");
    log->warn("w1");
    log->error("e1");
    // Shutdown(false) flushes, which is what puts the lines in the files before they are read.
    logger.Shutdown(false);
    EXPECT_EQ(Log("all"), "A|trace|t1\nA|info|i1\nA|warning|w1\nA|error|e1\n");
    EXPECT_EQ(Log("warn"), "W|w1\nW|e1\n");

    SPDLogger both;
    ASSERT_EQ(both.LoadLoggerConfig(Config(FileSink("x", "\"format\":\"X %v\"") + "," + FileSink("y"),
                                           "\"name\":\"override\",\"mode\":\"sync\",\"format\":\"<%v>\""),
                                    nullptr),
              0);
    both.Logger()->info("m");
    // This config sets no log_level, so the debug line is dropped and only "m" is expected.
    both.Logger()->debug("below the logger's default level");
    both.Shutdown(false);
    // The sink's own "X %v" format lost to the logger's "<%v>".
    EXPECT_EQ(Log("x"), "<m>\n");
    EXPECT_EQ(Log("y"), "<m>\n");
}

TEST_F(SPDLoggerTest, TruncateOneEmptiesTheDaysFileAnythingElseAppends) {
    auto write = [&](const std::string& truncate, const std::string& text) {
        SPDLogger logger;
        const std::string extra = "\"format\":\"%v\"" + (truncate.empty() ? "" : ",\"truncate\":" + truncate);
        ASSERT_EQ(logger.LoadLoggerConfig(Config(FileSink("t", extra), "\"name\":\"trunc\",\"mode\":\"sync\""),
                                          nullptr),
                  0);
        logger.Logger()->info(text);
        logger.Shutdown(false);
    };
    // Each call opens, writes and shuts down a logger of its own, so "one", "two" and "three" come
    // from three openings of the same day's file.
    write("", "one");
    write("2", "two");
    write("true", "three");
    EXPECT_EQ(Log("t"), "one\ntwo\nthree\n");
    // Only truncate 1 empties the file: "2", "true" and no member all appended.
    write("1", "four");
    EXPECT_EQ(Log("t"), "four\n");
}

TEST_F(SPDLoggerTest, FlushLevelAndNoFlushShutdown) {
    SPDLogger logger;
    ASSERT_EQ(logger.LoadLoggerConfig(
                  Config(FileSink("f", "\"format\":\"%v\""), "\"name\":\"flush\",\"mode\":\"sync\""), nullptr),
              0);
    // A second owner of the logger, so its file stays open after Shutdown and can be read in
    // between.
    auto held = logger.Logger();  // keeps the file open past Shutdown
    held->info("buffered");
    // The default flush level is above info and at or below error: error flushes the buffered info
    // line together with itself.
    EXPECT_EQ(Log("f"), "") << "below the flush level the line waits in the file buffer";
    held->error("flushed");
    EXPECT_EQ(Log("f"), "buffered\nflushed\n");
    held->info("tail");
    logger.Shutdown(true);
    EXPECT_EQ(Log("f"), "buffered\nflushed\n") << "no flush on Shutdown(true)";
    // Dropping the last owner writes the buffered "tail" that Shutdown(true) left behind.
    held.reset();
    EXPECT_EQ(Log("f"), "buffered\nflushed\ntail\n");

    SPDLogger flushing;
    ASSERT_EQ(flushing.LoadLoggerConfig(Config(FileSink("g", "\"format\":\"%v\""),
                                               "\"name\":\"flush2\",\"mode\":\"sync\",\"flush_level\":9"),
                                        nullptr),
              0);
    held = flushing.Logger();
    // With flush_level 9 even an error line stays buffered, and only Shutdown(false) writes it.
    held->error("error is below critical");
    EXPECT_EQ(Log("g"), "");
    flushing.Shutdown(false);
    EXPECT_EQ(Log("g"), "error is below critical\n");
}

TEST_F(SPDLoggerTest, PeriodicFlushWritesWithinItsInterval) {
    SPDLogger logger;
    ASSERT_EQ(logger.LoadLoggerConfig(Config(FileSink("p", "\"format\":\"%v\""),
                                             "\"name\":\"periodic\",\"mode\":\"sync\",\"periodic_flush_interval\":1"),
                                      nullptr),
              0);
    logger.Logger()->info("later");
    // Info never reaches the default flush level, so only the one-second periodic flush can write
    // this line. The 30 s bound leaves room for slow machines.
    EXPECT_TRUE(Eventually("p", "later\n", std::chrono::seconds(30)));
    logger.Shutdown(false);
}

TEST_F(SPDLoggerTest, AsynchronousLoggerWritesEverythingByShutdown) {
    SPDLogger logger;
    ASSERT_EQ(logger.LoadLoggerConfig(Config(FileSink("a", "\"format\":\"%v\""),
                                             "\"name\":\"async\",\"async_queue\":16,\"async_thread\":1"),
                                      nullptr),
              0);
    // No sync mode and an async_queue give an asynchronous logger.
    ASSERT_NE(std::dynamic_pointer_cast<spdlog::async_logger>(logger.Logger()), nullptr);
    std::thread writers[3];
    for (int t = 0; t < 3; ++t)
        writers[t] = std::thread([&, t] {
            // 600 lines pass through a queue of 16. All of them arriving shows that writers wait
            // on a full queue rather than dropping lines.
            for (int i = 0; i < 200; ++i) logger.Logger()->info("{}-{}", t, i);
        });
    for (auto& w : writers) w.join();
    logger.Shutdown(false);
    const std::string text = Log("a");
    int lines = 0;
    for (char c : text) lines += c == '\n';
    EXPECT_EQ(lines, 600) << "the block policy loses nothing";
    // Thread 2's last line.
    EXPECT_NE(text.find("2-199\n"), std::string::npos);
}

TEST_F(SPDLoggerTest, ReconfigurationReplacesLoggerPoolAndFlusher) {
    SPDLogger logger;
    ASSERT_EQ(logger.LoadLoggerConfig(Config(FileSink("r1", "\"format\":\"%v\""),
                                             "\"name\":\"first\",\"periodic_flush_interval\":1,\"log_level\":1"),
                                      nullptr),
              0);
    // A weak_ptr, so that the test itself does not keep the first logger alive.
    std::weak_ptr<spdlog::logger> first = logger.Logger();
    // The first logger is asynchronous with level 1, so this info line sits in its pool until the
    // reconfiguration drains it.
    logger.Logger()->info("queued before");
    ASSERT_EQ(logger.LoadLoggerConfig(
                  Config(FileSink("r2", "\"format\":\"%v\""), "\"name\":\"second\",\"mode\":\"sync\""), nullptr),
              0);
    EXPECT_TRUE(first.expired()) << "no flusher or pool keeps the first logger alive";
    EXPECT_EQ(Log("r1"), "queued before\n") << "the old pool wrote what it held";
    // The level of 1 carries over from the first configuration.
    EXPECT_EQ(logger.Level(), 1) << "a configuration without log_level keeps the level";
    EXPECT_EQ(logger.Logger()->name(), "second");

    // a refused reconfiguration leaves the logger as it was
    auto current = logger.Logger();
    // An object without loggers is refused with -980, and the logger in place stays.
    EXPECT_EQ(logger.LoadLoggerConfig("{}", nullptr), -980);
    EXPECT_EQ(logger.Logger(), current);
    logger.Shutdown(false);
    EXPECT_EQ(logger.Logger(), nullptr);
    // A second Shutdown after the first has emptied the object does nothing.
    logger.Shutdown(false);  // nothing left: nothing happens
}

TEST_F(SPDLoggerTest, RegisterAndShutdownHandTheDefaultLoggerBack) {
    auto before = std::make_shared<spdlog::logger>("before", std::make_shared<spdlog::sinks::null_sink_mt>());
    // A known default, so the test can check that it is handed back.
    spdlog::set_default_logger(before);

    SPDLogger empty;
    empty.Register();
    EXPECT_EQ(spdlog::default_logger(), before) << "registering without a logger changes nothing";
    empty.Shutdown(false);

    SPDLogger logger;
    ASSERT_EQ(logger.LoadLoggerConfig(Config(FileSink("d", "\"format\":\"%v\""), "\"name\":\"mine\",\"mode\":\"sync\""),
                                      nullptr),
              0);
    logger.Register();
    EXPECT_EQ(spdlog::default_logger(), logger.Logger());
    EXPECT_EQ(spdlog::get("mine"), logger.Logger());
    EXPECT_EQ(spdlog::get("before"), nullptr) << "the replaced default leaves the registry";
    // Registering again must not record "mine" as the logger to restore, or Shutdown would hand
    // back "mine" instead of "before".
    logger.Register();  // again: still hands back the first replaced logger
    spdlog::info("through the default");
    logger.Shutdown(false);
    EXPECT_EQ(Log("d"), "through the default\n");
    EXPECT_EQ(spdlog::get("mine"), nullptr);
    EXPECT_EQ(spdlog::default_logger(), before);
    // Shutdown puts the replaced default back in the registry as well as back as the default.
    EXPECT_EQ(spdlog::get("before"), before);
    spdlog::info("the default logger works after the shutdown");

    // not the default: only its registry entry goes
    SPDLogger other;
    ASSERT_EQ(other.LoadLoggerConfig(Config(FileSink("o"), "\"name\":\"other\",\"mode\":\"sync\""), nullptr), 0);
    // Registered by hand without becoming the default, so Shutdown only removes its name.
    spdlog::register_logger(other.Logger());
    other.Shutdown(false);
    EXPECT_EQ(spdlog::get("other"), nullptr);
    EXPECT_EQ(spdlog::default_logger(), before);
}

TEST_F(SPDLoggerTest, ErrorsWhileLoggingReachTheErrorHandler) {
    SPDLogger logger;
    ASSERT_EQ(logger.LoadLoggerConfig(Config(FileSink("e"), "\"name\":\"errors\",\"mode\":\"sync\""), nullptr), 0);
    ::testing::internal::CaptureStderr();
    // Two placeholders with one argument fail at run time; fmt::runtime keeps the format from
    // being checked at compile time.
    logger.Logger()->info(fmt::runtime("{} {}"), 1);
    // The error text reaches stderr through the writer, so it is drained before the capture ends.
    EXPECT_TRUE(OXA::API::StderrWriter::Drain(std::chrono::seconds(10)));
    const std::string err = ::testing::internal::GetCapturedStderr();
    // rfind at position 0 returning 0 means the text starts with that prefix.
    EXPECT_EQ(err.rfind("LoggerException:[", 0), 0u) << err;
    EXPECT_EQ(err.substr(err.size() - 2), "]\n") << err;
    logger.Shutdown(false);
}

TEST_F(SPDLoggerTest, DailyFilesOfOtherDaysAreNotReadAsThisRunsLog) {
    // the reading helper of the tests above checks the day in the file name
    const std::string today = oxa_test::DailyLogDay(std::time(nullptr));
    std::ofstream(m_dir + "/h_" + today + ".log") << "today\n";
    EXPECT_EQ(oxa_test::ReadDailyLog(m_dir, "h"), "today\n");
    for (const char* other : {"h_1999-12-31.log", "h_x.log", "h_.log"}) {
        const std::string path = m_dir + "/" + other;
        std::ofstream(path) << "other\n";
        std::string read;
        // Each foreign file, whether another day, a non-date or an empty day, raises a non-fatal
        // failure naming it, and the read still returns today's text.
        EXPECT_NONFATAL_FAILURE(read = oxa_test::ReadDailyLog(m_dir, "h"), other);
        EXPECT_EQ(read, "today\n") << other;
        // Removed, so the next round finds only today's file beside its own.
        std::filesystem::remove(path);
    }
}

TEST_F(SPDLoggerTest, ConfigurationFromAFile) {
    const std::string path = m_dir + "/config.json";
    {
        std::ofstream out(path);
        out << Config(FileSink("cf", "\"format\":\"%v\""), "\"name\":\"fromfile\",\"mode\":\"sync\"");
    }
    SPDLogger logger;
    // Starts non-null, so that success is seen to set it to nullptr.
    const char* err = "untouched";
    EXPECT_EQ(logger.LoadLoggerConfigFile(path.c_str(), &err), 0);
    EXPECT_EQ(err, nullptr);
    logger.Shutdown(false);

    // A missing file and a folder both fail with 77 and the same message.
    for (const std::string& bad : {m_dir + "/missing.json", m_dir}) {
        ::testing::internal::CaptureStdout();
        EXPECT_EQ(logger.LoadLoggerConfigFile(bad.c_str(), &err), 77) << bad;
        // The message has no newline, so stdout is flushed to reach the capture.
        std::fflush(stdout);
        EXPECT_EQ(::testing::internal::GetCapturedStdout(), "Read Config File Failed.");
        EXPECT_STREQ(err, "Read Config File Failed.");
    }
}

}  // namespace
