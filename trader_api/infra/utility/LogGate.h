// The check that goes before a log call on a path run for every message (a push, its routing,
// its sequence filter): whether the library's logger writes lines of a level at all.
//
// It reads the level where the library's spdlog keeps it (its default logger's own level), in
// one call that does nothing else, so a logger or a level set anywhere (the factory, the
// logging facade, a test's capture) counts at once and a line never goes missing. A line below
// the level then costs this check only: no arguments are formatted and spdlog is not entered.
//   if (LogOn(spdlog::level::info)) spdlog::info("...", ...);
#pragma once

#include <spdlog/common.h>

namespace OXA {
namespace API {

// True when the library's default logger would take a line of this level (a backtrace it keeps
// takes every line, as spdlog itself does); false when it has no default logger.
bool LogOn(spdlog::level::level_enum level) noexcept;

}  // namespace API
}  // namespace OXA
