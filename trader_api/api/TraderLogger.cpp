// The library's logger: one daily file named by the factory, the library's own spdlog default
// logger, with a fallback to standard error when the file cannot be opened.
#include <chrono>
#include <exception>
#include <string>

// periodic_worker.h needs spdlog/common.h before it
#include <spdlog/spdlog.h>
#include <spdlog/details/periodic_worker.h>
#include <spdlog/sinks/daily_file_sink.h>
#include <spdlog/sinks/null_sink.h>
#include <spdlog/sinks/base_sink.h>

#include "api/TraderImpl.h"
#include "infra/utility/FailureReport.h"
#include "infra/utility/StderrWriter.h"

namespace OXA {
namespace API {

namespace {

constexpr auto kLogFlushInterval = std::chrono::seconds(10);

// The log on standard error when its file cannot be opened. Lines go through StderrWriter: a
// standard error that nobody reads costs lines, never a blocked thread.
class StderrPostSink final : public spdlog::sinks::base_sink<std::mutex> {
protected:
    void sink_it_(const spdlog::details::log_msg& msg) override {
        spdlog::memory_buf_t formatted;
        formatter_->format(msg, formatted);
        StderrWriter::Post(std::string(formatted.data(), formatted.size()));
    }
    void flush_() override {}
};

}  // namespace

int ToSpdLogLevel(int oxa_log_level) {
    switch (oxa_log_level) {
        case 0: return spdlog::level::critical;
        case 1: return spdlog::level::err;
        case 2: return spdlog::level::warn;
        case 3: return spdlog::level::info;
        case 4: return spdlog::level::debug;
        default: return spdlog::level::trace;
    }
}

// Called for every line the logger fails to write, on the thread that logged: it counts, and
// standard error gets the first failure and then one line a minute at most.
void TraderImpl::OnLoggerError(const std::string& msg) {
    static FailureReport* const report = new FailureReport("LoggerException:[", "]");  // lives for the process
    report->Failed(msg);
}

// Once per process. The spdlog here is the library's own copy, built in from its headers and
// hidden: its registry and default logger are not the application's, so the application's
// spdlog (its default logger, its shutdown) and this one never meet.
// A log file that cannot be opened must not cost the application its API object: the log then
// goes to standard error (or nowhere), and standard error says so.
void TraderImpl::InitLogger() {
    if (m_bLoggerReady) return;
    try {
        spdlog::sink_ptr sink;
        try {
            sink = std::make_shared<spdlog::sinks::daily_file_sink_mt>(m_strLogPath, 23, 59, false, 0);
        } catch (const std::exception& e) {
            StderrWriter::Post("oxa_api: cannot open the log file [" + m_strLogPath + "]: " + e.what() +
                               "; logging to standard error\n");
            sink = std::make_shared<StderrPostSink>();
        }
        auto logger = std::make_shared<spdlog::logger>(kLoggerName, std::move(sink));
        logger->set_error_handler(&TraderImpl::OnLoggerError);
        logger->set_level(static_cast<spdlog::level::level_enum>(m_nSpdLogLevel.load()));
        logger->set_pattern(kLogPattern, spdlog::pattern_time_type::local);
        logger->flush_on(spdlog::level::debug);
        m_pFlushWorker = std::make_unique<spdlog::details::periodic_worker>([logger] { logger->flush(); },
                                                                            kLogFlushInterval);
        spdlog::set_default_logger(logger);
        m_pLogger = std::move(logger);
    } catch (const std::exception& e) {
        StderrWriter::Post(std::string("oxa_api: cannot set up the logger: ") + e.what() + "; logging disabled\n");
        try {
            auto quiet = std::make_shared<spdlog::logger>(kLoggerName,
                                                          std::make_shared<spdlog::sinks::null_sink_mt>());
            spdlog::set_default_logger(quiet);
            m_pLogger = std::move(quiet);
        } catch (...) {
            // spdlog keeps its own default logger
        }
    }
    m_bLoggerReady = true;
}

}  // namespace API
}  // namespace OXA
