// A host's Keep awake: `lumox-host --keep-awake` as its child, which holds while the child
// runs. The child reads nothing on its standard input and ends when that closes, so the hold
// never outlives the host, however the host ends; the child's lines tell whether it holds.
#pragma once

#include <gio/gio.h>

#include <functional>
#include <optional>
#include <string>

#include "platform/glib/child_watch.h"
#include "platform/glib/handles.h"

namespace host {

class KeepAwakeChild {
 public:
  // `hostProgram`: the lumox-host to run; `changed`: called when the hold starts or ends.
  KeepAwakeChild(std::string hostProgram, std::function<void()> changed);
  ~KeepAwakeChild();
  KeepAwakeChild(const KeepAwakeChild&) = delete;
  KeepAwakeChild& operator=(const KeepAwakeChild&) = delete;

  // Ends any hold it runs, then starts one for `seconds` (none: until it is ended). It holds
  // once the child says so; when the time is up, the child offers to hold as long again.
  bool start(std::optional<int> seconds, bool display, std::string& whyNot);
  void stop();

  bool holding() const { return holding_; }
  bool display() const { return display_; }
  // The seconds left of a hold with a time limit; none without one or when not holding.
  std::optional<int> secondsLeft() const;

 private:
  static gboolean onOutput(gint fd, GIOCondition condition, gpointer self);
  void heard(const std::string& line);
  void leave(bool signal);

  std::string hostProgram_;
  std::function<void()> changed_;
  platform::GObjectPtr<GSubprocess> process_;  // the child started last, until it is let go
  platform::ChildWatch end_;
  guint outputWatch_ = 0;
  std::string partial_;
  bool holding_ = false, display_ = false;
  gint64 endsAt_ = 0;  // CLOCK_BOOTTIME microseconds, as the child's limit counts; 0: no limit
};

}  // namespace host
