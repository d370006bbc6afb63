// lumox-host --keep-awake: keeps the system (and with --display the display) awake on purpose,
// for a time, while a command runs, or until it is ended, through the desktop's own
// inhibitor; --toggle ends the session's hold or starts one that outlives it.
#pragma once

#include "keepawake/options.h"

namespace host {

// Runs it: 0 when it let go as asked (the time is up, SIGINT, SIGTERM, ended), the command's
// status with one, 1 when the desktop refused or a service is missing.
int keepAwakeMain(const keepawake::Options& options);

}  // namespace host
