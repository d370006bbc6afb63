// The record's counts for the metrics: what they count of a summary, and how a host reads them
// from the store on its main loop.
#include "history/fleet.h"

#include <gtest/gtest.h>
#include <sqlite3.h>

#include <ctime>
#include <filesystem>
#include <fstream>

#include "history/recorder.h"
#include "history/store.h"
#include "holders_fixture.h"
#include "tests/support/scoped_env.h"

namespace {

using history::Change;
using history::Kind;
using history::Period;
using history::PeriodSpan;
using Type = history::Change::Type;

PeriodSpan slept(std::int64_t from, std::optional<std::string> source) {
  PeriodSpan span{Period::Slept, from, from + 600, 0};
  if (source) span.wake = history::Wake{*source, "dev0"};
  return span;
}

history::Span held(const std::string& app, Kind kind, const std::string& reason, std::int64_t from,
                   std::int64_t to) {
  return {{app, kind, reason}, from, to};
}

history::AwaySummary away(std::vector<history::Span> heldBy) {
  return {{Period::Away, 0, 0, 600}, false, std::move(heldBy), {}};
}

std::map<std::string, std::int64_t> wakes(std::map<std::string, std::int64_t> counted) {
  std::map<std::string, std::int64_t> all;
  for (const char* source : history::kWakeSources) all[source] = 0;
  for (const auto& [source, count] : counted) all[source] = count;
  return all;
}

TEST(FleetCounts, EachSummaryCounted) {
  const struct {
    const char* what;
    std::vector<PeriodSpan> sleeps;
    std::vector<history::FailedSuspend> failedSuspends;
    std::vector<history::AwaySummary> away;
    history::FleetCounts counts;
  } cases[] = {
      {"nothing recorded: every source at 0", {}, {}, {}, {0, wakes({}), 0, {}}},
      {"a source of another build counts as other, a wake not known under none",
       {slept(0, "lid"), slept(1000, "lid"), slept(2000, "usb"), slept(3000, "bluetooth"),
        slept(4000, std::nullopt)},
       {},
       {},
       {5, wakes({{"lid", 2}, {"usb", 1}, {"other", 1}}), 0, {}}},
      {"failed suspends",
       {},
       {{100, "usb1", "suspend", -16}, {200, "", "", std::nullopt}},
       {},
       {0, wakes({}), 2, {}}},
      {"two reasons of one application overlap once; its display apart; away times add up",
       {},
       {},
       {away({held("Steam", Kind::Sleep, "a", 100, 400), held("Steam", Kind::Sleep, "b", 300, 500),
              held("Steam", Kind::Display, "a", 100, 200),
              held("Sync\"\n", Kind::Sleep, "", 450, 460)}),
        away({held("Steam", Kind::Sleep, "a", 1000, 1050)})},
       {0,
        wakes({}),
        0,
        {{{"Steam", Kind::Sleep}, 450},
         {{"Steam", Kind::Display}, 100},
         {{"Sync\"\n", Kind::Sleep}, 10}}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    history::Summary summary;
    summary.sleeps = c.sleeps;
    summary.failedSuspends = c.failedSuspends;
    summary.away = c.away;
    EXPECT_EQ(history::fleetCounts(summary), c.counts);
  }
}

class HistoryFleet : public ::testing::Test {
 protected:
  void SetUp() override {
    for (const char* name : {"XDG_STATE_HOME", "XDG_CONFIG_HOME"}) {
      const std::string folder = folder_.path() + "/" + name;
      std::filesystem::create_directory(folder);
      env_.set(name, folder);
    }
  }
  history_test::TempFolder folder_{"lumox-fleet"};
  testsupport::ScopedEnv env_;
};

TEST_F(HistoryFleet, ReadFromTheStoreAsLongAsThereIsOneAndTheHistoryIsOn) {
  const std::int64_t now = std::time(nullptr);
  EXPECT_EQ(history::readFleetCounts(now, std::nullopt), std::nullopt);  // no store yet
  const std::string path = *history::defaultStorePath();
  {
    // Steam holds from two hours ago; nobody there from an hour ago, the timer of ten minutes
    // running out 50 minutes ago; asleep from 30 minutes ago until the lid woke it.
    Change woke(Type::Close, now - 1000, {}, Period::Slept, 0);
    woke.wake = history::Wake{"lid", "PNP0C0D:00"};
    Change failed(Type::Failed, now - 900, {}, Period::Slept, 0);
    failed.failed = {now - 900, "usb1", "suspend", -16};
    history::Store store(path);
    std::string whyNot;
    ASSERT_TRUE(
        store.write({{Type::Holders, now - 7200, {history_test::kSteam}, Period::Unknown, 0},
                     {Type::Open, now - 3600, {}, Period::Away, 600},
                     {Type::Close, now - 1800, {}, Period::Away, 0},
                     {Type::Open, now - 1800, {}, Period::Slept, 0},
                     woke,
                     {Type::Open, now - 900, {}, Period::Slept, 0},
                     failed,
                     {Type::Holders, now - 60, {}, Period::Unknown, 0}},
                    whyNot))
        << whyNot;
  }
  const history::FleetCounts counts{
      1, wakes({{"lid", 1}}), 1, {{{history_test::kSteam.app, Kind::Sleep}, 3600 - 600 - 1800}}};
  const auto read = history::readFleetCounts(now, std::nullopt);
  EXPECT_EQ(read, counts);

  // Another connection keeps the store to itself, as long as it likes: the counts read last.
  sqlite3* other = history_test::lockStoreAway(path);
  ASSERT_NE(other, nullptr);
  EXPECT_EQ(history::readFleetCounts(now, read), read);
  EXPECT_EQ(history::readFleetCounts(now, std::nullopt), std::nullopt);
  sqlite3_close(other);

  // Turned off, the history counts nothing, its store there or not.
  const std::string config = std::getenv("XDG_CONFIG_HOME");
  std::filesystem::create_directory(config + "/lumox");
  std::ofstream(config + "/lumox/no-history");
  EXPECT_EQ(history::readFleetCounts(now, read), std::nullopt);
}

// The counts are of all the record ever held: the recorder's prune of old records moves what
// it drops into the store's dropped counts, so that no counter falls. An away time that goes on
// past the cut is counted once, in parts on either side of it.
TEST_F(HistoryFleet, CountsStayTheSameWhenTheRecorderDropsOldRecords) {
  constexpr std::int64_t kDay = 24 * 60 * 60;
  const std::int64_t now = std::time(nullptr);
  const std::int64_t cut = now - 90 * kDay;
  const std::string path = *history::defaultStorePath();
  const auto wokenBy = [](Change change, const char* source) {
    change.wake = history::Wake{source, "dev0"};
    return change;
  };
  Change failed(Type::Failed, cut - 4000, {}, Period::Slept, 0);
  failed.failed = {cut - 4000, "usb1", "suspend", -16};
  {
    history::Store store(path);
    std::string whyNot;
    ASSERT_TRUE(store.write(
        {// Before the cut: Steam held through an away time, a sleep woken by the lid, a
         // failed suspend.
         {Type::Holders, cut - 9000, {history_test::kSteam}, Period::Unknown, 0},
         {Type::Open, cut - 8000, {}, Period::Away, 600},
         {Type::Close, cut - 6000, {}, Period::Away, 0},
         {Type::Open, cut - 6000, {}, Period::Slept, 0},
         wokenBy({Type::Close, cut - 5000, {}, Period::Slept, 0}, "lid"),
         {Type::Open, cut - 4000, {}, Period::Slept, 0},
         failed,
         // Across it: away from 1,000 s before it, its timer of 600 s running out 400 s
         // before, until 300 s after; then asleep, woken by a key.
         {Type::Open, cut - 1000, {}, Period::Away, 600},
         {Type::Close, cut + 300, {}, Period::Away, 0},
         {Type::Open, cut + 300, {}, Period::Slept, 0},
         wokenBy({Type::Close, cut + 500, {}, Period::Slept, 0}, "keyboard"),
         {Type::Holders, cut + 1000, {}, Period::Unknown, 0}},
        whyNot))
        << whyNot;
  }
  const history::FleetCounts counts{
      2,
      wakes({{"lid", 1}, {"keyboard", 1}}),
      1,
      {{{history_test::kSteam.app, Kind::Sleep}, (8000 - 600 - 6000) + (400 + 300)}}};
  ASSERT_EQ(history::readFleetCounts(now, std::nullopt), counts);

  {
    history::Store store(path);
    history::LastPollMark mark(history::LastPollMark::pathOf(path));
    std::vector<std::string> logged;
    history::Recorder recorder(store, mark, 90,
                               [&](const std::string& line) { logged.push_back(line); });
    recorder.start(now);
    recorder.poll({now, 0, {}, 0, 1200});
    EXPECT_EQ(logged, std::vector<std::string>{});
  }
  sqlite3* db = nullptr;
  ASSERT_EQ(sqlite3_open_v2(path.c_str(), &db, SQLITE_OPEN_READONLY, nullptr), SQLITE_OK);
  sqlite3_stmt* left = nullptr;
  sqlite3_prepare_v2(db, "SELECT count(*) FROM periods WHERE start < ?", -1, &left, nullptr);
  sqlite3_bind_int64(left, 1, cut);
  ASSERT_EQ(sqlite3_step(left), SQLITE_ROW);
  EXPECT_EQ(sqlite3_column_int64(left, 0), 1);  // only the away time that goes on past the cut
  sqlite3_finalize(left);
  sqlite3_close(db);
  EXPECT_EQ(history::readFleetCounts(now, std::nullopt), counts);
}

}  // namespace
