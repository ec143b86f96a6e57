// A destination that fills up, made without root: while an HVFileSizeLimit lives,
// no thread of this process may write a regular file at or past the limit
// (RLIMIT_FSIZE), and such a write fails with EFBIG, "File too large", instead of
// raising SIGXFSZ. A child process started meanwhile keeps both.
#pragma once

#include <signal.h>
#include <sys/resource.h>

#include <cstdint>

class HVFileSizeLimit {
 public:
  explicit HVFileSizeLimit(std::uint64_t bytes) {
    if (::getrlimit(RLIMIT_FSIZE, &saved_) != 0) return;
    previous_ = ::signal(SIGXFSZ, SIG_IGN);
    rlimit limit = saved_;
    limit.rlim_cur = static_cast<rlim_t>(bytes);
    active_ = ::setrlimit(RLIMIT_FSIZE, &limit) == 0;
  }
  ~HVFileSizeLimit() {
    if (active_) ::setrlimit(RLIMIT_FSIZE, &saved_);
    if (previous_ != SIG_ERR) ::signal(SIGXFSZ, previous_);
  }
  HVFileSizeLimit(const HVFileSizeLimit &) = delete;
  HVFileSizeLimit &operator=(const HVFileSizeLimit &) = delete;

  // False when the system refused the limit: the test then has nothing to show.
  bool active() const { return active_; }

 private:
  rlimit saved_{};
  void (*previous_)(int) = SIG_ERR;
  bool active_ = false;
};
