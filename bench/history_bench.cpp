// The history's figures. (1) The recorder's CPU per poll, for a poll that changed nothing and
// one where every row changed, with 30 rows as the module posts them (its own response, archive
// and all), beside the whole poll's cost in the same run: the report's child (/usr/bin/ruby and
// the bundle's Lumox.rb) and the module's own work. (2) A simulated year of 30 inhibitors that
// come and go every minute, each with a new reason every hour, a sleep a night and an away time
// before it, pruned daily at 90 days as the recorder prunes: the store's size, and what a prune
// costs. (3) `--history` on it, for the last 24 hours and for 365 days. (4) The menus' "Last 24
// hours" on the store after 30 days and after the year: it must not grow with the holders the
// store has seen. (5) The metrics' counts of the whole store, as a host reads them once a minute.
//
// Usage: lumox_history_bench BUNDLE [POLLS [polls]]   (polls: the first figure alone)
#include <fcntl.h>
#include <sqlite3.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "history/commands/commands.h"
#include "history/fleet.h"
#include "history/last_day.h"
#include "history/recorder.h"
#include "history/store.h"
#include "history/summary.h"
#include "history/tracker.h"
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

constexpr std::int64_t kStart = 1767225600;  // 2026-01-01 00:00 UTC
constexpr std::int64_t kDay = 24 * 60 * 60;
constexpr int kInhibitors = 30;

double msSince(std::chrono::steady_clock::time_point begin) {
  return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - begin)
      .count();
}

double median(std::vector<double> values) {
  std::sort(values.begin(), values.end());
  return values.empty() ? 0 : values[values.size() / 2];
}

// The median wall time of `runs` runs of `work`, whose result is kept from the optimizer.
template <typename Work>
double medianMs(int runs, Work work) {
  std::vector<double> times;
  volatile std::int64_t sink = 0;
  for (int run = 0; run < runs; ++run) {
    const auto begin = std::chrono::steady_clock::now();
    sink = sink + static_cast<std::int64_t>(work());
    times.push_back(msSince(begin));
  }
  return median(std::move(times));
}

// The minute's poll of the simulated year: every minute ten inhibitors go and the ten gone the
// minute before come back (each is gone one minute in three), each with a new reason every hour;
// nobody at the machine from 23:00 on (the system timer runs out at 23:20).
history::Poll yearPoll(std::int64_t minute) {
  const std::int64_t ofDay = minute % (24 * 60);
  const int idleMinutes = ofDay >= 23 * 60 ? static_cast<int>(ofDay - 23 * 60)
                          : ofDay < 60     ? static_cast<int>(ofDay + 60)
                                           : 0;
  history::Poll poll{kStart + minute * 60, minute * 60, {}, idleMinutes * 60, 1200};
  const std::string hour = std::to_string(minute / 60);
  for (int i = 0; i < kInhibitors; ++i) {
    if ((minute + i) % 3 == 0) continue;
    poll.holders.push_back({"Application " + std::to_string(i),
                            i % 2 ? history::Kind::Display : history::Kind::Sleep,
                            "Task " + hour + " of Application " + std::to_string(i)});
  }
  return poll;
}

// How many holders the store at `path` keeps.
std::int64_t holdersIn(const std::string& path) {
  sqlite3* db = nullptr;
  std::int64_t n = 0;
  sqlite3_stmt* count = nullptr;
  if (sqlite3_open_v2(path.c_str(), &db, SQLITE_OPEN_READONLY, nullptr) == SQLITE_OK &&
      sqlite3_prepare_v2(db, "SELECT count(*) FROM holders", -1, &count, nullptr) == SQLITE_OK &&
      sqlite3_step(count) == SQLITE_ROW) {
    n = sqlite3_column_int64(count, 0);
  }
  sqlite3_finalize(count);
  sqlite3_close(db);
  return n;
}

// The last poll's mark beside the store, as the recorder leaves it.
void markLastPoll(const std::string& store, std::int64_t wall) {
  history::LastPollMark mark(history::LastPollMark::pathOf(store));
  std::string whyNot;
  bool held = false;
  if (mark.open(whyNot, held)) mark.set(wall, whyNot);
}

struct YearStores {
  std::string year, month;  // the store after the year, and a copy of it after 30 days
  std::int64_t monthEnd = 0;
  std::int64_t holdersSeen = 0, monthHolders = 0, yearHolders = 0;
};

// The year, written as the recorder writes it (its changes an hour at a time here, to be quick)
// and pruned once a day as it prunes: the record up to the cut read and summed up for what was
// held while away, then dropped.
YearStores simulateYear(const std::string& dir, FILE* out) {
  YearStores stores{dir + "/year/lumox/history.sqlite3", dir + "/month/lumox/history.sqlite3"};
  std::string whyNot;
  history::makeFolderOf(stores.month, whyNot);
  history::Store store(stores.year);
  if (!store.open(whyNot)) std::fprintf(out, "open: %s\n", whyNot.c_str());
  history::Tracker tracker;
  const auto wallStart = std::chrono::steady_clock::now();
  std::vector<history::Change> batch;
  const auto take = [&](std::vector<history::Change> changes) {
    for (auto& change : changes) {
      // The battery as the recorder reads it at a sleep's ends.
      if (change.type != history::Change::Type::Holders) change.battery = history::Battery{80, 40};
      batch.push_back(std::move(change));
    }
  };
  const auto flush = [&] {
    if (!batch.empty() && !store.write(batch, whyNot))
      std::fprintf(out, "write: %s\n", whyNot.c_str());
    batch.clear();
  };
  std::vector<double> prunes;
  const history::Wake lid{"lid", "PNP0C0D:00"};
  for (std::int64_t minute = 0; minute < 365 * 24 * 60; ++minute) {
    const std::int64_t wall = kStart + minute * 60, ofDay = minute % (24 * 60);
    if (ofDay == 0) {
      flush();
      if (minute == 30 * 24 * 60) {
        store.close();  // checkpoints the WAL into the file
        std::filesystem::copy_file(stores.year, stores.month);
        markLastPoll(stores.month, wall - 60);
        stores.monthEnd = wall;
        store.open(whyNot);
      }
      const auto begin = std::chrono::steady_clock::now();
      const std::int64_t cut = wall - 90 * kDay;
      const auto old = store.read(0, cut, cut, whyNot);
      if (!old ||
          !store.prune(cut, history::fleetCounts(history::summarize(*old)).heldWhileAway, whyNot)) {
        std::fprintf(out, "prune: %s\n", whyNot.c_str());
      }
      if (cut > kStart) prunes.push_back(msSince(begin));
    }
    if (ofDay == 60) take(tracker.prepareForSleep(true, wall));  // asleep from 01:00
    if (ofDay >= 60 && ofDay < 7 * 60) continue;
    if (ofDay == 7 * 60) take(tracker.prepareForSleep(false, wall, {lid, std::nullopt}));
    const history::Poll poll = yearPoll(minute);
    if (minute % 60 == 0) stores.holdersSeen += kInhibitors;  // each comes within the hour
    take(tracker.poll(poll));
    if (minute % 60 == 59) flush();
  }
  flush();
  store.close();
  markLastPoll(stores.year, kStart + 365 * kDay - 60);
  struct stat info = {};
  ::stat(stores.year.c_str(), &info);
  stores.monthHolders = holdersIn(stores.month);
  stores.yearHolders = holdersIn(stores.year);
  std::fprintf(out,
               "store after a simulated year (30 inhibitors coming and going every minute, a new "
               "reason each an hour: %lld reasons; a sleep a night; %.0f s to simulate): %.1f MB; "
               "a daily prune %.0f ms (median; %.0f ms at most)\n",
               static_cast<long long>(stores.holdersSeen), msSince(wallStart) / 1000,
               static_cast<double>(info.st_size) / 1e6, median(prunes),
               prunes.empty() ? 0.0 : *std::max_element(prunes.begin(), prunes.end()));
  std::fflush(out);
  return stores;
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

  // The year, then the 30 days' store beside it, each where a host finds the user's store.
  const YearStores stores = simulateYear(dir, out);
  const std::int64_t end = kStart + 365 * kDay;
  ::setenv("XDG_CONFIG_HOME", (dir + "/config").c_str(), 1);  // no no-history there

  // --history as lumox-host runs it: the store opened, read, summed up, and the report.
  const auto historyMs = [&](std::int64_t since) {
    return medianMs(since < end - 30 * kDay ? 5 : 21, [&]() -> size_t {
      history::Store reader(stores.year);
      std::string whyNot;
      reader.openForReading(whyNot);
      const auto record = reader.read(since, end, history::LastPollMark::read(stores.year), whyNot);
      if (!record) {
        std::fprintf(out, "read: %s\n", whyNot.c_str());
        return 0;
      }
      return history::reportText(history::summarize(*record)).size();
    });
  };
  std::fprintf(out, "--history on it: the last 24 hours %.2f ms, --since 365d %.0f ms (medians)\n",
               historyMs(end - kDay), historyMs(end - 365 * kDay));

  // The menus' section, by the hosts' own call, on the two stores in turns.
  double lastDay[2] = {0, 0};
  {
    std::vector<double> runs[2];
    const std::string homes[2] = {dir + "/month", dir + "/year"};
    const std::int64_t nows[2] = {stores.monthEnd, end};
    for (int round = 0; round < 41; ++round) {
      for (int which : {0, 1}) {
        ::setenv("XDG_STATE_HOME", homes[which].c_str(), 1);
        const auto begin = std::chrono::steady_clock::now();
        const auto lines = history::lastDayLines(nows[which]);
        runs[which].push_back(msSince(begin));
        if (lines.size() != 3) std::fprintf(out, "last 24 hours: %zu lines\n", lines.size());
      }
    }
    for (int which : {0, 1}) lastDay[which] = median(runs[which]);
  }
  std::fprintf(out,
               "\"Last 24 hours\" (lastDayLines): %.2f ms after 30 days (%lld holders kept), "
               "%.2f ms after 365 days (%lld holders kept, %lld seen): %.2f times\n",
               lastDay[0], static_cast<long long>(stores.monthHolders), lastDay[1],
               static_cast<long long>(stores.yearHolders),
               static_cast<long long>(stores.holdersSeen), lastDay[1] / lastDay[0]);

  // The metrics' counts: the whole store, read and summed up, with what was dropped.
  ::setenv("XDG_STATE_HOME", (dir + "/year").c_str(), 1);
  std::optional<history::FleetCounts> counts;
  const double fleet = medianMs(5, [&] {
    counts = history::readFleetCounts(end, std::nullopt);
    return counts ? counts->sleeps : 0;
  });
  std::fprintf(out, "the metrics' counts of the whole store: %.0f ms (median of 5; %lld sleeps)\n",
               fleet, static_cast<long long>(counts ? counts->sleeps : 0));
  if (const char* keep = std::getenv("LUMOX_BENCH_KEEP_STORE")) {
    std::filesystem::copy_file(stores.year, keep,
                               std::filesystem::copy_options::overwrite_existing);
  }
  std::filesystem::remove_all(dir);
  return 0;
}
