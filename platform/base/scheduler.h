// Background activity: a callback run again and again on one background thread.
#pragma once

#include <functional>
#include <memory>
#include <string>

namespace platform {

enum class ActivityResult { Finished = 1, Deferred = 2 };

class BackgroundActivityScheduler {
 public:
  using CompletionHandler = std::function<void(ActivityResult)>;
  using Block = std::function<void(CompletionHandler)>;

  explicit BackgroundActivityScheduler(std::string identifier);
  // Invalidates. Waits for a run in progress unless called from inside that run.
  ~BackgroundActivityScheduler();
  BackgroundActivityScheduler(const BackgroundActivityScheduler&) = delete;
  BackgroundActivityScheduler& operator=(const BackgroundActivityScheduler&) = delete;

  const std::string& identifier() const;
  void setRepeats(bool repeats);
  void setInterval(double seconds);
  // A tolerance of 0 asks for runs exactly on the interval; a larger one is also honoured as 0.
  void setTolerance(double seconds);
  // Quality of service has no counterpart on Linux; kept for the caller's record.
  void setQualityOfService(int qualityOfService);

  // Runs `block` at once on the scheduler's thread and then, when repeating, every interval,
  // measured from the start of each run. One run at a time: a run that overruns the interval
  // delays the next, which then starts as soon as it ends; missed runs are not caught up.
  // A second call replaces the block and keeps the one thread.
  void scheduleWithBlock(Block block);

  // No further runs. Safe from any thread, also from inside a run; a run in progress finishes.
  void invalidate();

 private:
  struct State;
  std::shared_ptr<State> state_;
};

}  // namespace platform
