// Something tried again on the main loop after a failure, after the backoff's delay: at most one
// try pending, and none left behind when its owner goes.
#pragma once

#include <glib.h>

#include <chrono>
#include <functional>
#include <utility>

#include "tray/backoff.h"

namespace tray {

class Retry {
 public:
  Retry(Backoff backoff, std::function<void()> attempt)
      : backoff_(backoff), attempt_(std::move(attempt)) {}
  ~Retry() { cancel(); }
  Retry(const Retry&) = delete;
  Retry& operator=(const Retry&) = delete;

  // A failure now: the attempt runs after the backoff's delay, which this gives; nothing more
  // is scheduled while one is pending.
  std::chrono::milliseconds schedule() {
    if (source_) return std::chrono::milliseconds(0);
    const auto delay = backoff_.next(Backoff::Clock::now());
    source_ = g_timeout_add(static_cast<guint>(delay.count()), fire, this);
    return delay;
  }
  void cancel() {
    if (source_) g_source_remove(std::exchange(source_, 0));
  }
  bool pending() const { return source_ != 0; }

 private:
  static gboolean fire(gpointer self) {
    auto* retry = static_cast<Retry*>(self);
    retry->source_ = 0;
    retry->attempt_();
    return G_SOURCE_REMOVE;
  }

  Backoff backoff_;
  std::function<void()> attempt_;
  guint source_ = 0;
};

}  // namespace tray
