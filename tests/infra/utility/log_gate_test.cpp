// The level check before the log calls of the push path: it must follow the library's default
// logger wherever its level or the logger itself is changed, or lines would go missing; under a
// message's scope it takes what the live check took when the message came in.
#include <gtest/gtest.h>
#include <spdlog/sinks/null_sink.h>
#include <spdlog/spdlog.h>

#include <memory>

#include "infra/utility/LogGate.h"

namespace {

using OXA::API::LogLevelScope;
using OXA::API::LogOn;
using OXA::API::LogOnLive;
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

// A message's checks under a scope take exactly the lines the live check takes when the message
// comes in, for every logger state: a level, a backtrace, no logger at all.
TEST_F(LogGateTest, AScopeTakesWhatTheLiveCheckTakes) {
    const struct {
        lvl::level_enum logger;
        bool backtrace;
        bool no_logger;
    } states[] = {
        {lvl::trace, false, false}, {lvl::debug, false, false}, {lvl::info, false, false},
        {lvl::warn, false, false},  {lvl::err, false, false},   {lvl::critical, false, false},
        {lvl::off, false, false},   {lvl::err, true, false},    {lvl::off, true, false},
        {lvl::info, false, true},
    };
    const lvl::level_enum lines[] = {lvl::trace, lvl::debug, lvl::info, lvl::warn, lvl::err, lvl::critical, lvl::off};
    for (const auto& st : states) {
        logger_->set_level(st.logger);
        if (st.backtrace) logger_->enable_backtrace(4);
        spdlog::set_default_logger(st.no_logger ? nullptr : logger_);
        for (const lvl::level_enum line : lines) {
            const bool live = LogOnLive(line);
            const LogLevelScope scope;
            EXPECT_EQ(LogOn(line), live) << "logger " << st.logger << " backtrace " << st.backtrace << " none "
                                         << st.no_logger << " line " << line;
        }
        logger_->disable_backtrace();
        spdlog::set_default_logger(logger_);
    }
}

// The level is read once per message: a level set while a message is handled counts from the
// thread's next message (a nested scope), and without a scope every check reads it again.
TEST_F(LogGateTest, AScopeReadsTheLevelOnceForItsMessage) {
    logger_->set_level(lvl::info);
    {
        const LogLevelScope message;
        logger_->set_level(lvl::trace);
        EXPECT_FALSE(LogOn(lvl::debug));
        EXPECT_TRUE(LogOn(lvl::info));
        {
            const LogLevelScope next;
            EXPECT_TRUE(LogOn(lvl::debug));
            logger_->set_level(lvl::err);
        }
        EXPECT_FALSE(LogOn(lvl::debug));  // the outer message's level again
        EXPECT_TRUE(LogOn(lvl::info));
    }
    EXPECT_FALSE(LogOn(lvl::info));  // live: the logger takes errors only now
    EXPECT_TRUE(LogOn(lvl::err));
}

}  // namespace
