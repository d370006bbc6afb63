// The history's store: one SQLite file in WAL mode, its schema versioned (PRAGMA user_version)
// and migrated forward. Only the recorder writes; any number of readers may read meanwhile.
#pragma once

#include <sqlite3.h>

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "history/holder_filter.h"
#include "history/record.h"

namespace history {

// The schema this build writes.
inline constexpr int kSchemaVersion = 4;
// Records older than this many days go, unless an option says otherwise.
inline constexpr int kDefaultKeepDays = 90;

// $XDG_STATE_HOME/lumox/history.sqlite3; nothing without a home folder.
std::optional<std::string> defaultStorePath();
// Makes the folder that holds `path` (0700), and its parents where missing.
bool makeFolderOf(const std::string& path, std::string& whyNot);

class Store {
 public:
  explicit Store(std::string path) : path_(std::move(path)) {}
  ~Store();
  Store(const Store&) = delete;
  Store& operator=(const Store&) = delete;

  const std::string& path() const { return path_; }

  // Opens the store, made when missing (its folder 0700, the file 0600), and migrates it. A
  // file that is no store, or a damaged one, is moved aside under a name that says so, and a
  // new store begins; `movedAside` names where it went. False, with why, when it cannot open.
  // A store of a newer schema is left as it is, and not opened again until its file changes.
  bool open(std::string& whyNot, std::string* movedAside = nullptr);
  // For reading only: fails rather than makes or migrates anything. A store that is locked is
  // waited for `busyMilliseconds` at most. An empty file (a store whose making failed, say on a
  // full disk) reads as a record of nothing known.
  bool openForReading(std::string& whyNot, int busyMilliseconds = 2000);
  bool isOpen() const { return db_ != nullptr; }
  void close();

  // Takes `changes` in one transaction: all of them or, with why, none. A damaged store is
  // moved aside and the changes go to a new one.
  bool write(const std::vector<Change>& changes, std::string& whyNot,
             std::string* movedAside = nullptr);

  // What the last recorder left open, for the next one.
  std::optional<LeftOpen> leftOpen(std::string& whyNot);

  // The seconds each application and kind held the machine while nobody was there.
  using HeldSeconds = std::map<std::pair<std::string, Kind>, std::int64_t>;

  // Drops what ended before `before` (the holders' state at that moment stays), all of it in
  // one transaction or, with why, none. What it drops is added to the dropped counts: the sleeps
  // and failed suspends, and `heldBefore`, the seconds held while away before `before`, which
  // the caller works out of the record.
  bool prune(std::int64_t before, const HeldSeconds& heldBefore, std::string& whyNot);
  // All that prune() ever dropped, counted; none in a store older than the counts.
  std::optional<FleetCounts> droppedCounts(std::string& whyNot);

  // One snapshot for several reads: what the recorder writes meanwhile is seen by none of them.
  class Snapshot {
   public:
    Snapshot(Store& store, std::string& whyNot);
    ~Snapshot();
    Snapshot(const Snapshot&) = delete;
    Snapshot& operator=(const Snapshot&) = delete;
    explicit operator bool() const { return !failed_; }

   private:
    sqlite3* db_;
    bool own_ = false, failed_ = false;
  };

  // The record from `since` to `until`, with the holders its spans name and no others.
  // `coveredUntil` is the last moment it covers (the last poll a recorder saw); what is open then
  // ends there, and the time after it is not known.
  std::optional<Record> read(std::int64_t since, std::int64_t until,
                             std::optional<std::int64_t> coveredUntil, std::string& whyNot);

 private:
  bool openFile(int flags, std::string& whyNot);
  bool prepare(std::string& whyNot);
  bool migrate(std::string& whyNot);
  bool moveAside(std::string& movedTo, std::string& whyNot);
  bool newerStillThere(std::string& whyNot) const;
  std::optional<std::int64_t> holderId(const Holder& holder, std::string& whyNot);
  bool loadFilter(std::string& whyNot);
  std::string error() const;
  // A statement prepared once for the life of the connection (`sql` a literal).
  sqlite3_stmt* kept(const char* sql);

  std::string path_;
  sqlite3* db_ = nullptr;
  // The ids of the holders written last (a few polls' worth: rows that stay, reasons that come
  // back), each with when it was last used; any other is looked up in the store.
  static constexpr size_t kKeptIds = 1024;
  struct KnownId {
    std::int64_t id = 0;
    std::uint64_t used = 0;
  };
  std::map<Holder, KnownId> ids_;
  std::uint64_t idsUsed_ = 0;
  std::optional<HolderFilter> filter_;  // every holder in the store, made at the first write
  std::map<const char*, sqlite3_stmt*> statements_;
  bool empty_ = false;           // opened for reading: an empty file, no store yet
  int schema_ = kSchemaVersion;  // opened for reading: the store's, which may be older
  // The file of a newer schema last found here, as stat() told it, and what was said of it.
  struct NewerStore {
    std::int64_t device = 0, inode = 0, size = 0, modifiedNs = 0;
    std::string why;
  };
  std::optional<NewerStore> newer_;
};

// The holders' ids as the states keep them: ascending, each as the difference from the one
// before in a variable-length integer (7 bits a byte).
std::string encodeIds(const std::vector<std::int64_t>& ids);
std::vector<std::int64_t> decodeIds(const void* bytes, int size);

}  // namespace history
