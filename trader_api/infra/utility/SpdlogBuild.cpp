// spdlog's own code, compiled once for the library from Debian's headers (every other file sees
// only its declarations, SPDLOG_COMPILED_LIB): a copy private to the library, hidden like the
// rest of it, that no application's spdlog shares. Compiling it in every file that logs would
// cost seconds per file.
#ifndef SPDLOG_COMPILED_LIB
#error "SpdlogBuild.cpp is compiled with SPDLOG_COMPILED_LIB only"
#endif

#include <mutex>

#include <spdlog/async.h>
#include <spdlog/async_logger-inl.h>
#include <spdlog/cfg/helpers-inl.h>
#include <spdlog/common-inl.h>
#include <spdlog/details/backtracer-inl.h>
#include <spdlog/details/file_helper-inl.h>
#include <spdlog/details/log_msg-inl.h>
#include <spdlog/details/log_msg_buffer-inl.h>
#include <spdlog/details/null_mutex.h>
#include <spdlog/details/os-inl.h>
#include <spdlog/details/periodic_worker-inl.h>
#include <spdlog/details/registry-inl.h>
#include <spdlog/details/thread_pool-inl.h>
#include <spdlog/logger-inl.h>
#include <spdlog/pattern_formatter-inl.h>
#include <spdlog/sinks/ansicolor_sink-inl.h>
#include <spdlog/sinks/base_sink-inl.h>
#include <spdlog/sinks/basic_file_sink-inl.h>
#include <spdlog/sinks/rotating_file_sink-inl.h>
#include <spdlog/sinks/sink-inl.h>
#include <spdlog/sinks/stdout_color_sinks-inl.h>
#include <spdlog/sinks/stdout_sinks-inl.h>
#include <spdlog/spdlog-inl.h>

// The templates the library's files use but do not instantiate themselves, as spdlog's own
// build instantiates them.
template spdlog::logger::logger(std::string name, sinks_init_list::iterator begin, sinks_init_list::iterator end);

// A sink for both the mutexes spdlog builds it with (locked and not), and a console factory
// in both its thread-safe (_mt) and single-thread (_st) forms.
#define OXA_FILE_SINK(sink)                         \
    template class spdlog::sinks::sink<std::mutex>; \
    template class spdlog::sinks::sink<spdlog::details::null_mutex>
#define OXA_CONSOLE_SINK(sink)                                          \
    template class spdlog::sinks::sink<spdlog::details::console_mutex>; \
    template class spdlog::sinks::sink<spdlog::details::console_nullmutex>
#define OXA_CONSOLE_FACTORY(factory, ...)                                                                    \
    template std::shared_ptr<spdlog::logger> spdlog::factory##_mt<spdlog::synchronous_factory>(__VA_ARGS__); \
    template std::shared_ptr<spdlog::logger> spdlog::factory##_st<spdlog::synchronous_factory>(__VA_ARGS__)

OXA_FILE_SINK(base_sink);
OXA_FILE_SINK(basic_file_sink);
OXA_FILE_SINK(rotating_file_sink);

OXA_CONSOLE_SINK(stdout_sink_base);
OXA_CONSOLE_SINK(stdout_sink);
OXA_CONSOLE_SINK(stderr_sink);
OXA_CONSOLE_FACTORY(stdout_logger, const std::string& logger_name);
OXA_CONSOLE_FACTORY(stderr_logger, const std::string& logger_name);

OXA_CONSOLE_SINK(ansicolor_sink);
OXA_CONSOLE_SINK(ansicolor_stdout_sink);
OXA_CONSOLE_SINK(ansicolor_stderr_sink);
OXA_CONSOLE_FACTORY(stdout_color, const std::string& logger_name, color_mode mode);
OXA_CONSOLE_FACTORY(stderr_color, const std::string& logger_name, color_mode mode);

#undef OXA_FILE_SINK
#undef OXA_CONSOLE_SINK
#undef OXA_CONSOLE_FACTORY

// The level checks of LogGate.h, here beside the registry's and the logger's code: one call
// reads the default logger's level.
#include "infra/utility/LogGate.h"

#include <atomic>

namespace OXA {
namespace API {

namespace {

// The registry, found once: the check then reads two words and compares, with no guard of a
// function-local static and no construction code inlined beside it (whose registers every call
// saved and restored).
std::atomic<spdlog::details::registry*> g_registry{nullptr};

[[gnu::noinline, gnu::cold]] spdlog::details::registry* FindRegistry() noexcept {
    spdlog::details::registry* found = &spdlog::details::registry::instance();
    g_registry.store(found, std::memory_order_release);
    return found;
}

spdlog::logger* DefaultLogger() noexcept {
    spdlog::details::registry* registry = g_registry.load(std::memory_order_acquire);
    if (registry == nullptr) registry = FindRegistry();
    return registry->get_default_raw();
}

}  // namespace

bool LogOnLive(spdlog::level::level_enum level) noexcept {
    spdlog::logger* logger = DefaultLogger();
    return logger != nullptr && (logger->should_log(level) || logger->should_backtrace());
}

int LogLevelLive() noexcept {
    spdlog::logger* logger = DefaultLogger();
    if (logger == nullptr) return static_cast<int>(spdlog::level::n_levels);
    if (logger->should_backtrace()) return static_cast<int>(spdlog::level::trace);
    return static_cast<int>(logger->level());
}

}  // namespace API
}  // namespace OXA
