#include "platform/scheduler.h"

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
  std::mutex mutex;
  std::condition_variable changed;
  std::vector<std::pair<steady_clock::time_point, steady_clock::time_point>> runs;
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
  bool waitFor(size_t count) {
    std::unique_lock lock(mutex);
    return changed.wait_for(lock, seconds(10), [&] { return runs.size() >= count; });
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
  Recorder r;
  auto s = repeating(milliseconds(60));
  const auto scheduled = steady_clock::now();
  s->scheduleWithBlock([&](const auto& done) {
    r.run(milliseconds(0));
    done(ActivityResult::Finished);
  });
  ASSERT_TRUE(r.waitFor(4));
  s->invalidate();
  EXPECT_LT(r.runs[0].first - scheduled, seconds(2));  // at once, not after an interval
  for (size_t i = 1; i < 4; ++i) {
    EXPECT_GE(r.runs[i].first - r.runs[i - 1].first, milliseconds(60));
  }
  EXPECT_NE(r.thread, std::this_thread::get_id());
}

TEST(Scheduler, AnOverrunningRunDelaysTheNextWithoutOverlapOrCatchUp) {
  Recorder r;
  auto s = repeating(milliseconds(20));
  s->scheduleWithBlock([&](const auto& done) {
    r.run(milliseconds(100));  // five intervals long
    done(ActivityResult::Finished);
  });
  ASSERT_TRUE(r.waitFor(4));
  s->invalidate();
  s.reset();  // waits for the run in progress
  EXPECT_EQ(r.maxInside.load(), 1);
  for (size_t i = 1; i < r.runs.size(); ++i) {
    EXPECT_GE(r.runs[i].first, r.runs[i - 1].second);  // never starts before the last ended
  }
  // No burst of missed runs: every run still took its 100 ms.
  const auto span = r.runs.back().second - r.runs.front().first;
  EXPECT_GE(span, milliseconds(100) * static_cast<int>(r.runs.size()));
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
  std::lock_guard lock(r.mutex);
  EXPECT_EQ(r.runs.size(), 1u);
}

TEST(Scheduler, InvalidateBeforeTheFirstRunAndDestructionFromInsideARun) {
  Recorder r;
  auto before = repeating(milliseconds(10));
  before->invalidate();
  before->scheduleWithBlock([&](const auto&) { r.run(milliseconds(0)); });
  std::this_thread::sleep_for(milliseconds(50));
  EXPECT_TRUE(r.runs.empty());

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
