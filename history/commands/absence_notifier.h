// The recorder's word when you come back: after an absence in which something held the machine
// awake long enough, one desktop notification says what, with an action that opens the chart of
// that absence.
#pragma once

#include <gio/gio.h>

#include <cstdint>
#include <map>
#include <string>

#include "history/absence.h"
#include "history/record.h"
#include "platform/desktop/desktop_notification.h"

namespace host {

// The key of the notification's action that opens the chart.
inline constexpr const char* kChartAction = "chart";

// `word` as the recorder's notification says it.
platform::DesktopNotification awayNotification(const history::AwayWord& word);

class AbsenceNotifier {
 public:
  // Tells of holds of `leastSeconds` or longer, on `session` (kept); `hostProgram` draws the
  // charts. Callbacks run on the thread-default main context of the thread that made it.
  AbsenceNotifier(GDBusConnection* session, long long leastSeconds, std::string hostProgram);

  // A poll that the recorder has taken: at the first that finds the user back after an
  // absence, the store is read for what held the machine meanwhile, and the word sent where it
  // is worth one and notifications are not turned off. Nothing waits for a server's answer.
  void polled(const history::Poll& poll);

  // The notifications that the server shows now, as far as it has told.
  size_t shown() const { return shown_.size(); }

 private:
  void cameBack(const history::Absence& absence);

  history::AbsenceWatch watch_;
  long long least_;
  std::string hostProgram_;
  platform::DesktopNotifier notifier_;
  std::map<std::uint32_t, history::Absence> shown_;  // by the server's id
};

}  // namespace host
