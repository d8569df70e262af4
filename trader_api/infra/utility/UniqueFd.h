// Owns one file descriptor for a scope: closed once, when the owner goes; -1 owns nothing.
#pragma once

#include <unistd.h>

namespace OXA {
namespace API {

class UniqueFd {
 public:
  explicit UniqueFd(int fd) noexcept : fd_(fd) {}
  ~UniqueFd() {
    if (fd_ >= 0) ::close(fd_);
  }
  UniqueFd(const UniqueFd&) = delete;
  UniqueFd& operator=(const UniqueFd&) = delete;
  int fd() const noexcept { return fd_; }

 private:
  int fd_;
};

}  // namespace API
}  // namespace OXA
