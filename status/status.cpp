/*
 * Turns a data notification's payload into a Status and tells when that Status has gone stale. The
 * flags, timer texts and seconds are read first, a missing or differently typed value counting as
 * off or as nothing; then the reader the caller passes adds the rows, keeping its last archive
 * from call to call. Staleness is judged on the monotonic clock alone, and the state that views
 * show first follows from the phase and the two flags.
 */
#include "status/status.h"

#include <chrono>
#include <climits>
#include <cstdlib>

#include "hostlink/protocol.h"
#include "status/shown_rows.h"

namespace host {
namespace {

bool flag(const platform::PlistDictionary& payload, const char* key) {
  const platform::PlistValue* value = payload.find(key);
  const bool* on = value ? value->as<bool>() : nullptr;
  return on && *on;
}

std::optional<std::string> text(const platform::PlistDictionary& payload, const char* key) {
  const platform::PlistValue* value = payload.find(key);
  const std::string* s = value ? value->as<std::string>() : nullptr;
  if (!s) return std::nullopt;
  return *s;
}

// A negative number reads as nothing, the same as a missing key, so callers only meet zero or
// more.
std::optional<int> seconds(const platform::PlistDictionary& payload, const char* key) {
  const platform::PlistValue* value = payload.find(key);
  const int32_t* number = value ? value->as<int32_t>() : nullptr;
  if (!number || *number < 0) return std::nullopt;
  return *number;
}

}  // namespace

Moment momentNow() {
  const auto steady = std::chrono::steady_clock::now().time_since_epoch();
  return {std::time(nullptr), std::chrono::duration_cast<std::chrono::seconds>(steady).count()};
}

std::optional<int> minutesOf(const std::optional<std::string>& timer) {
  if (!timer) return std::nullopt;
  char* end = nullptr;
  const long minutes = std::strtol(timer->c_str(), &end, 10);
  // strtol leaves `end` at the start when it finds no digits, so "Min." gives nothing while "20
  // Min." gives 20. The upper bound lets a caller multiply by 60 within an int.
  if (end == timer->c_str() || minutes < 0 || minutes > INT_MAX / 60) return std::nullopt;
  return static_cast<int>(minutes);
}

std::optional<std::vector<Row>> RowsReader::rowsOf(const platform::PlistDictionary& payload,
                                                   std::string& whyNot) {
  const platform::PlistValue* data = payload.find(hostlink::kDataKey);
  const auto* bytes = data ? data->as<platform::PlistData>() : nullptr;
  // A failed read is kept as well: the same damaged archive gives nothing and the same reason
  // again without being decoded.
  if (!bytes || !archive_ || *bytes != *archive_) {
    rows_ = decodeRows(payload, whyNot_);
    if (bytes) {
      archive_ = *bytes;
    } else {
      // Without this, archive A, then a payload with none, then A again would match the kept bytes
      // and return what the payload without an archive gave.
      archive_.reset();
    }
  }
  if (!rows_) whyNot = whyNot_;
  return rows_;
}

Status statusOf(const platform::PlistDictionary& payload, Moment now) {
  RowsReader reader;
  return statusOf(payload, now, reader);
}

namespace {

// All but the rows.
Status statusWithoutRows(const platform::PlistDictionary& payload, Moment now) {
  Status status;
  status.phase = Status::Phase::Running;
  status.lastPoll = now;
  status.systemSleepPrevented = flag(payload, hostlink::kSystemSleepFlagKey);
  status.displaySleepPrevented = flag(payload, hostlink::kDisplaySleepFlagKey);
  status.systemSleep = text(payload, hostlink::kSystemSleepKey);
  status.displaySleep = text(payload, hostlink::kDisplaySleepKey);
  status.systemSleepIn = seconds(payload, hostlink::kSystemSleepInKey);
  status.displaySleepIn = seconds(payload, hostlink::kDisplaySleepInKey);
  status.rowsLeftOut = flag(payload, hostlink::kRowsLeftOutKey);
  return status;
}

}  // namespace

Status statusOf(const platform::PlistDictionary& payload, Moment now, ShownRowsReader& reader) {
  Status status = statusWithoutRows(payload, now);
  // A payload without the data key leaves the rows empty with no error, so it reads as no rows
  // rather than as unreadable ones.
  if (payload.find(hostlink::kDataKey)) reader.read(payload, status);
  return status;
}

Status statusOf(const platform::PlistDictionary& payload, Moment now, RowsReader& reader) {
  Status status = statusWithoutRows(payload, now);
  if (payload.find(hostlink::kDataKey)) {
    std::string whyNot;
    if (auto rows = reader.rowsOf(payload, whyNot)) {
      status.rows = std::move(*rows);
    } else {
      status.rowsError = whyNot;
    }
  }
  return status;
}

bool markNotRunningWhenSilent(Status& status, Moment started, Moment now) {
  // Before the first poll `lastPoll` is still zero, so the wait is measured from `started`
  // instead.
  const std::int64_t since =
      status.phase == Status::Phase::Running ? status.lastPoll.steady : started.steady;
  if (status.phase == Status::Phase::NotRunning || now.steady - since < kNotRunningAfterSeconds) {
    return false;
  }
  status = notRunning(status);
  return true;
}

Status notRunning(const Status& last) {
  Status stopped;
  stopped.phase = Status::Phase::NotRunning;
  stopped.lastPoll = last.lastPoll;
  return stopped;
}

State stateOf(const Status& status) {
  switch (status.phase) {
    case Status::Phase::Waiting:
      return State::Waiting;
    case Status::Phase::NotRunning:
      return State::NotRunning;
    case Status::Phase::Running:
      break;
  }
  // The display is asked first: with both flags set the state is DisplayAwake, and SystemAwake
  // means the system flag alone.
  if (status.displaySleepPrevented) return State::DisplayAwake;
  return status.systemSleepPrevented ? State::SystemAwake : State::Idle;
}

}  // namespace host
