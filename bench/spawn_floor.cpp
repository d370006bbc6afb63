// What running the report costs the module by itself: every INTERVAL seconds a thread of its own
// starts COMMAND with the module's own child process class, reads both streams to their end and
// reaps the child, and nothing else. Prints two figures of that thread's CPU time per round in
// milliseconds (after the first round, which warms up):
// - the whole round: waking from its timer, the child, and letting go of its handles, as the
//   module's own figure counts every thread's time between two polls;
// - the child alone: from the launch to the reap.
// Either is a part of a poll's own work that no module of this design can spare, since every
// poll runs the report anew.
//
// Usage: lumox_spawn_floor ROUNDS INTERVAL COMMAND [ARGUMENTS...]
#include <time.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

#include "platform/base/task.h"

namespace {

double threadCpuMs() {
  timespec now{};
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
  return static_cast<double>(now.tv_sec) * 1e3 + static_cast<double>(now.tv_nsec) / 1e6;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 4) {
    std::fprintf(stderr, "usage: lumox_spawn_floor ROUNDS INTERVAL COMMAND [ARGUMENTS...]\n");
    return 2;
  }
  const int rounds = std::atoi(argv[1]);
  const auto interval = std::chrono::duration<double>(std::atof(argv[2]));
  const std::vector<std::string> arguments(argv + 4, argv + argc);
  double whole = 0, child = 0;
  bool ok = true;
  std::thread runner([&] {
    for (int round = 0; round <= rounds && ok; ++round) {
      const double asleep = threadCpuMs();
      std::this_thread::sleep_for(interval);
      double launched = threadCpuMs(), reaped = launched;
      {
        platform::Task task(argv[3], arguments);
        std::string whyNot;
        ok = task.launch(whyNot);
        if (ok) task.readToEnd(platform::Task::Limits{});
        reaped = threadCpuMs();
      }  // a child that has not ended yet is ended and reaped here
      if (round > 0) {
        whole += threadCpuMs() - asleep;
        child += reaped - launched;
      }
    }
  });
  runner.join();
  if (!ok || rounds <= 0) return 1;
  std::printf("%.3f %.3f\n", whole / rounds, child / rounds);
  return 0;
}
