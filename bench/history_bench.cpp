// The history's three figures. (1) The recorder's CPU per poll, for a poll that changed nothing
// and one where every row changed, with 30 rows as the module posts them (its own response,
// archive and all), beside the whole poll's cost in the same run: the report's child
// (/usr/bin/ruby and the bundle's Lumox.rb) and the module's own work. (2) The store's size
// after a simulated year of 30 inhibitors that all change every minute, pruned at 90 days.
// (3) `--history --since 90d` on that store: reading and summing it up, and the report. (4) The
// metrics' counts of the record on it, all that the store keeps, as a host reads them once a
// minute.
//
// Usage: lumox_history_bench BUNDLE [POLLS [polls]]   (polls: the first figure alone)
#include <fcntl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <string>

#include "history/commands/commands.h"
#include "history/fleet.h"
#include "history/recorder.h"
#include "history/store.h"
#include "history/summary.h"
#include "module/lumox.h"
#include "platform/base/task.h"

namespace {

double cpuMs() {
  timespec t{};
  ::clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
  return static_cast<double>(t.tv_sec) * 1e3 + static_cast<double>(t.tv_nsec) / 1e6;
}

double childrenCpuMs() {
  rusage usage{};
  ::getrusage(RUSAGE_CHILDREN, &usage);
  const auto ms = [](const timeval& t) {
    return static_cast<double>(t.tv_sec) * 1e3 + static_cast<double>(t.tv_usec) / 1e3;
  };
  return ms(usage.ru_utime) + ms(usage.ru_stime);
}

platform::Task::Output reportOf(int round) {
  platform::Task::Output streams;
  streams.standardOutput = "Lumox power report from logind\n___\n";
  for (int i = 0; i < 30; ++i) {
    streams.standardOutput += "Application" + std::to_string(i) + " <- prevents " +
                              (i % 2 ? "Display Sleep" : "Sleep") + " (Reason " +
                              std::to_string(round) + ").\n";
  }
  streams.standardOutput += "___\n";
  return streams;
}

// The recorder's work for `polls` polls, each payload the module's own response; changed: every
// row's reason changes each poll.
void recorderPerPoll(const std::string& dir, int polls, bool changed, double& ms, size_t& writes) {
  const auto lumox = std::make_shared<Lumox>();
  std::vector<platform::PlistDictionary> payloads;
  for (int i = 0; i < (changed ? polls : 1); ++i) {
    lumox->beginReport();
    lumox->completeReport(reportOf(i));
    payloads.push_back(*lumox->currentResponse());
  }
  const std::string path = dir + (changed ? "/changed.sqlite3" : "/unchanged.sqlite3");
  history::Store store(path);
  history::LastPollMark mark(history::LastPollMark::pathOf(path));
  std::string whyNot;
  bool held = false;
  history::makeFolderOf(path, whyNot);
  mark.open(whyNot, held);
  history::Recorder recorder(store, mark, 90, [](const std::string&) {});
  recorder.start(std::time(nullptr));
  host::RowsReader reader;
  host::Moment now{std::time(nullptr), 1000};
  recorder.poll(host::historyPollOf(payloads[0], reader, now));  // the first poll writes
  const size_t before = recorder.transactions();
  const double start = cpuMs();
  for (int i = 1; i <= polls; ++i) {
    now.wall += 5;
    now.steady += 5;
    recorder.poll(host::historyPollOf(payloads[changed ? i % payloads.size() : 0], reader, now));
  }
  ms = (cpuMs() - start) / polls;
  writes = recorder.transactions() - before;
}

// The whole poll: the report's child, and the module's work on what it wrote.
double wholePollMs(const std::string& bundle, int polls) {
  const auto lumox = std::make_shared<Lumox>();
  const double startChildren = childrenCpuMs(), start = cpuMs();
  for (int i = 0; i < polls; ++i) {
    platform::Task task("/usr/bin/ruby", {bundle + "/Contents/Resources/Lumox.rb"});
    std::string whyNot;
    if (!task.launch(whyNot)) {
      std::fprintf(stderr, "cannot run the report: %s\n", whyNot.c_str());
      std::exit(1);
    }
    lumox->beginReport();
    lumox->completeReport(task.readToEnd(platform::Task::Limits{}));
  }
  return (childrenCpuMs() - startChildren + cpuMs() - start) / polls;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) {
    std::fprintf(stderr, "usage: lumox_history_bench BUNDLE [POLLS]\n");
    return 2;
  }
  const std::string bundle = argv[1];
  const int polls = argc > 2 ? std::atoi(argv[2]) : 200;
  setenv("XDG_CURRENT_DESKTOP", "", 1);
  setenv("DBUS_SYSTEM_BUS_ADDRESS", "unix:path=/nonexistent/lumox-bench", 1);
  setenv("DBUS_SESSION_BUS_ADDRESS", "unix:path=/nonexistent/lumox-bench", 1);
  const int log = ::dup(STDERR_FILENO);
  const int null = ::open("/dev/null", O_WRONLY);
  ::dup2(null, STDERR_FILENO);  // the module's log lines are part of its work
  char pattern[] = "/tmp/lumox-history-bench-XXXXXX";
  const std::string dir = ::mkdtemp(pattern);
  FILE* out = ::fdopen(log, "w");

  double unchanged = 0, changed = 0;
  size_t unchangedWrites = 0, changedWrites = 0;
  recorderPerPoll(dir, polls, false, unchanged, unchangedWrites);
  recorderPerPoll(dir, polls, true, changed, changedWrites);
  const double whole = wholePollMs(bundle, std::min(polls, 40));
  std::fprintf(out,
               "recorder per poll, 30 rows: unchanged %.3f ms (%zu writes in %d polls), "
               "all changed %.3f ms (%zu writes); the whole poll %.1f ms: %.2f %% and "
               "%.2f %% of it\n",
               unchanged, unchangedWrites, polls, changed, changedWrites, whole,
               100 * unchanged / whole, 100 * changed / whole);
  std::fflush(out);
  if (argc > 3 && std::string(argv[3]) == "polls") {
    std::filesystem::remove_all(dir);
    return 0;
  }

  // A year, minute by minute: 30 inhibitors, each with a new reason every minute (out of four
  // of its own), written an hour at a time; pruned daily to 90 days, as the recorder does.
  const std::string year = dir + "/year.sqlite3";
  history::Store store(year);
  std::string whyNot;
  store.open(whyNot);
  history::Tracker tracker;
  constexpr std::int64_t kStart = 1767225600;  // 2026-01-01
  const auto wallStart = std::chrono::steady_clock::now();
  std::vector<history::Change> batch;
  for (std::int64_t minute = 0; minute < 365 * 24 * 60; ++minute) {
    history::Poll poll{kStart + minute * 60, minute * 60, {}, 0, 1200};
    for (int i = 0; i < 30; ++i) {
      poll.holders.push_back({"Application " + std::to_string(i),
                              i % 2 ? history::Kind::Display : history::Kind::Sleep,
                              "Reason " + std::to_string((minute + i) % 4)});
    }
    for (auto& change : tracker.poll(poll)) batch.push_back(std::move(change));
    if (minute % 60 == 59) {
      if (!store.write(batch, whyNot)) std::fprintf(out, "write: %s\n", whyNot.c_str());
      batch.clear();
    }
    if (minute % (24 * 60) == 0) store.prune(poll.wall - 90 * 86400, {}, whyNot);
  }
  store.close();  // checkpoints the WAL into the file
  struct stat info = {};
  ::stat(year.c_str(), &info);
  const double seconds =
      std::chrono::duration<double>(std::chrono::steady_clock::now() - wallStart).count();
  std::fprintf(out,
               "store after a simulated year (30 inhibitors changing every minute, %.0f s "
               "to simulate): %.1f MB\n",
               seconds, static_cast<double>(info.st_size) / 1e6);
  std::fflush(out);

  // --history --since 90d on it: read, sum up, write the report.
  const std::int64_t end = kStart + 365 * 24 * 3600;
  double best = 1e9;
  for (int run = 0; run < 5; ++run) {
    const auto begin = std::chrono::steady_clock::now();
    history::Store reader(year);
    reader.openForReading(whyNot);
    const auto record = reader.read(end - 90 * 86400, end, end, whyNot);
    const std::string text = history::reportText(history::summarize(*record));
    const double ms =
        std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - begin).count();
    if (ms < best) best = ms;
    if (run == 0) {
      std::fprintf(out, "  (%zu spans in 90 days, a report of %zu bytes)\n", record->spans.size(),
                   text.size());
    }
  }
  std::fprintf(out, "--history --since 90d on it: %.0f ms (best of 5)\n", best);

  // The metrics' counts: the whole store, read and summed up.
  best = 1e9;
  double readBest = 1e9;
  for (int run = 0; run < 5; ++run) {
    const auto begin = std::chrono::steady_clock::now();
    history::Store reader(year);
    reader.openForReading(whyNot);
    const auto record = reader.read(0, end, end, whyNot);
    const double read =
        std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - begin).count();
    history::fleetCounts(history::summarize(*record));
    const double ms =
        std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - begin).count();
    if (ms < best) best = ms;
    if (read < readBest) readBest = read;
  }
  std::fprintf(
      out, "the metrics' counts of the whole store: %.0f ms, %.0f ms of it the read (best of 5)\n",
      best, readBest);
  if (const char* keep = std::getenv("LUMOX_BENCH_KEEP_STORE")) {
    std::filesystem::copy_file(year, keep, std::filesystem::copy_options::overwrite_existing);
  }
  std::filesystem::remove_all(dir);
  return 0;
}
