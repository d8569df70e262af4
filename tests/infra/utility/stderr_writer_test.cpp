// Posting a line for standard error never waits on it: with standard error a full pipe nobody
// reads, posts return, the queue stays within its bound and what does not fit is counted; once
// the pipe is read again, the queued lines and the count arrive in order.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

#include <chrono>
#include <string>

#include "infra/utility/StderrWriter.h"

namespace {

namespace writer = OXA::API::StderrWriter;
using namespace std::chrono_literals;

TEST(StderrWriter, AFullStandardErrorCostsLinesNotWaits) {
    int fds[2];
    ASSERT_EQ(::pipe2(fds, O_CLOEXEC), 0);
    ::fcntl(fds[1], F_SETPIPE_SZ, 4096);
    ::fcntl(fds[1], F_SETFL, O_NONBLOCK);
    const std::string dots(4096, '.');
    while (::write(fds[1], dots.data(), dots.size()) > 0) {
    }
    ::fcntl(fds[1], F_SETFL, 0);
    const int saved = ::dup(STDERR_FILENO);
    ASSERT_GE(saved, 0);
    ASSERT_EQ(::dup2(fds[1], STDERR_FILENO), STDERR_FILENO);
    ::close(fds[1]);

    // 100-byte lines, twice what the queue holds: all posts return, the surplus is dropped
    const std::string body(99, 'x');
    const int posts = static_cast<int>(2 * writer::kMaxQueuedBytes / 100);
    int accepted = 0;
    for (int i = 0; i < posts; ++i) accepted += writer::Post(body + "\n") ? 1 : 0;
    EXPECT_GT(accepted, 0);
    EXPECT_LE(static_cast<std::size_t>(accepted), writer::kMaxQueuedBytes / 100 + 1);
    EXPECT_FALSE(writer::Drain(50ms)) << "nobody reads: nothing can have been written";

    // read until the count of dropped lines has come (it follows the queued lines)
    std::string got;
    const auto deadline = std::chrono::steady_clock::now() + 20s;
    while (got.find("dropped\n") == std::string::npos && std::chrono::steady_clock::now() < deadline) {
        pollfd p{fds[0], POLLIN, 0};
        if (::poll(&p, 1, 100) <= 0) continue;
        char chunk[4096];
        const ssize_t n = ::read(fds[0], chunk, sizeof chunk);
        if (n <= 0) break;
        got.append(chunk, static_cast<std::size_t>(n));
    }
    EXPECT_TRUE(writer::Drain(5000ms));
    ::dup2(saved, STDERR_FILENO);
    ::close(saved);
    ::close(fds[0]);

    got.erase(0, got.find_first_not_of('.'));
    std::size_t lines = 0;
    for (std::size_t at = got.find(body + "\n"); at != std::string::npos; at = got.find(body + "\n", at + 1)) ++lines;
    EXPECT_EQ(lines, static_cast<std::size_t>(accepted));
    const std::string dropped =
        "oxa_api: " + std::to_string(posts - accepted) + " lines for standard error dropped\n";
    ASSERT_GE(got.size(), dropped.size());
    EXPECT_EQ(got.substr(got.size() - dropped.size()), dropped);
}

}  // namespace
