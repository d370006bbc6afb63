#include "history/last_day.h"

#include <sys/stat.h>
#include <unistd.h>

#include "history/recorder.h"
#include "history/store.h"
#include "history/summary.h"
#include "platform/base/xdg.h"

namespace history {
namespace {

constexpr std::int64_t kDaySeconds = 24 * 60 * 60;
// The hosts read the store on their main loop: a lock is not waited for longer than this.
constexpr int kMainLoopBusyMilliseconds = 50;

}  // namespace

std::vector<std::string> lastDayLines(std::int64_t now) {
  // The lines last read: a store that cannot be read now (a lock held a while) keeps them, and
  // the next minute tries again.
  static std::vector<std::string> last;
  UserStore store(kMainLoopBusyMilliseconds);
  if (!store.exists()) return last = {};
  const auto record = store.read(now - kDaySeconds, now);
  if (!record) return last;
  return last = topLines(summarize(*record), 3);
}

UserStore::UserStore(int busyMilliseconds) {
  const auto path = defaultStorePath();
  struct stat info = {};
  exists_ = path && ::stat(path->c_str(), &info) == 0;
  if (!exists_) return;
  store_.emplace(*path);
  std::string whyNot;
  store_->openForReading(whyNot, busyMilliseconds);
}

std::optional<Record> UserStore::read(std::int64_t since, std::int64_t until) {
  if (!isOpen()) return std::nullopt;
  std::string whyNot;
  return store_->read(since, until, LastPollMark::read(store_->path()), whyNot);
}

std::optional<Record> readRecord(std::int64_t since, std::int64_t until, int busyMilliseconds) {
  return UserStore(busyMilliseconds).read(since, until);
}

namespace {

bool configFileExists(const char* name) {
  const auto config = platform::configHome();
  return config && ::access((*config + "/lumox/" + name).c_str(), F_OK) == 0;
}

}  // namespace

bool historyTurnedOff() {
  return configFileExists("no-history");
}

bool notificationsTurnedOff() {
  return configFileExists("no-notifications");
}

}  // namespace history
