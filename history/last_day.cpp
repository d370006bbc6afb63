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
  const auto path = defaultStorePath();
  struct stat info = {};
  if (!path || ::stat(path->c_str(), &info) != 0) return last = {};
  const auto record = readRecord(now - kDaySeconds, now, kMainLoopBusyMilliseconds);
  if (!record) return last;
  return last = topLines(summarize(*record), 3);
}

std::optional<Record> readRecord(std::int64_t since, std::int64_t until, int busyMilliseconds) {
  const auto path = defaultStorePath();
  struct stat info = {};
  if (!path || ::stat(path->c_str(), &info) != 0) return std::nullopt;
  Store store(*path);
  std::string whyNot;
  if (!store.openForReading(whyNot, busyMilliseconds)) return std::nullopt;
  return store.read(since, until, LastPollMark::read(*path), whyNot);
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
