#include "platform/base/scheduler.h"

#include <pthread.h>

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>

namespace platform {

struct BackgroundActivityScheduler::State {
  explicit State(std::string id) : identifier(std::move(id)) {}

  const std::string identifier;
  std::mutex mutex;
  std::condition_variable wake;
  bool repeats = false;
  std::chrono::duration<double> interval{0};
  int qualityOfService = 0;
  bool invalidated = false;
  Block block;
  std::thread thread;

  void run();
};

void BackgroundActivityScheduler::State::run() {
  using Clock = std::chrono::steady_clock;
  auto next = Clock::now();
  std::unique_lock lock(mutex);
  for (;;) {
    wake.wait_until(lock, next, [&] { return invalidated; });
    if (invalidated) return;
    Block current = block;
    lock.unlock();
    const auto start = Clock::now();
    current([](ActivityResult) {});
    const auto end = Clock::now();
    lock.lock();
    if (!repeats) return;
    next = std::max(start + std::chrono::duration_cast<Clock::duration>(interval), end);
  }
}

BackgroundActivityScheduler::BackgroundActivityScheduler(std::string identifier)
    : state_(std::make_shared<State>(std::move(identifier))) {}

BackgroundActivityScheduler::~BackgroundActivityScheduler() {
  invalidate();
  if (!state_->thread.joinable()) return;
  if (state_->thread.get_id() == std::this_thread::get_id()) {
    state_->thread.detach();  // the thread holds the state and ends after this run
  } else {
    state_->thread.join();
  }
}

const std::string& BackgroundActivityScheduler::identifier() const {
  return state_->identifier;
}

void BackgroundActivityScheduler::setRepeats(bool repeats) {
  std::lock_guard lock(state_->mutex);
  state_->repeats = repeats;
}

void BackgroundActivityScheduler::setInterval(double seconds) {
  std::lock_guard lock(state_->mutex);
  state_->interval = std::chrono::duration<double>(seconds > 0 ? seconds : 0);
}

void BackgroundActivityScheduler::setTolerance(double) {}

void BackgroundActivityScheduler::setQualityOfService(int qualityOfService) {
  std::lock_guard lock(state_->mutex);
  state_->qualityOfService = qualityOfService;
}

void BackgroundActivityScheduler::scheduleWithBlock(Block block) {
  std::lock_guard lock(state_->mutex);
  state_->block = std::move(block);
  if (state_->invalidated || state_->thread.joinable()) return;
  state_->thread = std::thread([state = state_] {
    // The thread carries the activity's name (as far as 15 characters go) for ps and top.
    pthread_setname_np(pthread_self(), state->identifier.substr(0, 15).c_str());
    state->run();
  });
}

void BackgroundActivityScheduler::invalidate() {
  {
    std::lock_guard lock(state_->mutex);
    state_->invalidated = true;
  }
  state_->wake.notify_all();
}

}  // namespace platform
