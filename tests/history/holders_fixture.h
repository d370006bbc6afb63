// What the history's tests share: the holders they record, one of each kind, and a folder of
// each test's own for its store.
#pragma once

#include <stdlib.h>

#include <filesystem>
#include <string>

#include "history/record.h"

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

inline const history::Holder kSteam{"Steam", history::Kind::Sleep, "Downloading"};
inline const history::Holder kVideos{"Videos", history::Kind::Display, "Playing a film"};

}  // namespace history_test
