// The recorder as a host's child.
#pragma once

#include <gio/gio.h>

#include <string>

#include "platform/glib/handles.h"

namespace host {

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
