// What the hosts show of the history: the "Last 24 hours" section with the top three, and the
// chart of those hours, opened in the user's viewer of SVG; and the recorder each host makes
// sure of.
#pragma once

#include <gio/gio.h>
#include <sys/types.h>

#include <cstdint>
#include <string>
#include <vector>

#include "platform/glib/handles.h"

namespace host {

inline constexpr const char* kLastDayTitle = "Last 24 hours";
inline constexpr const char* kOpenChartLabel = "Open the chart";
// The section is worked out again this often.
inline constexpr int kLastDayRefreshSeconds = 60;

// The top three of the last 24 hours before `now`, "Steam kept it awake 6 h 10 min"; none
// without a record. Fit for a main loop: a store that is locked is hardly waited for, and
// gives the lines it gave last.
std::vector<std::string> lastDayLines(std::int64_t now);

// `--model`'s member for them: "history":{"title":…,"lines":[…],"chart":…}.
std::string lastDayJsonMember(const std::vector<std::string>& lines);

// Draws the chart of the last 24 hours into the user's runtime folder and opens it with the
// desktop's default application for SVG, both in the background of the default main context:
// false, with why, when the drawing cannot start; what fails later is said on standard error.
bool openLastDayChart(const std::string& hostProgram, std::string& whyNot);

// Whether the user turned the history off: $XDG_CONFIG_HOME/lumox/no-history exists.
bool historyTurnedOff();

// A recorder (`lumox-host --record`) as a host's child: started unless the history is turned
// off, ended with the host, which waits for it. A recorder that another host runs already
// keeps the session's history; this one then ends at once, with status 0.
class RecorderChild {
 public:
  explicit RecorderChild(const std::string& hostProgram);
  ~RecorderChild();
  RecorderChild(const RecorderChild&) = delete;
  RecorderChild& operator=(const RecorderChild&) = delete;

 private:
  platform::GObjectPtr<GSubprocess> process_;
};

}  // namespace host
