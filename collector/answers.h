// What the inhibitor sources answered, as plain data: what the report is made of. A source
// that did not answer (missing, failed or late) is nothing.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace collector {

// One of logind's inhibitor locks, as ListInhibitors gives it.
struct LogindLock {
  std::string what, who, why, mode;
  uint64_t uid = 0, pid = 0;
};

// One of the GNOME session manager's inhibitors; a part that was not answered is nothing.
struct GnomeInhibitor {
  std::optional<std::string> appId, reason;
  std::optional<uint64_t> flags;
};

// One of PowerDevil's inhibitions; `what` is empty where Plasma does not say (ListInhibitions).
struct KdeInhibition {
  std::string what, who, why, mode;
};

struct Answers {
  // The login name of the user the collector runs as, where a lock of the session manager's
  // process needs it (else empty).
  std::string user;
  std::optional<std::vector<LogindLock>> logind;
  std::optional<std::vector<GnomeInhibitor>> gnome;  // in the order GetInhibitors gave
  std::optional<uint64_t> gnomeManagerPid;           // owner of org.gnome.SessionManager
  std::optional<std::vector<KdeInhibition>> kde;
};

}  // namespace collector
