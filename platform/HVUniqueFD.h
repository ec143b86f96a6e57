// Sole ownership of one file descriptor: closed when the owner goes, on every
// path. Moving hands the descriptor on. Not thread-safe; one owner at a time.
#pragma once

#include <unistd.h>

#include <utility>

class HVUniqueFD {
 public:
  HVUniqueFD() = default;
  explicit HVUniqueFD(int fd) : fd_(fd) {}
  HVUniqueFD(HVUniqueFD &&other) noexcept : fd_(other.release()) {}
  HVUniqueFD &operator=(HVUniqueFD &&other) noexcept {
    if (this != &other) reset(other.release());
    return *this;
  }
  HVUniqueFD(const HVUniqueFD &) = delete;
  HVUniqueFD &operator=(const HVUniqueFD &) = delete;
  ~HVUniqueFD() { reset(); }

  int get() const { return fd_; }
  bool valid() const { return fd_ >= 0; }
  explicit operator bool() const { return valid(); }
  // Gives the descriptor up without closing it.
  int release() { return std::exchange(fd_, -1); }
  void reset(int fd = -1) {
    if (fd_ >= 0) ::close(fd_);
    fd_ = fd;
  }

 private:
  int fd_ = -1;
};
