// The check that goes before a log call on a path run for every message (a push, its routing,
// its sequence filter): whether the library's logger writes lines of a level at all.
//
// It reads the level where the library's spdlog keeps it (its default logger's own level), so a
// logger or a level set anywhere (the factory, the logging facade, a test's capture) counts,
// and a line below the level costs this check only: no arguments are formatted and spdlog is
// not entered. A message the facade routes is handled under a LogLevelScope, which reads that
// level once when the message comes in: every check the message then meets on its way to the
// application is one compare, and a level set meanwhile counts from the thread's next message.
//   if (LogOn(spdlog::level::info)) spdlog::info("...", ...);
#pragma once

#include <spdlog/common.h>

namespace OXA {
namespace API {

// True when the library's default logger would take a line of this level now (a backtrace it
// keeps takes every line, as spdlog itself does); false when it has no default logger.
bool LogOnLive(spdlog::level::level_enum level) noexcept;
// The lowest level the library's default logger takes now: trace while it keeps a backtrace,
// one above every level when there is no default logger.
int LogLevelLive() noexcept;

// The level the lines of the message this thread handles are taken at; kLiveLevel when it
// handles none under a scope.
inline constexpr int kLiveLevel = -1;
inline thread_local int t_messageLogLevel = kLiveLevel;

// As LogOnLive, with the level read when the thread's message came in, if it did under a scope.
inline bool LogOn(spdlog::level::level_enum level) noexcept {
    const int taken = t_messageLogLevel;
    return taken != kLiveLevel ? static_cast<int>(level) >= taken : LogOnLive(level);
}

// The handling of one message: the checks on its way read the level as it is now. Nests.
class LogLevelScope {
public:
    LogLevelScope() noexcept : m_saved(t_messageLogLevel) { t_messageLogLevel = LogLevelLive(); }
    ~LogLevelScope() { t_messageLogLevel = m_saved; }
    LogLevelScope(const LogLevelScope&) = delete;
    LogLevelScope& operator=(const LogLevelScope&) = delete;

private:
    int m_saved;
};

}  // namespace API
}  // namespace OXA
