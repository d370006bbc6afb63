#include "history/store.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <ctime>
#include <iterator>
#include <set>
#include <span>
#include <tuple>

#include "platform/base/xdg.h"

namespace history {
namespace {

// A prepared statement, finalized however the scope is left.
class Statement {
 public:
  Statement(sqlite3* db, const char* sql) { sqlite3_prepare_v2(db, sql, -1, &statement_, nullptr); }
  // One of the store's own, prepared once: reset, not finalized, when done with.
  explicit Statement(sqlite3_stmt* kept) : statement_(kept), kept_(true) {}
  ~Statement() {
    if (!kept_) {
      sqlite3_finalize(statement_);
    } else if (statement_) {
      sqlite3_reset(statement_);
      sqlite3_clear_bindings(statement_);
    }
  }
  Statement(const Statement&) = delete;
  Statement& operator=(const Statement&) = delete;
  explicit operator bool() const { return statement_ != nullptr; }
  sqlite3_stmt* get() const { return statement_; }
  Statement& bind(int index, std::int64_t value) {
    sqlite3_bind_int64(statement_, index, value);
    return *this;
  }
  Statement& bind(int index, const std::string& text) {
    sqlite3_bind_text(statement_, index, text.data(), static_cast<int>(text.size()),
                      SQLITE_TRANSIENT);
    return *this;
  }
  // A value that is not known is NULL.
  template <typename T>
  Statement& bindKnown(int index, const std::optional<T>& value) {
    if (!value) {
      sqlite3_bind_null(statement_, index);
    } else if constexpr (std::is_floating_point_v<T>) {
      sqlite3_bind_double(statement_, index, *value);
    } else if constexpr (std::is_integral_v<T>) {
      sqlite3_bind_int64(statement_, index, *value);
    } else {
      bind(index, *value);
    }
    return *this;
  }
  Statement& bindBlob(int index, const std::string& bytes) {
    sqlite3_bind_blob(statement_, index, bytes.data(), static_cast<int>(bytes.size()),
                      SQLITE_TRANSIENT);
    return *this;
  }
  int step() { return statement_ ? sqlite3_step(statement_) : SQLITE_ERROR; }
  std::int64_t integer(int column) const { return sqlite3_column_int64(statement_, column); }
  std::optional<double> real(int column) const {
    if (null(column)) return std::nullopt;
    return sqlite3_column_double(statement_, column);
  }
  bool null(int column) const { return sqlite3_column_type(statement_, column) == SQLITE_NULL; }
  std::string text(int column) const {
    const auto* bytes = sqlite3_column_text(statement_, column);
    return bytes ? std::string(reinterpret_cast<const char*>(bytes),
                               static_cast<size_t>(sqlite3_column_bytes(statement_, column)))
                 : std::string();
  }
  // A state's row (at, holders) onto the end of `states`.
  template <typename States>
  void addTo(States& states) const {
    states.add(integer(0), sqlite3_column_blob(statement_, 1), sqlite3_column_bytes(statement_, 1));
  }
  std::vector<std::int64_t> ids(int column) const {
    return decodeIds(sqlite3_column_blob(statement_, column),
                     sqlite3_column_bytes(statement_, column));
  }

 private:
  sqlite3_stmt* statement_ = nullptr;
  bool kept_ = false;
};

// Each step of the schema, from the version before it; a store is migrated one step at a time.
const char* const kMigrations[] = {
    // 1: the holders (each application, kind and reason once: the one recorder that writes
    // knows them all, so no index on them costs a write), the states (the holders from each
    // change on, by their ids) and the periods of the machine itself.
    "CREATE TABLE holders(id INTEGER PRIMARY KEY, app TEXT NOT NULL, kind TEXT NOT NULL,"
    "  reason TEXT NOT NULL);"
    "CREATE TABLE states(at INTEGER PRIMARY KEY, holders BLOB NOT NULL);"
    "CREATE TABLE periods(id INTEGER PRIMARY KEY, what TEXT NOT NULL, start INTEGER NOT NULL,"
    "  end INTEGER, timer INTEGER NOT NULL DEFAULT 0);"
    "CREATE INDEX periods_by_start ON periods(start);",
    // 2: the battery at each period's start and end, what ended each sleep, and the suspends
    // that failed (no sleep of their own).
    "ALTER TABLE periods ADD COLUMN from_percent REAL;"
    "ALTER TABLE periods ADD COLUMN from_wh REAL;"
    "ALTER TABLE periods ADD COLUMN to_percent REAL;"
    "ALTER TABLE periods ADD COLUMN to_wh REAL;"
    "ALTER TABLE periods ADD COLUMN wake_source TEXT;"
    "ALTER TABLE periods ADD COLUMN wake_device TEXT;"
    "CREATE TABLE failed_suspends(at INTEGER NOT NULL, device TEXT NOT NULL, step TEXT NOT NULL,"
    "  error INTEGER);"
    "CREATE INDEX failed_suspends_by_at ON failed_suspends(at);",
    // 3: the counts of what was dropped (FleetCounts), so that counts over all the record only
    // rise: `what` is "sleeps", "wakes" (`app` the source), "failed_suspends" or
    // "held_while_away" (`app` and `kind`); `app` and `kind` are empty where they do not apply.
    "CREATE TABLE dropped_counts(what TEXT NOT NULL, app TEXT NOT NULL, kind TEXT NOT NULL,"
    "  count INTEGER NOT NULL, PRIMARY KEY(what, app, kind)) WITHOUT ROWID;",
    // 4: the periods by their ends, so that a read finds the last moment known and the periods
    // that began before its window and go on in it without passing over every period kept.
    "CREATE INDEX periods_by_end"
    "  ON periods(end);",
};
// migrate() uses the schema version as an index into this array, so a new step and a higher
// kSchemaVersion must come together.
static_assert(std::size(kMigrations) == kSchemaVersion);

// Extended result codes carry the primary code in their low byte: SQLITE_CORRUPT_INDEX is 779, and
// 779 & 0xFF is 11, SQLITE_CORRUPT. Without the mask such codes would not count as damage.
bool damaged(int code) {
  const int primary = code & 0xFF;
  return primary == SQLITE_CORRUPT || primary == SQLITE_NOTADB;
}

// What stat() tells of the file at `path`: enough to see it was changed or replaced.
template <typename Identity>
bool identityOf(const std::string& path, Identity& identity) {
  struct stat info = {};
  if (::stat(path.c_str(), &info) != 0) return false;
  identity.device = static_cast<std::int64_t>(info.st_dev);
  identity.inode = static_cast<std::int64_t>(info.st_ino);
  identity.size = static_cast<std::int64_t>(info.st_size);
  identity.modifiedNs =
      static_cast<std::int64_t>(info.st_mtim.tv_sec) * 1000000000 + info.st_mtim.tv_nsec;
  return true;
}

std::optional<double> percentOf(const std::optional<Battery>& battery) {
  return battery ? std::optional(battery->percent) : std::nullopt;
}

std::optional<double> whOf(const std::optional<Battery>& battery) {
  return battery ? battery->wh : std::nullopt;
}

std::optional<Battery> batteryOf(std::optional<double> percent, std::optional<double> wh) {
  return percent ? std::optional(Battery{*percent, wh}) : std::nullopt;
}

std::optional<Period> periodNamed(const std::string& name) {
  for (Period period : {Period::Slept, Period::Away, Period::Unknown, Period::LidClosed}) {
    if (name == periodName(period)) return period;
  }
  return std::nullopt;
}

// Decodes the ids a state keeps (encodeIds()) onto the end of `ids`.
void appendIds(const void* bytes, int size, std::vector<std::int64_t>& ids) {
  const auto* at = static_cast<const unsigned char*>(bytes);
  std::uint64_t value = 0, before = 0;
  int shift = 0;
  for (int i = 0; at && i < size; ++i) {
    if (shift < 64) value |= static_cast<std::uint64_t>(at[i] & 0x7F) << shift;
    shift += 7;
    if (at[i] & 0x80) continue;
    before += value;
    ids.push_back(static_cast<std::int64_t>(before));
    value = 0;
    shift = 0;
  }
}

// The states of a window: when each began, and its holders' ids, all of them in one array.
struct WindowStates {
  std::vector<std::int64_t> at;
  std::vector<size_t> ends;  // where each state's ids end in `ids`
  std::vector<std::int64_t> ids;

  void add(std::int64_t when, const void* bytes, int size) {
    at.push_back(when);
    appendIds(bytes, size, ids);
    ends.push_back(ids.size());
  }
  std::span<const std::int64_t> idsOf(size_t state) const {
    return {ids.data() + (state ? ends[state - 1] : 0), ids.data() + ends[state]};
  }
};

// The ids of the periods that may overlap the window from ?2 to ?1: those that begin in it, and
// those begun before it that end in it or later, or go on.
constexpr const char* kPeriodsInWindow =
    "SELECT id FROM periods WHERE start >= ?2 AND start < ?1 UNION ALL"
    " SELECT id FROM periods WHERE end > ?2 AND start < ?2 UNION ALL"
    " SELECT id FROM periods WHERE end IS NULL AND start < ?2";

// Ids this close together are read in one scan of the holders, the rows between passed over:
// a row passed over costs far less than a statement run for one id.
constexpr std::int64_t kIdsScannedOver = 32;

// The ids a window's states name, each once and ascending, and each one's place in the record.
// Consecutive states name mostly the same holders, so only the ids each state adds to the one
// before are gathered. Ids are the store's row ids: where those of the window lie close together,
// a table by id stands in for sorting and searching; never a table that the holders outside the
// window would make larger.
class NamedIds {
 public:
  explicit NamedIds(const WindowStates& states) {
    std::span<const std::int64_t> before;
    for (size_t state = 0; state < states.at.size(); ++state) {
      const auto ids = states.idsOf(state);
      std::set_difference(ids.begin(), ids.end(), before.begin(), before.end(),
                          std::back_inserter(ids_));
      before = ids;
    }
    if (ids_.empty()) return;
    const auto [low, high] = std::minmax_element(ids_.begin(), ids_.end());
    const auto width = static_cast<std::uint64_t>(*high - *low) + 1;
    if (width <= 2 * ids_.size() + 1024) {
      low_ = *low;
      table_.assign(width, kNone);
      for (std::int64_t id : ids_) table_[id - low_] = kNamed;
      ids_.clear();
      for (size_t i = 0; i < width; ++i) {
        if (table_[i] == kNamed) ids_.push_back(low_ + static_cast<std::int64_t>(i));
      }
      return;
    }
    std::sort(ids_.begin(), ids_.end());
    ids_.erase(std::unique(ids_.begin(), ids_.end()), ids_.end());
  }

  const std::vector<std::int64_t>& ids() const { return ids_; }

  // Called in the order of the ids.
  void place(std::int64_t id, std::uint32_t place) {
    if (!table_.empty()) {
      table_[id - low_] = place;
    } else {
      places_.emplace_back(id, place);
    }
  }

  std::optional<std::uint32_t> placeOf(std::int64_t id) const {
    if (!table_.empty()) {
      if (id < low_ || static_cast<std::uint64_t>(id - low_) >= table_.size()) return std::nullopt;
      const std::uint32_t place = table_[id - low_];
      if (place >= kNamed) return std::nullopt;  // no such holder in the store
      return place;
    }
    const auto at =
        std::lower_bound(places_.begin(), places_.end(), std::pair(id, 0u),
                         [](const auto& a, const auto& b) { return a.first < b.first; });
    if (at == places_.end() || at->first != id) return std::nullopt;
    return at->second;
  }

 private:
  static constexpr std::uint32_t kNone = UINT32_MAX, kNamed = UINT32_MAX - 1;
  std::vector<std::int64_t> ids_;
  std::int64_t low_ = 0;
  std::vector<std::uint32_t> table_;                            // by id - low_
  std::vector<std::pair<std::int64_t, std::uint32_t>> places_;  // without a table: by id
};

}  // namespace

bool makeFolderOf(const std::string& path, std::string& whyNot) {
  const size_t slash = path.rfind('/');
  if (slash == std::string::npos || slash == 0) return true;
  const std::string folder = path.substr(0, slash);
  // Makes the parents one by one, from the outermost in. For "/a/b/s.db" the folder is "/a/b": at
  // 2 it makes "/a", at 4, the end, "/a/b". Starting at 1 skips the root, and a folder that exists
  // already is no failure.
  for (size_t at = 1; at <= folder.size(); ++at) {
    if (at != folder.size() && folder[at] != '/') continue;
    const std::string part = folder.substr(0, at);
    if (::mkdir(part.c_str(), 0700) != 0 && errno != EEXIST) {
      whyNot = "cannot make " + part + ": " + std::strerror(errno);
      return false;
    }
  }
  ::chmod(folder.c_str(), 0700);
  return true;
}

std::optional<std::string> defaultStorePath() {
  const auto state = platform::stateHome();
  if (!state) return std::nullopt;
  return *state + "/lumox/history.sqlite3";
}

// Writes each id as its distance from the one before, seven bits a byte, lowest first, with the
// high bit set on all but an id's last byte. Ids 3, 5, 300 have the distances 3, 2, 295 and become
// 03 02 A7 02. Sorted ids keep the distances small; a negative one would still decode, by unsigned
// wrap-around, but takes ten bytes.
std::string encodeIds(const std::vector<std::int64_t>& ids) {
  std::string bytes;
  std::int64_t before = 0;
  for (std::int64_t id : ids) {
    auto delta = static_cast<std::uint64_t>(id - before);
    before = id;
    // The body runs at least once, so a distance of 0 still writes its one byte.
    do {
      const auto low = static_cast<unsigned char>(delta & 0x7F);
      delta >>= 7;
      bytes += static_cast<char>(delta ? low | 0x80 : low);
    } while (delta);
  }
  return bytes;
}

std::vector<std::int64_t> decodeIds(const void* bytes, int size) {
  std::vector<std::int64_t> ids;
  appendIds(bytes, size, ids);
  return ids;
}

Store::~Store() {
  close();
}

// Prepares a statement at its first use and returns the same one until close(). A failed prepare
// stores null, so the next call tries again. Wrap the result in a Statement, which resets it after
// use.
sqlite3_stmt* Store::kept(const char* sql) {
  sqlite3_stmt*& statement = statements_[sql];
  if (!statement) sqlite3_prepare_v2(db_, sql, -1, &statement, nullptr);
  return statement;
}

void Store::close() {
  for (auto& [sql, statement] : statements_) sqlite3_finalize(statement);
  statements_.clear();
  if (db_) sqlite3_close_v2(db_);
  db_ = nullptr;
  ids_.clear();
  filter_.reset();
  empty_ = false;
}

// SQLite's message describes the latest call on the connection, so take it before a ROLLBACK or
// close() replaces it.
std::string Store::error() const {
  return db_ ? sqlite3_errmsg(db_) : "not open";
}

bool Store::openFile(int flags, std::string& whyNot) {
  close();
  const int code = sqlite3_open_v2(path_.c_str(), &db_, flags, nullptr);
  if (code != SQLITE_OK) {
    // SQLite usually hands out a connection even when opening fails. It holds the message, so it
    // is read first, and it still has to be closed.
    whyNot = db_ ? sqlite3_errmsg(db_) : sqlite3_errstr(code);
    close();
    return false;
  }
  sqlite3_extended_result_codes(db_, 1);
  // A busy store waits a little, never long: a recorder keeps its changes in memory meanwhile.
  sqlite3_busy_timeout(db_, 200);
  return true;
}

bool Store::openForReading(std::string& whyNot, int busyMilliseconds) {
  if (!openFile(SQLITE_OPEN_READONLY, whyNot)) return false;
  sqlite3_busy_timeout(db_, busyMilliseconds);
  Statement version(db_, "PRAGMA user_version");
  if (version.step() != SQLITE_ROW) {
    whyNot = error();
    close();
    return false;
  }
  const std::int64_t schema = version.integer(0);
  if (schema == 0) {
    Statement tables(db_, "SELECT count(*) FROM sqlite_schema");
    if (tables.step() == SQLITE_ROW && tables.integer(0) == 0) {
      empty_ = true;
      return true;
    }
  }
  if (schema < 1 || schema > kSchemaVersion) {
    whyNot =
        "a store of schema " + std::to_string(schema) + ", not " + std::to_string(kSchemaVersion);
    close();
    return false;
  }
  // An older store is read as it is (the recorder migrates it when it next starts): what it
  // has no column for is not known.
  schema_ = static_cast<int>(schema);
  return true;
}

bool Store::newerStillThere(std::string& whyNot) const {
  NewerStore now;
  if (!newer_ || !identityOf(path_, now)) return false;
  if (now.device != newer_->device || now.inode != newer_->inode || now.size != newer_->size ||
      now.modifiedNs != newer_->modifiedNs) {
    return false;
  }
  whyNot = newer_->why;
  return true;
}

bool Store::open(std::string& whyNot, std::string* movedAside) {
  // Not opened and checked again each poll: only a file that changed may be a store to write.
  if (newerStillThere(whyNot)) return false;
  newer_.reset();
  if (!makeFolderOf(path_, whyNot)) return false;
  // The file is the user's alone from its first byte on; SQLite gives its WAL the same mode.
  const int fd = ::open(path_.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
  if (fd < 0) {
    whyNot = "cannot open " + path_ + ": " + std::strerror(errno);
    return false;
  }
  ::fchmod(fd, 0600);
  ::close(fd);
  if (!openFile(SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE, whyNot)) return false;
  if (prepare(whyNot)) return true;
  if (!isOpen()) return false;
  // Damaged, or no store at all: moved aside, never deleted, and begun anew.
  std::string movedTo;
  const std::string why = whyNot;
  if (!moveAside(movedTo, whyNot)) return false;
  if (movedAside) *movedAside = movedTo + " (" + why + ")";
  return open(whyNot, nullptr);
}

bool Store::prepare(std::string& whyNot) {
  // The schema first: a store of a newer one is left as it is, its journal mode too.
  std::int64_t schema = 0;
  {
    Statement version(db_, "PRAGMA user_version");
    const int code = version.step();
    if (code != SQLITE_ROW) {
      whyNot = error();
      if (!damaged(code)) close();
      return false;  // open when damaged, so that the caller moves it aside
    }
    schema = version.integer(0);
  }
  if (schema > kSchemaVersion) {
    whyNot = "the store has schema " + std::to_string(schema) + ", newer than this Lumox's " +
             std::to_string(kSchemaVersion);
    NewerStore newer;
    newer.why = whyNot;
    if (identityOf(path_, newer)) newer_ = newer;
    close();
    return false;
  }
  // WAL, synced at its checkpoints: a crash of the machine may cost the last few changes,
  // never the store.
  // The recorder appends, and reads little: a page cache of 256 KiB, not SQLite's 2 MiB, so that
  // it does not fill with what a day of polls wrote.
  int code = sqlite3_exec(db_,
                          "PRAGMA journal_mode=WAL; PRAGMA synchronous=NORMAL;"
                          " PRAGMA cache_size=-256",
                          nullptr, nullptr, nullptr);
  if (code == SQLITE_OK) {
    Statement check(db_, "PRAGMA quick_check");
    code = check.step();
    if (code == SQLITE_ROW && check.text(0) != "ok") {
      whyNot = "damaged: " + check.text(0);
      return false;  // open, so that the caller moves it aside
    }
    if (code == SQLITE_ROW || code == SQLITE_DONE) code = SQLITE_OK;
  }
  if (code != SQLITE_OK) {
    whyNot = error();
    if (!damaged(code)) close();
    return false;
  }
  if (!migrate(whyNot)) {
    if (!isOpen()) return false;
    close();
    return false;
  }
  return true;
}

bool Store::migrate(std::string& whyNot) {
  Statement version(db_, "PRAGMA user_version");
  if (version.step() != SQLITE_ROW) {
    whyNot = error();
    return false;
  }
  const std::int64_t from = version.integer(0);
  for (std::int64_t step = from; step < kSchemaVersion; ++step) {
    const std::string sql = std::string("BEGIN IMMEDIATE;") + kMigrations[step] +
                            "PRAGMA user_version=" + std::to_string(step + 1) + ";COMMIT;";
    if (sqlite3_exec(db_, sql.c_str(), nullptr, nullptr, nullptr) != SQLITE_OK) {
      whyNot = "cannot migrate the store to schema " + std::to_string(step + 1) + ": " + error();
      sqlite3_exec(db_, "ROLLBACK", nullptr, nullptr, nullptr);
      return false;
    }
  }
  return true;
}

bool Store::moveAside(std::string& movedTo, std::string& whyNot) {
  close();
  char stamp[32];
  const std::time_t now = std::time(nullptr);
  std::tm local{};
  ::localtime_r(&now, &local);
  std::strftime(stamp, sizeof stamp, "%Y%m%d-%H%M%S", &local);
  movedTo = path_ + ".damaged-" + stamp;
  // A second damaged store within the same second gets "-2", the next "-3", because rename() would
  // replace an existing file without a word.
  for (int n = 2; ::access(movedTo.c_str(), F_OK) == 0; ++n) {
    movedTo = path_ + ".damaged-" + stamp + "-" + std::to_string(n);
  }
  if (::rename(path_.c_str(), movedTo.c_str()) != 0) {
    whyNot = "cannot move the damaged store aside: " + std::string(std::strerror(errno));
    return false;
  }
  // Its journal goes with it: applied to a new store, it would damage that one too.
  for (const char* suffix : {"-wal", "-shm"}) {
    const std::string from = path_ + suffix;
    if (::access(from.c_str(), F_OK) == 0) ::rename(from.c_str(), (movedTo + suffix).c_str());
  }
  return true;
}

bool Store::loadFilter(std::string& whyNot) {
  // Made again larger when full, so that it stays as telling however many holders come.
  size_t capacity = filter_ ? filter_->capacity() : HolderFilter::kDefaultCapacity;
  Statement all(db_, "SELECT app, kind, reason, (SELECT count(*) FROM holders) FROM holders");
  int code = all.step();
  if (code == SQLITE_ROW) {
    while (capacity < static_cast<size_t>(all.integer(3)) * 2) capacity *= 2;
  }
  HolderFilter filter(capacity);
  for (; code == SQLITE_ROW; code = all.step()) {
    filter.add({all.text(0), kindNamed(all.text(1)).value_or(Kind::Sleep), all.text(2)});
  }
  if (code != SQLITE_DONE) {
    whyNot = error();
    return false;
  }
  filter_ = std::move(filter);
  return true;
}

std::optional<std::int64_t> Store::holderId(const Holder& holder, std::string& whyNot) {
  ++idsUsed_;
  if (auto known = ids_.find(holder); known != ids_.end()) {
    known->second.used = idsUsed_;
    return known->second.id;
  }
  if ((!filter_ || filter_->full()) && !loadFilter(whyNot)) return std::nullopt;
  const std::string kind = kindName(holder.kind);
  std::optional<std::int64_t> id;
  if (filter_->mayHold(holder)) {
    // Seen before, a while ago (or, once in a thousand, not at all): looked for.
    Statement find(kept("SELECT id FROM holders WHERE app = ? AND kind = ? AND reason = ?"));
    const int code = find.bind(1, holder.app).bind(2, kind).bind(3, holder.reason).step();
    if (code == SQLITE_ROW) {
      id = find.integer(0);
    } else if (code != SQLITE_DONE) {
      whyNot = error();
      return std::nullopt;
    }
  }
  if (!id) {
    Statement insert(kept("INSERT INTO holders(app, kind, reason) VALUES(?, ?, ?)"));
    if (insert.bind(1, holder.app).bind(2, kind).bind(3, holder.reason).step() != SQLITE_DONE) {
      whyNot = error();
      return std::nullopt;
    }
    id = sqlite3_last_insert_rowid(db_);
    filter_->add(holder);
  }
  // The holders used last are kept, the rest let go: past twice the bound, down to it.
  if (ids_.size() >= 2 * kKeptIds) {
    std::vector<std::uint64_t> uses;
    uses.reserve(ids_.size());
    for (const auto& [_, known] : ids_) uses.push_back(known.used);
    std::nth_element(uses.begin(), uses.end() - kKeptIds, uses.end());
    const std::uint64_t oldestKept = *(uses.end() - kKeptIds);
    std::erase_if(ids_, [&](const auto& entry) { return entry.second.used < oldestKept; });
  }
  ids_.emplace(holder, KnownId{*id, idsUsed_});
  return id;
}

bool Store::write(const std::vector<Change>& changes, std::string& whyNot,
                  std::string* movedAside) {
  if (changes.empty()) return true;
  if (!db_ && !open(whyNot, movedAside)) return false;
  const auto fail = [&](int code) {
    whyNot = error();
    sqlite3_exec(db_, "ROLLBACK", nullptr, nullptr, nullptr);
    ids_.clear();  // ids of a rolled-back transaction are gone
    if (damaged(code)) {
      std::string movedTo, why;
      if (moveAside(movedTo, why) && movedAside) *movedAside = movedTo + " (" + whyNot + ")";
    }
    return false;
  };
  int code = Statement(kept("BEGIN IMMEDIATE")).step();
  if (code != SQLITE_DONE) return fail(code);
  for (const Change& change : changes) {
    if (change.type == Change::Type::Holders) {
      std::vector<std::int64_t> ids;
      for (const Holder& holder : change.holders) {
        const auto id = holderId(holder, whyNot);
        if (!id) return fail(sqlite3_errcode(db_));
        ids.push_back(*id);
      }
      std::sort(ids.begin(), ids.end());
      Statement insert(kept("INSERT OR REPLACE INTO states(at, holders) VALUES(?, ?)"));
      insert.bind(1, change.at).bindBlob(2, encodeIds(ids));
      if ((code = insert.step()) != SQLITE_DONE) return fail(code);
    } else if (change.type == Change::Type::Open) {
      Statement insert(kept(
          "INSERT INTO periods(what, start, timer, from_percent, from_wh) VALUES(?, ?, ?, ?, ?)"));
      insert.bind(1, std::string(periodName(change.period))).bind(2, change.at);
      insert.bind(3, std::int64_t{change.timer});
      insert.bindKnown(4, percentOf(change.battery)).bindKnown(5, whOf(change.battery));
      if ((code = insert.step()) != SQLITE_DONE) return fail(code);
    } else if (change.type == Change::Type::Close) {
      Statement update(
          kept("UPDATE periods SET end = max(start, ?), to_percent = ?, to_wh = ?,"
               " wake_source = ?, wake_device = ? WHERE what = ? AND end IS NULL"));
      update.bind(1, change.at);
      update.bindKnown(2, percentOf(change.battery)).bindKnown(3, whOf(change.battery));
      update.bindKnown(4, change.wake ? std::optional(change.wake->source) : std::nullopt);
      update.bindKnown(5, change.wake ? std::optional(change.wake->device) : std::nullopt);
      update.bind(6, std::string(periodName(change.period)));
      if ((code = update.step()) != SQLITE_DONE) return fail(code);
    } else {
      Statement remove(kept("DELETE FROM periods WHERE what = ? AND end IS NULL"));
      remove.bind(1, std::string(periodName(Period::Slept)));
      if ((code = remove.step()) != SQLITE_DONE) return fail(code);
      Statement insert(
          kept("INSERT INTO failed_suspends(at, device, step, error) VALUES(?, ?, ?, ?)"));
      insert.bind(1, change.failed.at).bind(2, change.failed.device).bind(3, change.failed.step);
      insert.bindKnown(4, change.failed.error);
      if ((code = insert.step()) != SQLITE_DONE) return fail(code);
    }
  }
  code = Statement(kept("COMMIT")).step();
  if (code != SQLITE_DONE) return fail(code);
  return true;
}

// Gathers what has no end yet, and the latest moment the store mentions: the last state, the start
// of an open period or the end of a closed one. An empty store gives an empty LeftOpen; nullopt
// means a query failed. lastPoll is left for the caller to fill.
std::optional<LeftOpen> Store::leftOpen(std::string& whyNot) {
  LeftOpen left;
  Statement last(db_, "SELECT at, length(holders) FROM states ORDER BY at DESC LIMIT 1");
  int code = last.step();
  if (code == SQLITE_ROW) {
    left.lastChange = last.integer(0);
    // The blob's length is enough to tell whether anything was held, as each id takes at least one
    // byte.
    left.holders = last.integer(1) > 0;
  } else if (code != SQLITE_DONE) {
    whyNot = error();
    return std::nullopt;
  }
  Statement open(db_, "SELECT what, start FROM periods WHERE end IS NULL");
  while ((code = open.step()) == SQLITE_ROW) {
    if (auto period = periodNamed(open.text(0))) left.periods.push_back(*period);
    left.lastChange = std::max(left.lastChange.value_or(0), open.integer(1));
  }
  if (code != SQLITE_DONE) {
    whyNot = error();
    return std::nullopt;
  }
  Statement closed(db_, "SELECT max(end) FROM periods");
  // max() over no closed period still returns a row, holding NULL.
  if (closed.step() == SQLITE_ROW && !closed.null(0)) {
    left.lastChange = std::max(left.lastChange.value_or(0), closed.integer(0));
  }
  return left;
}

bool Store::prune(std::int64_t before, const HeldSeconds& heldBefore, std::string& whyNot) {
  if (!db_) {
    whyNot = "not open";
    return false;
  }
  const auto fail = [&] {
    whyNot = error();
    sqlite3_exec(db_, "ROLLBACK", nullptr, nullptr, nullptr);
    return false;
  };
  if (sqlite3_exec(db_, "BEGIN IMMEDIATE", nullptr, nullptr, nullptr) != SQLITE_OK) return fail();
  // What goes is counted first, in the same transaction: the sleeps that ended before the cut
  // (one that goes on past it stays, and is counted where it is), the failed suspends, and the
  // seconds held before the cut.
  const auto count = [&](const std::string& what, const std::string& app, const std::string& kind,
                         std::int64_t n) {
    if (n == 0) return true;
    Statement add(
        kept("INSERT INTO dropped_counts(what, app, kind, count) VALUES(?, ?, ?, ?)"
             " ON CONFLICT(what, app, kind) DO UPDATE SET count = count + excluded.count"));
    return add.bind(1, what).bind(2, app).bind(3, kind).bind(4, n).step() == SQLITE_DONE;
  };
  {
    Statement sleeps(db_,
                     "SELECT count(*), wake_source FROM periods WHERE what = ? AND end IS NOT NULL"
                     " AND end < ? GROUP BY wake_source");
    sleeps.bind(1, std::string(periodName(Period::Slept))).bind(2, before);
    int code;
    while ((code = sleeps.step()) == SQLITE_ROW) {
      if (!count("sleeps", "", "", sleeps.integer(0))) return fail();
      if (!sleeps.null(1) && !count("wakes", sleeps.text(1), "", sleeps.integer(0))) return fail();
    }
    if (code != SQLITE_DONE) return fail();
    Statement failed(db_, "SELECT count(*) FROM failed_suspends WHERE at < ?");
    if (failed.bind(1, before).step() != SQLITE_ROW) return fail();
    if (!count("failed_suspends", "", "", failed.integer(0))) return fail();
  }
  for (const auto& [holder, seconds] : heldBefore) {
    if (!count("held_while_away", holder.first, kindName(holder.second), seconds)) return fail();
  }
  // The last state before the cut says what was held at it: it stays, moved up to the cut.
  for (const char* sql : {
           "DELETE FROM states WHERE at < (SELECT max(at) FROM states WHERE at <= ?1)",
           "UPDATE states SET at = ?1 WHERE at < ?1",
           "DELETE FROM periods WHERE end IS NOT NULL AND end < ?1",
           "DELETE FROM failed_suspends WHERE at < ?1",
       }) {
    Statement step(db_, sql);
    if (step.bind(1, before).step() != SQLITE_DONE) return fail();
  }
  // The holders no state names any more.
  std::vector<std::int64_t> used;
  {
    Statement states(db_, "SELECT holders FROM states");
    int code;
    while ((code = states.step()) == SQLITE_ROW) {
      const auto ids = states.ids(0);
      used.insert(used.end(), ids.begin(), ids.end());
      if (used.size() > (1u << 20)) {  // most states name the same holders
        std::sort(used.begin(), used.end());
        used.erase(std::unique(used.begin(), used.end()), used.end());
      }
    }
    if (code != SQLITE_DONE) return fail();  // else holders still named would go
  }
  std::sort(used.begin(), used.end());
  std::vector<std::int64_t> unused;
  {
    Statement all(db_, "SELECT id FROM holders");
    int code;
    while ((code = all.step()) == SQLITE_ROW) {
      if (!std::binary_search(used.begin(), used.end(), all.integer(0))) {
        unused.push_back(all.integer(0));
      }
    }
    if (code != SQLITE_DONE) return fail();
  }
  for (std::int64_t id : unused) {
    Statement remove(kept("DELETE FROM holders WHERE id = ?"));
    if (remove.bind(1, id).step() != SQLITE_DONE) return fail();
  }
  if (sqlite3_exec(db_, "COMMIT", nullptr, nullptr, nullptr) != SQLITE_OK) return fail();
  ids_.clear();
  filter_.reset();  // the holders that went may still be in it
  return true;
}

Store::Snapshot::Snapshot(Store& store, std::string& whyNot) : db_(store.db_) {
  if (!db_ || !sqlite3_get_autocommit(db_)) return;  // none to take, or one taken already
  if (sqlite3_exec(db_, "BEGIN", nullptr, nullptr, nullptr) != SQLITE_OK) {
    whyNot = store.error();
    db_ = nullptr;
    failed_ = true;
    return;
  }
  own_ = true;
}

Store::Snapshot::~Snapshot() {
  if (own_) sqlite3_exec(db_, "COMMIT", nullptr, nullptr, nullptr);
}

std::optional<FleetCounts> Store::droppedCounts(std::string& whyNot) {
  FleetCounts counts;
  if (empty_ || schema_ < 3) return counts;
  Statement rows(db_, "SELECT what, app, kind, count FROM dropped_counts");
  int code;
  while ((code = rows.step()) == SQLITE_ROW) {
    const std::string what = rows.text(0);
    const std::int64_t n = rows.integer(3);
    if (what == "sleeps") {
      counts.sleeps += n;
    } else if (what == "wakes") {
      counts.wakes[rows.text(1)] += n;
    } else if (what == "failed_suspends") {
      counts.failedSuspends += n;
    } else if (const auto kind = kindNamed(rows.text(2)); what == "held_while_away" && kind) {
      counts.heldWhileAway[{rows.text(1), *kind}] += n;
    }
  }
  if (code != SQLITE_DONE) {
    whyNot = error();
    return std::nullopt;
  }
  return counts;
}

std::optional<Record> Store::read(std::int64_t since, std::int64_t until,
                                  std::optional<std::int64_t> coveredUntil, std::string& whyNot) {
  if (empty_) return Record{since, until, {}, {}, {{Period::Unknown, since, until, 0}}};
  // One snapshot for all that follows (the caller's, where it took one), and one wait for a
  // lock at most.
  const Snapshot snapshot(*this, whyNot);
  if (!snapshot) return std::nullopt;
  Record record;
  record.since = since;
  record.until = until;
  // The states from the one at `since` on, and the holders they name: only those are read, so
  // a store of many holders costs a window no more than the holders in it.
  WindowStates held;
  Statement first(db_, "SELECT at, holders FROM states WHERE at <= ? ORDER BY at DESC LIMIT 1");
  first.bind(1, since);
  int code = first.step();
  if (code == SQLITE_ROW) first.addTo(held);
  Statement states(db_, "SELECT at, holders FROM states WHERE at > ? AND at < ? ORDER BY at");
  states.bind(1, since).bind(2, until);
  while ((code = states.step()) == SQLITE_ROW) states.addTo(held);
  if (code != SQLITE_DONE) {
    whyNot = error();
    return std::nullopt;
  }
  NamedIds named(held);
  // The holders, each at its place in the record, in the order of their ids: each run of ids
  // near one another read in one scan (the ids between that no state names passed over), a
  // lone one by its id.
  const std::vector<std::int64_t>& wanted = named.ids();
  for (size_t run = 0, runEnd = 0; run < wanted.size(); run = runEnd) {
    for (runEnd = run + 1;
         runEnd < wanted.size() && wanted[runEnd] - wanted[runEnd - 1] <= kIdsScannedOver;)
      ++runEnd;
    Statement rows(kept("SELECT id, app, kind, reason FROM holders WHERE id BETWEEN ? AND ?"));
    rows.bind(1, wanted[run]).bind(2, wanted[runEnd - 1]);
    size_t next = run;
    while ((code = rows.step()) == SQLITE_ROW) {
      const std::int64_t id = rows.integer(0);
      while (next < runEnd && wanted[next] < id) ++next;
      if (next == runEnd) break;
      if (wanted[next] != id) continue;
      named.place(id, static_cast<std::uint32_t>(record.holders.size()));
      record.holders.push_back(
          {rows.text(1), kindNamed(rows.text(2)).value_or(Kind::Sleep), rows.text(3)});
    }
    if (code != SQLITE_ROW && code != SQLITE_DONE) {
      whyNot = error();
      return std::nullopt;
    }
  }
  const auto placeOf = [&](std::int64_t id) { return named.placeOf(id); };
  // Where the record begins, and the last moment it knows of.
  std::optional<std::int64_t> begins, lastKnown;
  Statement bounds(db_,
                   "SELECT (SELECT min(at) FROM states), (SELECT min(start) FROM periods),"
                   " (SELECT max(at) FROM states), (SELECT max(start) FROM periods),"
                   " (SELECT max(end) FROM periods)");
  if (bounds.step() == SQLITE_ROW) {
    for (int column : {0, 1}) {
      if (!bounds.null(column))
        begins = std::min(begins.value_or(INT64_MAX), bounds.integer(column));
    }
    for (int column : {2, 3, 4}) {
      if (!bounds.null(column)) lastKnown = std::max(lastKnown.value_or(0), bounds.integer(column));
    }
  }
  const std::int64_t covered = std::max(coveredUntil.value_or(0), lastKnown.value_or(0));
  const std::int64_t end = std::clamp(covered, since, until);

  // A span of an application and kind that goes on where its last one ended (its reason
  // changed) is the same span, with the reason it had last: a record of reasons that change
  // every minute is as long as one of reasons that stay.
  std::map<std::pair<std::string, Kind>, size_t> groups;
  std::vector<size_t> groupOfPlace;
  for (const Holder& holder : record.holders) {
    groupOfPlace.push_back(
        groups.emplace(std::pair(holder.app, holder.kind), groups.size()).first->second);
  }
  std::vector<size_t> lastSpanOfGroup(groups.size(), SIZE_MAX);
  const auto close = [&](std::int64_t id, std::int64_t from, std::int64_t at) {
    const auto place = placeOf(id);
    if (!place || at <= from) return;
    size_t& last = lastSpanOfGroup[groupOfPlace[*place]];
    if (last != SIZE_MAX && record.spans[last].to == from) {
      record.spans[last].to = at;
      record.spans[last].holder = *place;
      return;
    }
    last = record.spans.size();
    record.spans.push_back({*place, from, at});
  };
  // The holders' spans, from the state at `since` on: each state's ids are sorted, so what
  // ends and what begins come of one pass over the open ones and the next state's.
  std::vector<std::pair<std::int64_t, std::int64_t>> open, next;  // id, since when; by id
  const auto moveTo = [&](std::int64_t at, std::span<const std::int64_t> ids) {
    at = std::clamp(at, since, until);
    next.clear();
    size_t o = 0;
    for (std::int64_t id : ids) {
      while (o < open.size() && open[o].first < id) {
        close(open[o].first, open[o].second, at);
        ++o;
      }
      if (o < open.size() && open[o].first == id) {
        next.push_back(open[o++]);
      } else {
        next.emplace_back(id, at);
      }
    }
    for (; o < open.size(); ++o) close(open[o].first, open[o].second, at);
    open.swap(next);
  };
  for (size_t state = 0; state < held.at.size(); ++state) moveTo(held.at[state], held.idsOf(state));
  moveTo(end, {});
  // By their start, then by holder, as a person would list them.
  std::vector<std::uint32_t> order(record.holders.size()), rank(record.holders.size());
  for (std::uint32_t i = 0; i < order.size(); ++i) order[i] = i;
  std::sort(order.begin(), order.end(), [&](std::uint32_t a, std::uint32_t b) {
    return record.holders[a] < record.holders[b];
  });
  for (std::uint32_t i = 0; i < order.size(); ++i) rank[order[i]] = i;
  std::sort(record.spans.begin(), record.spans.end(),
            [&](const Record::HeldSpan& a, const Record::HeldSpan& b) {
              return a.from != b.from ? a.from < b.from : rank[a.holder] < rank[b.holder];
            });

  // The time before the record began, and after the last it covers, is not known.
  if (!begins || since < *begins) {
    record.periods.push_back({Period::Unknown, since, begins ? std::min(*begins, until) : until});
  }
  bool openUnknown = false;
  // Those that begin in the window, by their starts, and those that began before it and go on in
  // it, by their ends: neither passes over the periods that ended before the window.
  std::string periodsSql = "SELECT what, start, end, timer, ";
  periodsSql += schema_ >= 2 ? "from_percent, from_wh, to_percent, to_wh, wake_source, wake_device"
                             : "NULL, NULL, NULL, NULL, NULL, NULL";
  periodsSql += " FROM periods WHERE id IN (";
  periodsSql += kPeriodsInWindow;
  periodsSql += ") AND start < ?1 AND (end IS NULL OR end > ?2) ORDER BY start, id";
  Statement periods(db_, periodsSql.c_str());
  periods.bind(1, until).bind(2, since);
  while ((code = periods.step()) == SQLITE_ROW) {
    const auto period = periodNamed(periods.text(0));
    if (!period) continue;
    const std::int64_t from = std::max(periods.integer(1), since);
    std::int64_t to = periods.null(2) ? until : std::min(periods.integer(2), until);
    if (periods.null(2) && *period == Period::Unknown) {
      openUnknown = true;  // nothing known since, up to now
    } else if (periods.null(2)) {
      to = std::max(from, end);
    }
    PeriodSpan span{*period, from, to, static_cast<int>(periods.integer(3))};
    span.fromBattery = batteryOf(periods.real(4), periods.real(5));
    // A period cut at the window's end did not end there: its end's battery is not its own.
    if (!periods.null(2) && periods.integer(2) <= until) {
      span.toBattery = batteryOf(periods.real(6), periods.real(7));
    }
    if (periods.integer(1) < since) span.fromBattery.reset();
    if (!periods.null(8)) span.wake = Wake{periods.text(8), periods.text(9)};
    record.periods.push_back(std::move(span));
  }
  if (code != SQLITE_DONE) {
    whyNot = error();
    return std::nullopt;
  }
  Statement failed(db_, schema_ >= 2 ? "SELECT at, device, step, error FROM failed_suspends"
                                       " WHERE at >= ? AND at < ? ORDER BY at"
                                     : "SELECT 0, '', '', NULL WHERE ?1 > ?2 AND 0");
  failed.bind(1, since).bind(2, until);
  while ((code = failed.step()) == SQLITE_ROW) {
    record.failedSuspends.push_back(
        {failed.integer(0), failed.text(1), failed.text(2),
         failed.null(3) ? std::nullopt : std::optional(static_cast<int>(failed.integer(3)))});
  }
  if (code != SQLITE_DONE) {
    whyNot = error();
    return std::nullopt;
  }
  if (begins && !openUnknown && until - end > kCoverSlackSeconds) {
    record.periods.push_back({Period::Unknown, end, until});
  }
  std::stable_sort(record.periods.begin(), record.periods.end(),
                   [](const PeriodSpan& a, const PeriodSpan& b) { return a.from < b.from; });
  return record;
}

}  // namespace history
