#include "history/store.h"

#include <gtest/gtest.h>
#include <sqlite3.h>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <tuple>

#include "history/recorder.h"
#include "history/summary.h"
#include "holders_fixture.h"

namespace {

using history::Change;
using history::Holder;
using history::Kind;
using history::Period;
using Type = Change::Type;

using history_test::kSteam;
using history_test::kVideos;

class StoreTest : public ::testing::Test {
 protected:
  history::Record read(history::Store& store, std::int64_t since, std::int64_t until,
                       std::optional<std::int64_t> covered) {
    std::string whyNot;
    auto record = store.read(since, until, covered, whyNot);
    EXPECT_TRUE(record) << whyNot;
    return record.value_or(history::Record{});
  }

  history_test::TempFolder folder_{"lumox-store"};
  const std::string dir_ = folder_.path(), path_ = folder_.storePath();
};

int64_t userVersion(const std::string& path) {
  sqlite3* db = nullptr;
  sqlite3_open(path.c_str(), &db);
  sqlite3_stmt* statement = nullptr;
  sqlite3_prepare_v2(db, "PRAGMA user_version", -1, &statement, nullptr);
  sqlite3_step(statement);
  const int64_t version = sqlite3_column_int64(statement, 0);
  sqlite3_finalize(statement);
  sqlite3_close(db);
  return version;
}

// Runs `sql` on the store at `path` through a connection of its own.
void execute(const std::string& path, const char* sql) {
  sqlite3* db = nullptr;
  ASSERT_EQ(sqlite3_open(path.c_str(), &db), SQLITE_OK);
  char* error = nullptr;
  EXPECT_EQ(sqlite3_exec(db, sql, nullptr, nullptr, &error), SQLITE_OK) << error;
  sqlite3_free(error);
  sqlite3_close(db);
}

int64_t count(const std::string& path, const char* sql) {
  sqlite3* db = nullptr;
  sqlite3_open(path.c_str(), &db);
  sqlite3_stmt* statement = nullptr;
  sqlite3_prepare_v2(db, sql, -1, &statement, nullptr);
  sqlite3_step(statement);
  const int64_t n = sqlite3_column_int64(statement, 0);
  sqlite3_finalize(statement);
  sqlite3_close(db);
  return n;
}

std::string contentOf(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), {}};
}

TEST_F(StoreTest, MadeForItsUserAloneInWalMode) {
  history::Store store(path_);
  std::string whyNot;
  ASSERT_TRUE(store.open(whyNot)) << whyNot;
  ASSERT_TRUE(store.write({{Type::Holders, 100, {kSteam}, Period::Unknown, 0}}, whyNot));
  struct stat info = {};
  ASSERT_EQ(::stat(path_.c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 0777, 0600u);
  ASSERT_EQ(::stat((path_ + "-wal").c_str(), &info), 0);  // WAL
  EXPECT_EQ(info.st_mode & 0777, 0600u);
  ASSERT_EQ(::stat((dir_ + "/state/lumox").c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 0777, 0700u);
  EXPECT_EQ(userVersion(path_), history::kSchemaVersion);
}

TEST_F(StoreTest, SpansPeriodsAndWhatIsNotKnown) {
  history::Store store(path_);
  std::string whyNot;
  ASSERT_TRUE(store.open(whyNot));
  ASSERT_TRUE(store.write({{Type::Holders, 1000, {kSteam, kVideos}, Period::Unknown, 0},
                           {Type::Holders, 1100, {kSteam}, Period::Unknown, 0},
                           {Type::Open, 1150, {}, Period::Away, 1200},
                           {Type::Holders, 1200, {}, Period::Unknown, 0},
                           {Type::Close, 1200, {}, Period::Away, 0},
                           {Type::Open, 1200, {}, Period::Slept, 0},
                           {Type::Close, 1500, {}, Period::Slept, 0},
                           {Type::Holders, 1500, {kSteam}, Period::Unknown, 0}},
                          whyNot))
      << whyNot;
  // From before the record began to after its last poll.
  const history::Record record = read(store, 900, 2000, 1600);
  ASSERT_EQ(record.spans.size(), 3u);
  const auto span = [&](size_t i) {
    return std::tuple(record.span(i).holder.app, record.spans[i].from, record.spans[i].to);
  };
  EXPECT_EQ(span(0), std::tuple(std::string("Steam"), 1000, 1200));
  EXPECT_EQ(span(1), std::tuple(std::string("Videos"), 1000, 1100));
  EXPECT_EQ(span(2), std::tuple(std::string("Steam"), 1500, 1600));  // open: to the last poll
  ASSERT_EQ(record.periods.size(), 4u);
  const auto period = [&](size_t i) {
    return std::tuple(record.periods[i].period, record.periods[i].from, record.periods[i].to);
  };
  EXPECT_EQ(period(0), std::tuple(Period::Unknown, 900, 1000));  // before the record
  EXPECT_EQ(period(1), std::tuple(Period::Away, 1150, 1200));
  EXPECT_EQ(record.periods[1].timer, 1200);
  EXPECT_EQ(period(2), std::tuple(Period::Slept, 1200, 1500));
  EXPECT_EQ(period(3), std::tuple(Period::Unknown, 1600, 2000));  // after the last poll

  // Cut to a window: a span that began before it counts from its start.
  const history::Record window = read(store, 1050, 1150, 1600);
  ASSERT_EQ(window.spans.size(), 2u);
  EXPECT_EQ(window.spans[0].from, 1050);
  EXPECT_EQ(window.spans[1].to, 1100);
  EXPECT_TRUE(window.periods.empty());
}

// The battery at a period's ends and what woke a sleep come back as they went in, a fact not
// known as not known; a failed suspend takes the place of the sleep it opened.
TEST_F(StoreTest, BatteriesWakesAndFailedSuspends) {
  // A store of the first schema, with a sleep of its own, is migrated and keeps it.
  std::string whyNot;
  ASSERT_TRUE(history::makeFolderOf(path_, whyNot)) << whyNot;
  execute(path_,
          "CREATE TABLE holders(id INTEGER PRIMARY KEY, app TEXT NOT NULL, kind TEXT NOT NULL,"
          "  reason TEXT NOT NULL);"
          "CREATE TABLE states(at INTEGER PRIMARY KEY, holders BLOB NOT NULL);"
          "CREATE TABLE periods(id INTEGER PRIMARY KEY, what TEXT NOT NULL, start INTEGER NOT NULL,"
          "  end INTEGER, timer INTEGER NOT NULL DEFAULT 0);"
          "CREATE INDEX periods_by_start ON periods(start);"
          "INSERT INTO periods(what, start, end) VALUES('slept', 100, 200);"
          "PRAGMA user_version=1;");
  history::Store store(path_);
  ASSERT_TRUE(store.open(whyNot)) << whyNot;
  EXPECT_EQ(userVersion(path_), history::kSchemaVersion);
  Change slept(Type::Open, 1000, {}, Period::Slept, 0);
  slept.battery = history::Battery{82.0, 41.5};
  Change woke(Type::Close, 5000, {}, Period::Slept, 0);
  woke.battery = history::Battery{79.0, std::nullopt};
  woke.wake = history::Wake{"lid", "PNP0C0D:00"};
  Change failing(Type::Open, 6000, {}, Period::Slept, 0);
  Change failed(Type::Failed, 6000, {}, Period::Slept, 0);
  failed.failed = {6000, "usb1", "suspend", -16};
  ASSERT_TRUE(store.write({slept,
                           woke,
                           {Type::Open, 5500, {}, Period::LidClosed, 0},
                           {Type::Close, 5600, {}, Period::LidClosed, 0},
                           failing,
                           failed},
                          whyNot))
      << whyNot;
  const auto record = store.read(150, 7000, 7000, whyNot);
  ASSERT_TRUE(record) << whyNot;
  std::vector<history::PeriodSpan> sleeps, lids;
  for (const auto& span : record->periods) {
    if (span.period == Period::Slept && span.from < 1000) {
      EXPECT_FALSE(span.fromBattery || span.toBattery || span.wake);  // the old sleep, cut
      continue;
    }
    if (span.period == Period::Slept) sleeps.push_back(span);
    if (span.period == Period::LidClosed) lids.push_back(span);
  }
  ASSERT_EQ(sleeps.size(), 1u);
  EXPECT_EQ(sleeps[0].fromBattery, (history::Battery{82.0, 41.5}));
  EXPECT_EQ(sleeps[0].toBattery, (history::Battery{79.0, std::nullopt}));
  EXPECT_EQ(sleeps[0].wake, (history::Wake{"lid", "PNP0C0D:00"}));
  ASSERT_EQ(lids.size(), 1u);
  EXPECT_EQ(lids[0].from, 5500);
  EXPECT_FALSE(lids[0].fromBattery);
  EXPECT_EQ(record->failedSuspends,
            (std::vector<history::FailedSuspend>{{6000, "usb1", "suspend", -16}}));
  // A window that cuts a sleep knows neither end's battery as the sleep's.
  const auto cut = store.read(2000, 3000, 7000, whyNot);
  ASSERT_TRUE(cut) << whyNot;
  for (const auto& span : cut->periods) {
    if (span.period != Period::Slept) continue;
    EXPECT_FALSE(span.fromBattery);
    EXPECT_FALSE(span.toBattery);
  }
}

TEST_F(StoreTest, AReasonThatChangesGoesOnInOneSpanWithItsLastReason) {
  history::Store store(path_);
  std::string whyNot;
  ASSERT_TRUE(store.open(whyNot));
  Holder updating = kSteam;
  updating.reason = "Updating";
  ASSERT_TRUE(store.write({{Type::Holders, 1000, {kSteam}, Period::Unknown, 0},
                           {Type::Holders, 1100, {updating}, Period::Unknown, 0},
                           {Type::Holders, 1200, {}, Period::Unknown, 0},
                           {Type::Holders, 1300, {kSteam}, Period::Unknown, 0},
                           {Type::Holders, 1400, {}, Period::Unknown, 0}},
                          whyNot));
  const history::Record record = read(store, 1000, 1500, 1500);
  ASSERT_EQ(record.spans.size(), 2u);
  EXPECT_EQ(record.span(0).holder, updating);
  EXPECT_EQ(record.spans[0].from, 1000);
  EXPECT_EQ(record.spans[0].to, 1200);
  EXPECT_EQ(record.span(1).holder, kSteam);  // after a gap: a span of its own
  EXPECT_EQ(record.spans[1].from, 1300);
}

TEST_F(StoreTest, WhatARecorderLeftOpen) {
  history::Store store(path_);
  std::string whyNot;
  ASSERT_TRUE(store.open(whyNot));
  auto left = store.leftOpen(whyNot);
  ASSERT_TRUE(left);
  EXPECT_FALSE(left->lastChange);  // a new store
  ASSERT_TRUE(store.write({{Type::Holders, 1000, {kSteam}, Period::Unknown, 0},
                           {Type::Open, 1100, {}, Period::Away, 1200}},
                          whyNot));
  left = store.leftOpen(whyNot);
  ASSERT_TRUE(left);
  EXPECT_TRUE(left->holders);
  EXPECT_EQ(left->periods, std::vector{Period::Away});
  EXPECT_EQ(left->lastChange, 1100);
}

TEST_F(StoreTest, ADamagedStoreIsMovedAsideAndANewOneBegun) {
  std::filesystem::create_directories(dir_ + "/state/lumox");
  const std::string line = "not a database at all, just somebody's bytes\n";
  {
    std::ofstream garbage(path_);
    for (int i = 0; i < 100; ++i) garbage << line;
  }
  history::Store store(path_);
  std::string whyNot, movedAside;
  ASSERT_TRUE(store.open(whyNot, &movedAside)) << whyNot;
  EXPECT_NE(movedAside.find(path_ + ".damaged-"), std::string::npos) << movedAside;
  size_t aside = 0;
  for (const auto& entry : std::filesystem::directory_iterator(dir_ + "/state/lumox")) {
    if (entry.path().string().find(".damaged-") != std::string::npos) {
      ++aside;
      EXPECT_EQ(entry.file_size(), 100 * line.size());  // moved whole, never deleted
    }
  }
  EXPECT_EQ(aside, 1u);
  EXPECT_TRUE(store.write({{Type::Holders, 1000, {kSteam}, Period::Unknown, 0}}, whyNot));
}

TEST_F(StoreTest, AStoreOfANewerSchemaIsLeftAloneAndNotOpenedEachTime) {
  std::filesystem::create_directories(dir_ + "/state/lumox");
  execute(path_, "CREATE TABLE future(x); PRAGMA user_version=99");
  const std::string before = contentOf(path_);
  history::Store store(path_);
  std::string whyNot;
  EXPECT_FALSE(store.open(whyNot));
  EXPECT_NE(whyNot.find("newer"), std::string::npos) << whyNot;
  EXPECT_EQ(contentOf(path_), before);  // not even its journal mode changed
  EXPECT_FALSE(std::filesystem::exists(path_ + "-wal"));

  // Each write of a recorder finds it as it was, and opens nothing.
  const int watch = ::inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
  ASSERT_GE(watch, 0);
  ASSERT_GE(::inotify_add_watch(watch, path_.c_str(), IN_OPEN), 0);
  for (int i = 0; i < 5; ++i) {
    whyNot.clear();
    EXPECT_FALSE(store.write({{Type::Holders, 1000 + i, {kSteam}, Period::Unknown, 0}}, whyNot));
    EXPECT_NE(whyNot.find("newer"), std::string::npos) << whyNot;
  }
  alignas(inotify_event) char events[4096];
  EXPECT_LE(::read(watch, events, sizeof events), 0);  // no event: never opened
  ::close(watch);
  EXPECT_EQ(userVersion(path_), 99);

  // Once the file is another (the user removed it), a store is made again.
  std::filesystem::remove(path_);
  EXPECT_TRUE(store.write({{Type::Holders, 1000, {kSteam}, Period::Unknown, 0}}, whyNot)) << whyNot;
}

// A store whose making failed (a full disk) is an empty file; it reads as nothing known.
TEST_F(StoreTest, AnEmptyFileReadsAsNothingKnown) {
  std::filesystem::create_directories(dir_ + "/state/lumox");
  std::ofstream{path_};
  history::Store store(path_);
  std::string whyNot;
  ASSERT_TRUE(store.openForReading(whyNot)) << whyNot;
  const history::Record record = read(store, 1000, 2000, std::nullopt);
  EXPECT_TRUE(record.spans.empty());
  ASSERT_EQ(record.periods.size(), 1u);
  EXPECT_EQ(std::tuple(record.periods[0].period, record.periods[0].from, record.periods[0].to),
            std::tuple(Period::Unknown, 1000, 2000));
  // A file of tables that are no store's still is no store to read.
  execute(path_, "CREATE TABLE other(x)");
  EXPECT_FALSE(store.openForReading(whyNot));
}

// A window reads the holders its states name, not every one the store ever kept.
TEST_F(StoreTest, AWindowReadsOnlyTheHoldersItNames) {
  history::Store store(path_);
  std::string whyNot;
  std::vector<Change> changes;
  for (int i = 0; i < 200; ++i) {
    changes.push_back(
        {Type::Holders, 100 + i, {{"Old", Kind::Sleep, std::to_string(i)}}, Period::Unknown, 0});
  }
  changes.push_back({Type::Holders, 1000, {kSteam}, Period::Unknown, 0});
  changes.push_back({Type::Holders, 1100, {kSteam, kVideos}, Period::Unknown, 0});
  changes.push_back({Type::Holders, 1200, {}, Period::Unknown, 0});
  changes.push_back({Type::Holders, 3000, {{"Later", Kind::Sleep, "x"}}, Period::Unknown, 0});
  ASSERT_TRUE(store.write(changes, whyNot)) << whyNot;
  const history::Record record = read(store, 1050, 2000, 3000);
  EXPECT_EQ(record.holders, (std::vector{kSteam, kVideos}));
  ASSERT_EQ(record.spans.size(), 2u);
  EXPECT_EQ(std::tuple(record.span(0).holder, record.spans[0].from, record.spans[0].to),
            std::tuple(kSteam, 1050, 1200));
  EXPECT_EQ(std::tuple(record.span(1).holder, record.spans[1].from, record.spans[1].to),
            std::tuple(kVideos, 1100, 1200));
}

// A write that fails midway leaves nothing of it; the ids it gave new holders went
// with it, so the next write names each holder by its own id.
TEST_F(StoreTest, AFailedWriteLeavesNoIdBehind) {
  history::Store store(path_);
  std::string whyNot;
  ASSERT_TRUE(store.open(whyNot)) << whyNot;
  execute(path_,
          "CREATE TRIGGER refuse BEFORE INSERT ON states WHEN NEW.at = 2000"
          " BEGIN SELECT RAISE(ABORT, 'refused'); END");
  EXPECT_FALSE(store.write({{Type::Holders, 2000, {kSteam}, Period::Unknown, 0}}, whyNot));
  EXPECT_NE(whyNot.find("refused"), std::string::npos) << whyNot;
  EXPECT_EQ(count(path_, "SELECT count(*) FROM holders"), 0);
  // Videos now has the id Steam had in the transaction that failed.
  ASSERT_TRUE(store.write({{Type::Holders, 1000, {kVideos}, Period::Unknown, 0}}, whyNot));
  ASSERT_TRUE(store.write({{Type::Holders, 1100, {kSteam}, Period::Unknown, 0}}, whyNot));
  const history::Record record = read(store, 1000, 1200, 1200);
  ASSERT_EQ(record.spans.size(), 2u);
  EXPECT_EQ(record.span(0).holder, kVideos);
  EXPECT_EQ(record.span(1).holder, kSteam);
  EXPECT_EQ(record.spans[1].from, 1100);
}

// The store keeps only the ids it used last in memory: a holder that comes back after thousands
// of others is found in the store, not written again.
TEST_F(StoreTest, AHolderThatComesBackLongAfterKeepsItsId) {
  history::Store store(path_);
  std::string whyNot;
  std::vector<Change> changes;
  for (int i = 0; i < 3000; ++i) {
    changes.push_back({Type::Holders,
                       1000 + i,
                       {{"Clock", Kind::Sleep, "alarm " + std::to_string(i)}},
                       Period::Unknown,
                       0});
  }
  changes.push_back({Type::Holders, 5000, {{"Clock", Kind::Sleep, "alarm 0"}}, Period::Unknown, 0});
  ASSERT_TRUE(store.write(changes, whyNot)) << whyNot;
  ASSERT_TRUE(store.write(
      {{Type::Holders, 5001, {{"Clock", Kind::Sleep, "alarm 1"}}, Period::Unknown, 0}}, whyNot))
      << whyNot;
  EXPECT_EQ(count(path_, "SELECT count(*) FROM holders"), 3000);
  const history::Record record = read(store, 4999, 5100, 5100);
  ASSERT_EQ(record.spans.size(), 1u);  // one span of the clock's, with the reason it had last
  EXPECT_EQ(record.span(0).holder.reason, "alarm 1");
}

TEST_F(StoreTest, PruningKeepsTheStateAtTheCut) {
  history::Store store(path_);
  std::string whyNot;
  ASSERT_TRUE(store.open(whyNot));
  Holder old{"Old", Kind::Sleep, "gone"};
  ASSERT_TRUE(store.write({{Type::Holders, 100, {old}, Period::Unknown, 0},
                           {Type::Open, 150, {}, Period::Slept, 0},
                           {Type::Close, 160, {}, Period::Slept, 0},
                           {Type::Holders, 200, {kSteam}, Period::Unknown, 0},
                           {Type::Holders, 400, {kVideos}, Period::Unknown, 0}},
                          whyNot));
  ASSERT_TRUE(store.prune(300, {}, whyNot)) << whyNot;
  const history::Record record = read(store, 0, 500, 500);
  ASSERT_EQ(record.spans.size(), 2u);
  EXPECT_EQ(record.span(0).holder, kSteam);
  EXPECT_EQ(record.spans[0].from, 300);  // held at the cut: from the cut on
  EXPECT_EQ(record.span(1).holder, kVideos);
  ASSERT_EQ(record.periods.size(), 1u);  // the sleep went; the time before the cut is unknown
  EXPECT_EQ(record.periods[0].period, Period::Unknown);
  EXPECT_EQ(record.periods[0].to, 300);
  // The holder no state names any more went with it.
  EXPECT_EQ(count(path_, "SELECT count(*) FROM holders WHERE app = 'Old'"), 0);
}

// Pruning is one transaction: a step that fails leaves the store as it was, and open to
// the next write.
TEST_F(StoreTest, PruningThatFailsChangesNothing) {
  history::Store store(path_);
  std::string whyNot;
  ASSERT_TRUE(store.write({{Type::Holders, 100, {{"Old", Kind::Sleep, "gone"}}, Period::Unknown, 0},
                           {Type::Holders, 200, {kSteam}, Period::Unknown, 0},
                           {Type::Holders, 400, {kVideos}, Period::Unknown, 0}},
                          whyNot))
      << whyNot;
  execute(path_,
          "CREATE TRIGGER keep BEFORE DELETE ON holders BEGIN SELECT RAISE(ABORT, 'kept'); END");
  EXPECT_FALSE(store.prune(300, {}, whyNot));
  EXPECT_NE(whyNot.find("kept"), std::string::npos) << whyNot;
  EXPECT_EQ(count(path_, "SELECT count(*) FROM states"), 3);
  EXPECT_EQ(count(path_, "SELECT count(*) FROM holders"), 3);
  ASSERT_TRUE(store.write({{Type::Holders, 500, {}, Period::Unknown, 0}}, whyNot)) << whyNot;
  EXPECT_EQ(count(path_, "SELECT count(*) FROM states"), 4);
  execute(path_, "DROP TRIGGER keep");
  EXPECT_TRUE(store.prune(300, {}, whyNot)) << whyNot;
  EXPECT_EQ(count(path_, "SELECT count(*) FROM holders WHERE app = 'Old'"), 0);
}

TEST(StoreIds, RoundTrip) {
  for (const std::vector<std::int64_t>& ids :
       {std::vector<std::int64_t>{}, {1}, {1, 2, 3}, {127, 128, 16384, 1LL << 40}}) {
    const std::string bytes = history::encodeIds(ids);
    EXPECT_EQ(history::decodeIds(bytes.data(), static_cast<int>(bytes.size())), ids);
  }
  EXPECT_EQ(history::encodeIds({1, 2, 3}).size(), 3u);  // small steps, a byte each
}

// The recorder keeps its changes while the store is locked, says so once, and writes them all
// once it can; a poll that changed nothing writes nothing.
TEST_F(StoreTest, ALockedStoreKeepsTheRecordInMemory) {
  history::Store store(path_);
  history::LastPollMark mark(history::LastPollMark::pathOf(path_));
  std::string whyNot;
  bool held = false;
  ASSERT_TRUE(history::makeFolderOf(path_, whyNot));
  ASSERT_TRUE(mark.open(whyNot, held)) << whyNot;
  std::vector<std::string> log;
  history::Recorder recorder(store, mark, 90,
                             [&](const std::string& line) { log.push_back(line); });
  recorder.start(1000);
  recorder.poll({1000, 10, {kSteam}, 0, 1200});
  const size_t transactions = recorder.transactions();
  for (int i = 1; i <= 10; ++i) recorder.poll({1000 + 5 * i, 10 + 5 * i, {kSteam}, 0, 1200});
  EXPECT_EQ(recorder.transactions(), transactions);     // unchanged: not one write
  EXPECT_EQ(history::LastPollMark::read(path_), 1050);  // yet the mark follows every poll

  sqlite3* other = nullptr;
  sqlite3_open(path_.c_str(), &other);
  ASSERT_EQ(sqlite3_exec(other, "BEGIN EXCLUSIVE", nullptr, nullptr, nullptr), SQLITE_OK);
  recorder.poll({1100, 110, {kVideos}, 0, 1200});
  recorder.poll({1105, 115, {kSteam}, 0, 1200});
  EXPECT_EQ(recorder.pending(), 2u);
  sqlite3_exec(other, "COMMIT", nullptr, nullptr, nullptr);
  sqlite3_close(other);
  recorder.poll({1110, 120, {kSteam}, 0, 1200});
  EXPECT_EQ(recorder.pending(), 0u);
  ASSERT_EQ(log.size(), 2u);
  EXPECT_NE(log[0].find("locked"), std::string::npos) << log[0];
  EXPECT_NE(log[1].find("2 changes kept in memory written"), std::string::npos) << log[1];

  const history::Record record = read(store, 900, 1120, 1110);
  ASSERT_EQ(record.spans.size(), 3u);
  EXPECT_EQ(record.span(1).holder, kVideos);
  EXPECT_EQ(record.spans[1].from, 1100);
  EXPECT_EQ(record.spans[1].to, 1105);

  // A second recorder of the same store is refused by its lock.
  history::LastPollMark second(history::LastPollMark::pathOf(path_));
  EXPECT_FALSE(second.open(whyNot, held));
  EXPECT_TRUE(held);
}

// A window's holders are found by their ids however they lie: close together, far apart, one
// long held beside many new ones, or gone from the holders (no such row): each named holder
// once, in the order of its id, and none that the window does not name.
TEST_F(StoreTest, AWindowFindsItsHoldersWhereverTheirIdsLie) {
  history::Store store(path_);
  std::string whyNot;
  // Holders 1 to 3000, each held one second in a state of its own, before the window.
  std::vector<Change> changes;
  const auto numbered = [](int i) { return Holder{"App", Kind::Sleep, std::to_string(i)}; };
  for (int i = 1; i <= 3000; ++i)
    changes.push_back({Type::Holders, i, {numbered(i)}, Period::Unknown, 0});
  changes.push_back({Type::Holders, 4000, {}, Period::Unknown, 0});
  ASSERT_TRUE(store.write(changes, whyNot)) << whyNot;
  const std::vector<std::vector<int>> cases = {
      {5},                          // one
      {10, 11, 12, 40, 41},         // close together, and a gap scanned over
      {10, 100, 1000, 2000},        // far apart
      {1, 2900, 2901, 2902, 2999},  // one long held beside many new ones: no table that wide
      {6, 7, 8},                    // one gone
  };
  for (const auto& named : cases) {
    std::vector<Change> window;
    std::int64_t at = 10000;
    std::vector<Holder> want;
    for (int i : named) {
      if (i != 7) want.push_back(numbered(i));
    }
    // Each named once alone and then all together, so that the states name them in turns.
    for (int i : named) window.push_back({Type::Holders, at++, {numbered(i)}, Period::Unknown, 0});
    std::vector<Holder> all;
    for (int i : named) all.push_back(numbered(i));
    std::sort(all.begin(), all.end());
    window.push_back({Type::Holders, at++, all, Period::Unknown, 0});
    window.push_back({Type::Holders, at, {}, Period::Unknown, 0});
    ASSERT_TRUE(store.write(window, whyNot)) << whyNot;
    if (std::count(named.begin(), named.end(), 7)) {
      execute(path_, "DELETE FROM holders WHERE id = 7");  // named, yet not there
    }
    const history::Record record = read(store, 10000, at, at);
    EXPECT_EQ(record.holders, want) << "ids " << ::testing::PrintToString(named);
    std::int64_t held = 0;
    for (const auto& span : record.spans) held += span.to - span.from;
    EXPECT_EQ(held, static_cast<std::int64_t>(2 * want.size()));
    execute(path_, "DELETE FROM states WHERE at >= 10000");
  }
}

// The periods of a window: those that begin in it, and those that began before it and end in
// it, after it or not yet, in the order of their starts (the first written first where two
// begin together); none that ended as it began, none that begins as it ends. A store of the
// schema before, read as it is (without the periods' index), gives the same.
TEST_F(StoreTest, TheWindowsPeriodsAndAStoreOfTheSchemaBefore) {
  history::Store store(path_);
  std::string whyNot;
  ASSERT_TRUE(store.write({{Type::Holders, 100, {kSteam}, Period::Unknown, 0},
                           {Type::Holders, 5000, {}, Period::Unknown, 0}},
                          whyNot))
      << whyNot;
  // what, start, end (0: still open), as the store keeps them.
  execute(path_,
          "INSERT INTO periods(what, start, end, timer) VALUES"
          " ('away', 100, 900, 60),"     // ended before the window
          " ('away', 200, 1000, 60),"    // ended as it began
          " ('slept', 300, 1500, 0),"    // began before, ends in it
          " ('lid', 400, 3000, 0),"      // began before, ends after it
          " ('lid', 1200, NULL, 0),"     // begins in it, still open
          " ('away', 1200, 1300, 60),"   // begins with the one before
          " ('slept', 2000, 2100, 0),"   // begins as it ends
          " ('away', 1000, 1000, 60)");  // nothing long, as it began
  using Seen = std::tuple<Period, std::int64_t, std::int64_t>;
  const std::vector<Seen> want = {{Period::Slept, 1000, 1500},
                                  {Period::LidClosed, 1000, 2000},
                                  {Period::LidClosed, 1200, 2000},
                                  {Period::Away, 1200, 1300}};
  const auto seen = [&](history::Store& from) {
    std::string why;
    const auto record = from.read(1000, 2000, 5000, why);
    std::vector<Seen> periods;
    if (!record) return periods;
    for (const auto& p : record->periods) periods.emplace_back(p.period, p.from, p.to);
    return periods;
  };
  EXPECT_EQ(seen(store), want);
  store.close();
  execute(path_, "DROP INDEX periods_by_end; PRAGMA user_version=3");
  history::Store older(path_);
  ASSERT_TRUE(older.openForReading(whyNot)) << whyNot;
  EXPECT_EQ(seen(older), want);
  older.close();
  EXPECT_EQ(count(path_, "SELECT count(*) FROM sqlite_schema WHERE name = 'periods_by_end'"), 0);
  ASSERT_TRUE(store.open(whyNot)) << whyNot;  // the recorder's open migrates it
  EXPECT_EQ(userVersion(path_), history::kSchemaVersion);
  EXPECT_EQ(count(path_, "SELECT count(*) FROM sqlite_schema WHERE name = 'periods_by_end'"), 1);
  EXPECT_EQ(seen(store), want);
}

// The last day's read costs what the day holds, not what the store kept before it: with ten
// times the holders and periods behind it (one of them held all along), within a loose ratio.
// A guard far past the bound, not a figure: bench/history_bench.cpp measures it.
TEST_F(StoreTest, TheLastDayCostsTheSameWhateverTheStoreSawBefore) {
  constexpr std::int64_t kDay = 24 * 60 * 60, kNow = 100 * kDay;
  const Holder always{"Always", Kind::Sleep, "held all along"};
  const auto make = [&](const std::string& path, int oldHolders) {
    history::Store store(path);
    std::vector<Change> changes;
    std::int64_t at = kNow - kDay - oldHolders * 6;  // ten new holders a minute
    for (int i = 0; i < oldHolders; i += 10, at += 60) {
      std::vector<Holder> holders{always};
      for (int j = i; j < i + 10; ++j) holders.push_back({"Old", Kind::Sleep, std::to_string(j)});
      std::sort(holders.begin(), holders.end());
      changes.push_back({Type::Holders, at, holders, Period::Unknown, 0});
      if (i % 100 == 0) {
        changes.push_back({Type::Open, at, {}, Period::Away, 60});
        changes.push_back({Type::Close, at + 30, {}, Period::Away, 0});
      }
    }
    // The last day: twenty holders, a new reason each an hour, one gone each minute.
    for (std::int64_t minute = 0; minute < 24 * 60; ++minute) {
      std::vector<Holder> holders{always};
      for (int i = 0; i < 20; ++i) {
        if (minute % 20 == i) continue;
        holders.push_back(
            {"App " + std::to_string(i), Kind::Display, "hour " + std::to_string(minute / 60)});
      }
      std::sort(holders.begin(), holders.end());
      changes.push_back({Type::Holders, kNow - kDay + minute * 60, holders, Period::Unknown, 0});
    }
    std::string whyNot;
    EXPECT_TRUE(store.write(changes, whyNot)) << whyNot;
  };
  const std::string small = dir_ + "/small.sqlite3", large = dir_ + "/large.sqlite3";
  make(small, 2000);
  make(large, 20000);
  const char* const old = "SELECT count(*) FROM holders WHERE app = 'Old'";
  ASSERT_EQ(count(large, old), 10 * count(small, old));
  // The least of several turns of each, the two in turns: a busy moment moves both alike.
  double least[2] = {1e9, 1e9};
  std::vector<std::string> lines[2];
  for (int round = 0; round < 9; ++round) {
    for (int which : {0, 1}) {
      const auto begin = std::chrono::steady_clock::now();
      history::Store store(which ? large : small);
      std::string whyNot;
      ASSERT_TRUE(store.openForReading(whyNot)) << whyNot;
      const auto record = store.read(kNow - kDay, kNow, kNow, whyNot);
      ASSERT_TRUE(record) << whyNot;
      lines[which] = history::topLines(history::summarize(*record), 3);
      const std::chrono::duration<double> took = std::chrono::steady_clock::now() - begin;
      least[which] = std::min(least[which], took.count());
    }
  }
  EXPECT_EQ(lines[0], lines[1]);
  EXPECT_LT(least[1], 3 * least[0]) << least[1] << " s beside " << least[0] << " s";
}

}  // namespace
