#include "host/status.h"

#include "hostlink/protocol.h"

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

}  // namespace

Status statusOf(const platform::PlistDictionary& payload, std::time_t now) {
  Status status;
  status.phase = Status::Phase::Running;
  status.lastPoll = now;
  status.systemSleepPrevented = flag(payload, hostlink::kSystemSleepFlagKey);
  status.displaySleepPrevented = flag(payload, hostlink::kDisplaySleepFlagKey);
  status.systemSleep = text(payload, hostlink::kSystemSleepKey);
  status.displaySleep = text(payload, hostlink::kDisplaySleepKey);
  if (payload.find(hostlink::kDataKey)) {
    std::string whyNot;
    if (auto rows = decodeRows(payload, whyNot)) {
      status.rows = std::move(*rows);
    } else {
      status.rowsError = whyNot;
    }
  }
  return status;
}

bool markNotRunningWhenSilent(Status& status, std::time_t started, std::time_t now) {
  const std::time_t since = status.phase == Status::Phase::Running ? status.lastPoll : started;
  if (status.phase == Status::Phase::NotRunning || now - since < kNotRunningAfterSeconds) {
    return false;
  }
  Status stopped;
  stopped.phase = Status::Phase::NotRunning;
  stopped.lastPoll = status.lastPoll;
  status = stopped;
  return true;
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
  if (status.displaySleepPrevented) return State::DisplayAwake;
  return status.systemSleepPrevented ? State::SystemAwake : State::Idle;
}

std::string stateName(const Status& status) {
  switch (stateOf(status)) {
    case State::Waiting:
      return "waiting";
    case State::NotRunning:
      return "stopped";
    case State::DisplayAwake:
      return "display";
    case State::SystemAwake:
      return "sleep";
    case State::Idle:
      break;
  }
  return "idle";
}

std::string summary(const Status& status) {
  const std::string count = " (" + std::to_string(status.rows.size()) + ")";
  switch (stateOf(status)) {
    case State::Waiting:
      return "Waiting for Lumox";
    case State::NotRunning:
      return "Lumox is not running";
    case State::DisplayAwake:
      return "Display kept awake" + count;
    case State::SystemAwake:
      return "Sleep prevented" + count;
    case State::Idle:
      break;
  }
  return "Can sleep";
}

std::vector<std::string> detailLines(const Status& status) {
  std::vector<std::string> lines;
  if (status.phase != Status::Phase::Running) {
    lines.push_back(summary(status));
    return lines;
  }
  for (const Row& row : status.rows) lines.push_back(row.text);
  if (status.rowsError) lines.push_back("(rows not readable: " + *status.rowsError + ")");
  if (status.rows.empty() && !status.rowsError) lines.push_back("Nothing keeps the machine awake");
  lines.push_back("System sleep: " + status.systemSleep.value_or("not known"));
  lines.push_back("Display sleep: " + status.displaySleep.value_or("not known"));
  return lines;
}

}  // namespace host
