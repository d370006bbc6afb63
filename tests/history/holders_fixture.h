// What the history's tests share: the holders they record, one of each kind, a folder of each
// test's own for its store, local time as UTC, and a connection that keeps a store to itself.
#pragma once

#include <gtest/gtest.h>
#include <sqlite3.h>
#include <stdlib.h>
#include <time.h>

#include <filesystem>
#include <string>

#include "history/record.h"
#include "tests/support/scoped_env.h"

namespace history_test {

// A new folder under /tmp, removed with all it holds when the test ends.
class TempFolder {
 public:
  explicit TempFolder(const std::string& prefix) {
    std::string pattern = "/tmp/" + prefix + "-XXXXXX";
    path_ = ::mkdtemp(pattern.data());
  }
  ~TempFolder() { std::filesystem::remove_all(path_); }
  TempFolder(const TempFolder&) = delete;
  TempFolder& operator=(const TempFolder&) = delete;

  const std::string& path() const { return path_; }
  // Where a store lies in it, as $XDG_STATE_HOME/lumox/ would hold it.
  std::string storePath() const { return path_ + "/state/lumox/history.sqlite3"; }

 private:
  std::string path_;
};

// Tests whose texts name local times read them in UTC.
class InUtc : public ::testing::Test {
 protected:
  void SetUp() override {
    env_.set("TZ", "UTC");
    ::tzset();
  }
  void TearDown() override { ::tzset(); }
  testsupport::ScopedEnv env_;
};

// Another connection that keeps the store at `path` to itself for as long as it is open (its
// reader sees a lock that never goes); null when it cannot.
inline sqlite3* lockStoreAway(const std::string& path) {
  sqlite3* other = nullptr;
  if (sqlite3_open(path.c_str(), &other) != SQLITE_OK ||
      sqlite3_exec(other,
                   "PRAGMA locking_mode=EXCLUSIVE; BEGIN EXCLUSIVE; SELECT count(*) FROM states",
                   nullptr, nullptr, nullptr) != SQLITE_OK) {
    sqlite3_close(other);
    return nullptr;
  }
  return other;
}

inline const history::Holder kSteam{"Steam", history::Kind::Sleep, "Downloading"};
inline const history::Holder kVideos{"Videos", history::Kind::Display, "Playing a film"};

}  // namespace history_test
