// The level check before the log calls of the push path: it must follow the library's default
// logger wherever its level or the logger itself is changed, or lines would go missing.
#include <gtest/gtest.h>
#include <spdlog/sinks/null_sink.h>
#include <spdlog/spdlog.h>

#include <memory>

#include "infra/utility/LogGate.h"

namespace {

using OXA::API::LogOn;
namespace lvl = spdlog::level;

class LogGateTest : public ::testing::Test {
protected:
    void SetUp() override {
        previous_ = spdlog::default_logger();
        logger_ = std::make_shared<spdlog::logger>("log_gate_test", std::make_shared<spdlog::sinks::null_sink_mt>());
        spdlog::set_default_logger(logger_);
    }
    void TearDown() override { spdlog::set_default_logger(previous_); }
    std::shared_ptr<spdlog::logger> previous_;
    std::shared_ptr<spdlog::logger> logger_;
};

TEST_F(LogGateTest, FollowsTheDefaultLoggersLevelAtOnce) {
    const struct {
        lvl::level_enum logger;
        lvl::level_enum line;
        bool on;
    } cases[] = {
        {lvl::info, lvl::trace, false}, {lvl::info, lvl::debug, false}, {lvl::info, lvl::info, true},
        {lvl::info, lvl::warn, true},   {lvl::warn, lvl::info, false},  {lvl::warn, lvl::err, true},
        {lvl::trace, lvl::trace, true}, {lvl::off, lvl::critical, false},
    };
    for (const auto& c : cases) {
        logger_->set_level(c.logger);
        EXPECT_EQ(LogOn(c.line), c.on) << "logger " << c.logger << " line " << c.line;
    }
}

TEST_F(LogGateTest, FollowsAReplacedLoggerAndItsBacktrace) {
    logger_->set_level(lvl::off);
    EXPECT_FALSE(LogOn(lvl::info));
    auto other = std::make_shared<spdlog::logger>("log_gate_other", std::make_shared<spdlog::sinks::null_sink_mt>());
    other->set_level(lvl::info);
    spdlog::set_default_logger(other);
    EXPECT_TRUE(LogOn(lvl::info));
    // a logger that keeps a backtrace takes lines below its level too
    other->set_level(lvl::err);
    EXPECT_FALSE(LogOn(lvl::info));
    other->enable_backtrace(4);
    EXPECT_TRUE(LogOn(lvl::info));
    other->disable_backtrace();
    EXPECT_FALSE(LogOn(lvl::info));
}

TEST_F(LogGateTest, NoDefaultLoggerMeansNoLines) {
    spdlog::set_default_logger(nullptr);
    EXPECT_FALSE(LogOn(lvl::critical));
}

}  // namespace
