// Soak: thousands of polls through the real report path (checkLumox with a real child process
// under /usr/bin/ruby), driven by the module's scheduler with its interval shortened. Open
// descriptors, threads, zombie children and resident memory are recorded after a warm-up, in
// the middle and at the end; none may grow (memory by at most 1 MiB).
//
// Usage: lumox_soak BUNDLE [POLLS]     (POLLS defaults to 10000; the exit status says the verdict)
#include <dirent.h>
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <mutex>
#include <string>

#include "hostlink/protocol.h"
#include "module/lumox.h"
#include "platform/runtime/bundle.h"

namespace {

struct Sample {
  long descriptors = 0;
  long threads = 0;
  long zombies = 0;
  long residentKiB = 0;
};

long entriesIn(const std::string& directory) {
  long n = 0;
  if (DIR* dir = opendir(directory.c_str())) {
    while (dirent* entry = readdir(dir)) n += entry->d_name[0] != '.';
    closedir(dir);
  }
  return n;
}

long zombieChildren() {
  long n = 0;
  const pid_t self = getpid();
  if (DIR* proc = opendir("/proc")) {
    while (dirent* entry = readdir(proc)) {
      if (std::atoi(entry->d_name) <= 0) continue;
      std::ifstream stat(std::string("/proc/") + entry->d_name + "/stat");
      std::string text((std::istreambuf_iterator<char>(stat)), std::istreambuf_iterator<char>());
      const auto close = text.rfind(')');
      char state = 0;
      int parent = 0;
      if (close != std::string::npos &&
          std::sscanf(text.c_str() + close + 1, " %c %d", &state, &parent) == 2 && parent == self &&
          state == 'Z') {
        ++n;
      }
    }
    closedir(proc);
  }
  return n;
}

Sample sample() {
  Sample s;
  s.descriptors = entriesIn("/proc/self/fd") - 1;  // without the one reading the directory
  s.threads = entriesIn("/proc/self/task");
  s.zombies = zombieChildren();
  std::ifstream status("/proc/self/status");
  for (std::string line; std::getline(status, line);) {
    if (line.rfind("VmRSS:", 0) == 0) s.residentKiB = std::atol(line.c_str() + 6);
  }
  return s;
}

void print(const char* when, long polls, const Sample& s) {
  std::printf(
      "%-6s after %6ld polls: %ld descriptors, %ld threads, %ld zombies, %ld KiB resident\n", when,
      polls, s.descriptors, s.threads, s.zombies, s.residentKiB);
  std::fflush(stdout);
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) {
    std::fprintf(stderr, "usage: %s BUNDLE [POLLS]\n", argv[0]);
    return 2;
  }
  const long polls = argc > 2 ? std::atol(argv[2]) : 10'000;
  const long warmUp = std::max(20L, polls / 20);
  auto bundle = platform::Bundle::atPath(argv[1]);
  if (!bundle || !bundle->pathForResource("Lumox", "rb")) {
    std::fprintf(stderr, "%s is no bundle with Lumox.rb\n", argv[1]);
    return 2;
  }
  platform::Bundle::overrideMainBundle(bundle);
  // The log (a line per poll and per trimmed unit) is not what is measured here.
  const int null = ::open("/dev/null", O_WRONLY | O_CLOEXEC);
  ::dup2(null, STDERR_FILENO);
  ::close(null);

  const auto lumox = std::make_shared<Lumox>();
  platform::BackgroundActivityScheduler scheduler("qelo.LumoxWatcher.soak");
  scheduler.setRepeats(true);
  scheduler.setInterval(0.001);
  std::mutex mutex;
  std::condition_variable finished;
  long done = 0, incomplete = 0;
  Sample first, middle, last;
  scheduler.scheduleWithBlock([&](const Lumox::CompletionHandler& completion) {
    long completions = 0;
    lumox->checkLumox([&](platform::ActivityResult) { ++completions; });
    const auto& response = lumox->currentResponse();
    if (completions != 1 || !response || !response->find(hostlink::kOutputKey) ||
        !response->find(hostlink::kDataKey)) {
      ++incomplete;
    }
    completion(platform::ActivityResult::Finished);
    std::lock_guard lock(mutex);
    ++done;
    if (done == warmUp) print("start", done, first = sample());
    if (done == warmUp + (polls - warmUp) / 2) print("middle", done, middle = sample());
    if (done == polls) {
      print("end", done, last = sample());
      scheduler.invalidate();
      finished.notify_one();
    }
  });
  std::unique_lock lock(mutex);
  finished.wait(lock, [&] { return done >= polls; });

  bool grew = false;
  for (const Sample* s : {&middle, &last}) {
    grew = grew || s->descriptors != first.descriptors || s->threads != first.threads ||
           s->zombies != 0 || s->residentKiB - first.residentKiB > 1024;
  }
  std::printf("%ld polls, %ld incomplete responses: %s\n", polls, incomplete,
              grew || incomplete ? "FAILED" : "nothing grew");
  return grew || incomplete ? 1 : 0;
}
