// mutter's idle monitor followed through its watches, so that a poll reads the idle time
// without a call over the bus: an idle watch of a few seconds (the user stopped: idle since
// then at the latest) and a user-active watch (the user is back: idle time about 0) keep it up
// to date. The idle time is asked when it is first read, after mutter restarts, and once each
// time the user stops, with the user-active watch that will tell the return. A call costs GDBus
// some thirty system calls; a poll that only reads what the watches told costs none.
#pragma once

#include <chrono>
#include <optional>

namespace platform {

// The idle time as mutter counts it, within the idle watch's few seconds while the user is at
// work; nothing when mutter's idle monitor does not answer (asked again after a while, not at
// every read). Safe from any thread; the watches' signals are taken in by the next read, on its
// own thread, and only from the monitor that owns its name.
std::optional<std::chrono::milliseconds> mutterIdleTime();

// How long the user may be away before the watch says so: while the user works, the idle time
// reads 0, never more than this behind.
inline constexpr std::chrono::milliseconds kMutterSettleTime{5000};

}  // namespace platform
