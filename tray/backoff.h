// How long to wait before trying again something that keeps failing: the first delay, then
// twice the last one up to a cap; a quiet spell since the last failure starts over.
#pragma once

#include <chrono>
#include <optional>

namespace tray {

class Backoff {
 public:
  using Clock = std::chrono::steady_clock;

  Backoff(std::chrono::milliseconds first, std::chrono::milliseconds cap,
          std::chrono::milliseconds quiet)
      : first_(first), cap_(cap), quiet_(quiet) {}

  // A failure at `now`: the delay before the next try.
  std::chrono::milliseconds next(Clock::time_point now) {
    if (!last_ || now - *last_ >= quiet_) {
      delay_ = first_;
    } else {
      delay_ = std::min(delay_ * 2, cap_);
    }
    last_ = now;
    return delay_;
  }

 private:
  std::chrono::milliseconds first_, cap_, quiet_, delay_{0};
  std::optional<Clock::time_point> last_;
};

}  // namespace tray
