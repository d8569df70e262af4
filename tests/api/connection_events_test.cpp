// A connection's link told in the log file: one warning when the link is lost (its address, the
// reason, the accounts it served) and one when a new link is up and registered (how long it was
// down, the accounts registered, refused or unanswered), read back from the library's own file.
#include "support/SpotFixture.h"

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "support/TestApi.h"

namespace {

using namespace oxa_test;
using namespace std::chrono_literals;

std::vector<std::string> LogLinesWith(const std::string& needle) {
    std::vector<std::string> found;
    std::error_code ec;
    for (const auto& entry : std::filesystem::directory_iterator(TestLogDir(), ec)) {
        std::ifstream in(entry.path());
        for (std::string line; std::getline(in, line);)
            if (line.find(needle) != std::string::npos) found.push_back(line);
    }
    return found;
}

class LinkLogTest : public SpotFixture {
protected:
    LinkLogTest() : SpotFixture(9, 1, 20261214, 2) {}
    OXA::API::TraderSpi* Spi() override { return &spi_; }
    SpotEventSpi spi_;
};

TEST_F(LinkLogTest, ALostLinkAndItsReturnAreOneWarningEach) {
    ASSERT_NE(Login("7001", 1), 0u) << api_->GetApiLastError()->error_id;
    ASSERT_NE(Login("7002", 2), 0u) << api_->GetApiLastError()->error_id;
    ASSERT_TRUE(WaitUntil([&] { return spi_.connected.load() >= 1; }, 10000ms));
    // the gateway's port is this test's own: no other test's lines carry its address
    const std::string address = "127.0.0.1:" + std::to_string(sim_.port());
    const std::string lost = "[LinkLost] " + address + ": link lost, reason [";
    const std::string back = "[LinkBack] " + address + ": link back after ";
    EXPECT_TRUE(LogLinesWith(lost).empty()) << "nothing was lost yet";
    EXPECT_TRUE(LogLinesWith(back).empty()) << "the first link is not a return";

    sim_.set_account_push_reg_error(7002, 4104);
    const int connected = spi_.connected.load();
    const size_t accepted = sim_.accepted_count();
    ASSERT_GE(sim_.close_connections(), 1u);
    ASSERT_TRUE(sim_.wait_for_accepted(accepted + 1, 10000ms)) << "no reconnect";
    ASSERT_TRUE(WaitUntil([&] { return spi_.connected.load() > connected; }, 10000ms));

    // every line is flushed as it is written: both are in the file by OnConnected
    const std::vector<std::string> lost_lines = LogLinesWith(lost);
    ASSERT_EQ(lost_lines.size(), 1u);
    EXPECT_NE(lost_lines[0].find("[warning]"), std::string::npos) << lost_lines[0];
    EXPECT_NE(lost_lines[0].find("it served fund accounts 7001 7002"), std::string::npos) << lost_lines[0];
    const std::vector<std::string> back_lines = LogLinesWith(back);
    ASSERT_EQ(back_lines.size(), 1u);
    EXPECT_NE(back_lines[0].find("[warning]"), std::string::npos) << back_lines[0];
    EXPECT_NE(back_lines[0].find(" ms down; fund accounts registered: 7001; refused: 7002 [4104]; not answered: none"),
              std::string::npos)
        << back_lines[0];
    // the lines the link's story had before stay
    EXPECT_FALSE(LogLinesWith("not registered for pushes on it").empty());
}

}  // namespace
