#include "platform/base/scheduler.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>
#include <vector>

using namespace std::chrono;
using platform::ActivityResult;
using platform::BackgroundActivityScheduler;

namespace {

// Records the start and end of every run.
struct Recorder {
  using Span = std::pair<steady_clock::time_point, steady_clock::time_point>;
  std::mutex mutex;
  std::condition_variable changed;
  std::vector<Span> runs;
  std::atomic<int> inside{0};
  std::atomic<int> maxInside{0};
  std::thread::id thread;

  void run(milliseconds work) {
    const auto start = steady_clock::now();
    maxInside = std::max(maxInside.load(), ++inside);
    std::this_thread::sleep_for(work);
    --inside;
    std::lock_guard lock(mutex);
    thread = std::this_thread::get_id();
    runs.emplace_back(start, steady_clock::now());
    changed.notify_all();
  }
  bool waitFor(size_t count, milliseconds timeout = seconds(10)) {
    std::unique_lock lock(mutex);
    return changed.wait_for(lock, timeout, [&] { return runs.size() >= count; });
  }
  // The runs so far, read under the lock that the scheduler's thread writes them under.
  std::vector<Span> snapshot() {
    std::lock_guard lock(mutex);
    return runs;
  }
  std::thread::id runThread() {
    std::lock_guard lock(mutex);
    return thread;
  }
};

std::unique_ptr<BackgroundActivityScheduler> repeating(milliseconds interval) {
  auto s = std::make_unique<BackgroundActivityScheduler>("test.activity");
  s->setRepeats(true);
  s->setInterval(duration<double>(interval).count());
  return s;
}

}  // namespace

TEST(Scheduler, RunsAtOnceThenEveryIntervalOnOneBackgroundThread) {
  {
    // At once: the first run comes long before an interval would have passed.
    Recorder r;
    auto s = repeating(seconds(20));
    s->scheduleWithBlock([&](const auto& done) {
      r.run(milliseconds(0));
      done(ActivityResult::Finished);
    });
    EXPECT_TRUE(r.waitFor(1, seconds(5)));
    s->invalidate();
  }
  Recorder r;
  auto s = repeating(milliseconds(60));
  s->scheduleWithBlock([&](const auto& done) {
    r.run(milliseconds(0));
    done(ActivityResult::Finished);
  });
  ASSERT_TRUE(r.waitFor(4));
  s->invalidate();
  const auto runs = r.snapshot();
  for (size_t i = 1; i < 4; ++i) EXPECT_GE(runs[i].first - runs[i - 1].first, milliseconds(60));
  EXPECT_NE(r.runThread(), std::this_thread::get_id());
}

TEST(Scheduler, AnOverrunningRunDelaysTheNextWithoutOverlapOrCatchUp) {
  Recorder r;
  auto s = repeating(milliseconds(40));
  std::atomic<int> started{0};
  s->scheduleWithBlock([&](const auto& done) {
    // One run five intervals long, then short ones: the intervals it overran are not made up.
    r.run(milliseconds(started++ == 0 ? 200 : 0));
    done(ActivityResult::Finished);
  });
  ASSERT_TRUE(r.waitFor(5));
  s->invalidate();
  s.reset();  // waits for the run in progress
  EXPECT_EQ(r.maxInside.load(), 1);
  const auto runs = r.snapshot();
  for (size_t i = 1; i < runs.size(); ++i) {
    EXPECT_GE(runs[i].first, runs[i - 1].second);  // never starts before the last ended
  }
  // The next run starts when the long one ends, and every later one an interval after that.
  for (size_t i = 2; i < runs.size(); ++i) {
    EXPECT_GE(runs[i].first - runs[i - 1].first, milliseconds(40)) << "run " << i;
  }
}

TEST(Scheduler, InvalidateFromInsideARunStopsFurtherRuns) {
  Recorder r;
  auto s = repeating(milliseconds(10));
  s->scheduleWithBlock([&](const auto& done) {
    r.run(milliseconds(0));
    s->invalidate();
    done(ActivityResult::Finished);
  });
  ASSERT_TRUE(r.waitFor(1));
  std::this_thread::sleep_for(milliseconds(150));
  EXPECT_EQ(r.snapshot().size(), 1u);
}

TEST(Scheduler, InvalidateBeforeTheFirstRunAndDestructionFromInsideARun) {
  Recorder r;
  auto before = repeating(milliseconds(10));
  before->invalidate();
  before->scheduleWithBlock([&](const auto&) { r.run(milliseconds(0)); });
  std::this_thread::sleep_for(milliseconds(50));
  EXPECT_TRUE(r.snapshot().empty());

  // The last owner may let go of the scheduler from inside its own run.
  auto* owned = repeating(milliseconds(10)).release();
  std::atomic<bool> deleting{false}, released{false};
  owned->scheduleWithBlock([&](const auto&) {
    if (deleting.exchange(true)) return;
    delete owned;
    released = true;  // the last touch of this test's stack
  });
  for (int i = 0; i < 200 && !released; ++i) std::this_thread::sleep_for(milliseconds(5));
  EXPECT_TRUE(released);
}
