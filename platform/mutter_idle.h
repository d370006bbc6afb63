// mutter's idle monitor followed through its watches, so that a poll reads the idle time
// without a call over the bus: one GetIdletime when it is first asked (and after mutter
// restarts), then a user-active watch (the user is back: idle time about 0) and an idle watch of
// a few seconds (the user stopped: idle since then) keep it up to date. A call costs GDBus some
// thirty system calls; a poll that only reads what the watches told costs none.
#pragma once

#include <chrono>
#include <optional>

namespace platform {

// The idle time as mutter counts it, within the idle watch's few seconds while the user is at
// work; nothing when mutter's idle monitor does not answer. Safe from any thread; the watches'
// signals are taken on the main loop.
std::optional<std::chrono::milliseconds> mutterIdleTime();

// How long the user may be away before the watch says so: while the user works, the idle time
// reads 0, never more than this behind.
inline constexpr std::chrono::milliseconds kMutterSettleTime{5000};

}  // namespace platform
