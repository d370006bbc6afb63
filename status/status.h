// What a host knows of the module: whether it runs, what it keeps awake, its rows and the two
// sleep timers, from its last data notification. host/status_model.h turns it into what the
// views show.
#pragma once

#include <cstdint>
#include <ctime>
#include <optional>
#include <string>
#include <vector>

#include "hostlink/protocol.h"
#include "platform/values/plist_value.h"
#include "status/rows.h"

namespace host {

// A moment as two clocks tell it: the wall clock for what a person reads ("last poll 14:18:42"),
// the monotonic one for how long ago something was, which neither a step of the wall clock nor
// a suspend moves.
struct Moment {
  std::time_t wall = 0;
  std::int64_t steady = 0;  // seconds on the monotonic clock

  bool operator==(const Moment&) const = default;
};
Moment momentNow();

struct Status {
  enum class Phase { Waiting, Running, NotRunning };

  Phase phase = Phase::Waiting;
  bool systemSleepPrevented = false;
  bool displaySleepPrevented = false;
  // Every row, in the report's order; or, read by a ShownRowsReader, only the first ones the
  // views show, in the views' order, with `allRows` telling of the rest.
  std::vector<Row> rows;
  struct AllRows {
    size_t count = 0;
    std::string systemHolders, displayHolders;  // as the model names them
    bool operator==(const AllRows&) const = default;
  };
  std::optional<AllRows> allRows;        // nothing: `rows` holds every row
  std::optional<std::string> rowsError;  // why the rows could not be read
  bool rowsLeftOut = false;              // the module sent only the first of its rows
  std::optional<std::string> systemSleep, displaySleep;
  // Seconds from the last poll until each would sleep, when the module could tell.
  std::optional<int> systemSleepIn, displaySleepIn;
  Moment lastPoll;  // when the last data notification came

  bool operator==(const Status&) const = default;
};

// The module counts as not running once no data notification came for three of its intervals.
inline constexpr int kNotRunningAfterSeconds =
    hostlink::kSilentIntervalsBeforeNotRunning * hostlink::kPollIntervalSeconds;

// The minutes of a timer text ("20 Min."); nothing for none, or a text of another form.
std::optional<int> minutesOf(const std::optional<std::string>& timer);

// Reads the rows of each poll's archive and keeps the last: an archive the same byte for byte
// as the one before (most polls send the same rows) is not read again. Reading one costs a host
// most of what a poll costs it, some 10 ms for each thousand rows.
class RowsReader {
 public:
  // The rows of `payload`'s archive; nothing, with the reason, when it cannot be read.
  std::optional<std::vector<Row>> rowsOf(const platform::PlistDictionary& payload,
                                         std::string& whyNot);

 private:
  std::optional<platform::PlistData> archive_;  // the last one read
  std::optional<std::vector<Row>> rows_;
  std::string whyNot_;
};

class ShownRowsReader;

// The status after a data notification with `payload` at `now`, its rows read by `reader`:
// every row, or only those the views show (status/shown_rows.h).
Status statusOf(const platform::PlistDictionary& payload, Moment now, RowsReader& reader);
Status statusOf(const platform::PlistDictionary& payload, Moment now, ShownRowsReader& reader);
// The same, reading the rows afresh.
Status statusOf(const platform::PlistDictionary& payload, Moment now);

// Marks the module as not running when no data notification came for three intervals (since
// `started` when none came at all); true when that changed the status.
bool markNotRunningWhenSilent(Status& status, Moment started, Moment now);

// The status of a module that ended after `last`: not running, with nothing of it kept but when
// it last polled.
Status notRunning(const Status& last);

// What every view tells first: whether the module runs and what it keeps awake.
enum class State { Waiting, NotRunning, DisplayAwake, SystemAwake, Idle };
State stateOf(const Status& status);

}  // namespace host
