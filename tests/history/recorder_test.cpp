// The recorder against a store that cannot take the record for a while: what it keeps in
// memory, how much, and what the store holds once it takes it again.
#include "history/recorder.h"

#include <gtest/gtest.h>
#include <sqlite3.h>

#include <sys/stat.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <tuple>

#include "holders_fixture.h"

namespace {

using history::Change;
using history::Holder;
using history::Kind;
using history::Period;
using Type = Change::Type;

using history_test::kSteam;
using history_test::kVideos;

class HistoryRecorder : public ::testing::Test {
 protected:
  void execute(const char* sql) {
    sqlite3* db = nullptr;
    ASSERT_EQ(sqlite3_open(path_.c_str(), &db), SQLITE_OK);
    EXPECT_EQ(sqlite3_exec(db, sql, nullptr, nullptr, nullptr), SQLITE_OK) << sqlite3_errmsg(db);
    sqlite3_close(db);
  }

  history::Record read(std::int64_t since, std::int64_t until) {
    history::Store store(path_);
    std::string whyNot;
    EXPECT_TRUE(store.openForReading(whyNot)) << whyNot;
    auto record = store.read(since, until, history::LastPollMark::read(path_), whyNot);
    EXPECT_TRUE(record) << whyNot;
    return record.value_or(history::Record{});
  }

  size_t said(const std::string& words) const {
    return static_cast<size_t>(std::count_if(log_.begin(), log_.end(), [&](const auto& line) {
      return line.find(words) != std::string::npos;
    }));
  }

  history::Recorder::Log log() {
    return [this](const std::string& line) { log_.push_back(line); };
  }

  history_test::TempFolder folder_{"lumox-recorder"};
  const std::string dir_ = folder_.path(), path_ = folder_.storePath();
  std::vector<std::string> log_;
};

std::vector<std::tuple<Period, std::int64_t, std::int64_t>> periodsOf(const history::Record& r) {
  std::vector<std::tuple<Period, std::int64_t, std::int64_t>> periods;
  for (const auto& p : r.periods) periods.emplace_back(p.period, p.from, p.to);
  return periods;
}

// Past its bound the recorder keeps no more: from the last poll it kept on nothing is known,
// and the first poll once the store takes it all ends that.
TEST_F(HistoryRecorder, WhatItKeepsInMemoryIsBounded) {
  history::Store store(path_);
  history::LastPollMark mark(history::LastPollMark::pathOf(path_));
  history::Recorder recorder(store, mark, 90, log(), 4 * 1024);
  recorder.start(1000);
  recorder.poll({1000, 10, {kSteam}, 0, 1200});
  execute(
      "CREATE TRIGGER refuse BEFORE INSERT ON states BEGIN SELECT RAISE(ABORT, 'refused'); END");
  // A new application every poll: nothing to coalesce.
  constexpr int kPolls = 500;
  for (int i = 1; i <= kPolls; ++i) {
    recorder.poll(
        {1000 + 5 * i, 10 + 5 * i, {{"App" + std::to_string(i), Kind::Sleep, "why"}}, 0, 1200});
  }
  EXPECT_LT(recorder.pending(), 100u);
  EXPECT_EQ(history::LastPollMark::read(path_), 1000);  // the last poll the store has
  EXPECT_EQ(said("cannot write the store"), 1u);
  EXPECT_EQ(said("the most it keeps"), 1u);

  execute("DROP TRIGGER refuse");
  constexpr std::int64_t kBack = 1000 + 5 * (kPolls + 1);
  recorder.poll({kBack, 10 + 5 * (kPolls + 1), {kVideos}, 0, 1200});
  EXPECT_EQ(recorder.pending(), 0u);
  EXPECT_EQ(said("takes the record again"), 1u);
  recorder.poll({kBack + 5, 15 + 5 * (kPolls + 1), {kVideos}, 0, 1200});
  EXPECT_EQ(history::LastPollMark::read(path_), kBack + 5);

  const history::Record record = read(1000, kBack + 5);
  ASSERT_FALSE(record.spans.empty());
  EXPECT_EQ(record.span(0).holder, kSteam);
  EXPECT_EQ(record.spans[0].to, 1005);
  EXPECT_EQ(record.span(1).holder.app, "App1");  // kept from the first poll the store refused
  const auto& last = record.spans.back();
  EXPECT_EQ(std::tuple(record.span(record.spans.size() - 1).holder, last.from, last.to),
            std::tuple(kVideos, kBack, kBack + 5));
  const auto unknown = periodsOf(record);
  ASSERT_EQ(unknown.size(), 1u);
  const auto [what, from, to] = unknown[0];
  EXPECT_EQ(what, Period::Unknown);
  EXPECT_EQ(to, kBack);
  EXPECT_GT(from, 1005);
  for (const auto& span : record.spans) {
    EXPECT_TRUE(span.to <= from || span.from >= to) << span.from << "-" << span.to;
  }
}

// A folder the recorder cannot write at its start (here one that cannot be made) keeps the
// record in memory; once it can, what the last recorder left open ends at its last poll, the
// time until this one's first poll is not known, and this one's record follows.
TEST_F(HistoryRecorder, AFolderThatCannotBeWrittenAtTheStart) {
  {
    history::Store last(path_);
    history::LastPollMark lastMark(history::LastPollMark::pathOf(path_));
    history::Recorder recorder(last, lastMark, 90, log());
    recorder.start(1000);
    recorder.poll({1000, 10, {kSteam}, 0, 1200});
    recorder.poll({1010, 20, {kSteam}, 1210, 1200});  // away, as far back as the record knows
    recorder.poll({1050, 60, {kSteam}, 1250, 1200});
  }  // killed: nothing ended
  const std::string state = dir_ + "/state";
  std::filesystem::rename(state, state + ".aside");
  std::ofstream{state};  // no folder can be made there
  history::Store store(path_);
  history::LastPollMark mark(history::LastPollMark::pathOf(path_));
  history::Recorder recorder(store, mark, 90, log());
  recorder.start(2000);
  recorder.poll({2000, 10, {kVideos}, 0, 1200});
  recorder.poll({2005, 15, {kVideos}, 0, 1200});
  EXPECT_EQ(recorder.pending(), 1u);
  EXPECT_EQ(said("keeping the record in memory"), 1u);

  std::filesystem::remove(state);
  std::filesystem::rename(state + ".aside", state);
  recorder.poll({2010, 20, {}, 0, 1200});
  EXPECT_EQ(recorder.pending(), 0u);
  EXPECT_FALSE(recorder.turnedAway());
  EXPECT_EQ(history::LastPollMark::read(path_), 2010);  // the mark is this recorder's now

  const history::Record record = read(900, 2015);
  ASSERT_EQ(record.spans.size(), 2u);
  EXPECT_EQ(std::tuple(record.span(0).holder, record.spans[0].from, record.spans[0].to),
            std::tuple(kSteam, 1000, 1050));
  EXPECT_EQ(std::tuple(record.span(1).holder, record.spans[1].from, record.spans[1].to),
            std::tuple(kVideos, 2000, 2010));
  EXPECT_EQ(periodsOf(record), (std::vector<std::tuple<Period, std::int64_t, std::int64_t>>{
                                   {Period::Unknown, 900, 1000},
                                   {Period::Away, 1000, 1050},
                                   {Period::Unknown, 1050, 2000}}));
}

// The mark is written, never mapped: a mark file left sparse by an older recorder gets its
// block when it is opened, so that a full disk later cannot refuse the poll's write.
TEST_F(HistoryRecorder, TheMarkHasItsBlockOnceOpen) {
  std::filesystem::create_directories(dir_ + "/state/lumox");
  const std::string markPath = history::LastPollMark::pathOf(path_);
  std::filesystem::resize_file((std::ofstream{markPath}, markPath), 8);
  history::LastPollMark mark(markPath);
  std::string whyNot;
  bool held = false;
  ASSERT_TRUE(mark.open(whyNot, held)) << whyNot;
  struct stat info = {};
  ASSERT_EQ(::stat(markPath.c_str(), &info), 0);
  EXPECT_GT(info.st_blocks, 0);
  EXPECT_FALSE(mark.value());
  EXPECT_TRUE(mark.set(0x0102030405060708, whyNot)) << whyNot;
  std::ifstream in(markPath, std::ios::binary);
  std::string bytes(8, '\0');
  in.read(bytes.data(), 8);
  EXPECT_EQ(bytes, std::string("\x08\x07\x06\x05\x04\x03\x02\x01", 8));  // little-endian
  EXPECT_EQ(history::LastPollMark::read(path_), 0x0102030405060708);
}

}  // namespace
