// Starts a program as a child whose standard output and standard error are two given
// descriptors, without posix_spawn: glibc maps a fresh stack for each child and unmaps it after,
// and in a process with several threads unmapping it waits for every CPU that ran one of them
// to flush its TLB, which costs a poll more than the rest of starting the child.
#pragma once

#include <sys/types.h>

namespace platform {

// The child runs `path` with `argv` (ending in nullptr) and this process's environment, working
// directory and standard input, nothing blocked, default handling for every signal that this
// process does not ignore and for SIGPIPE, SIGTERM and SIGINT, and no descriptor but 0, 1
// (`out`) and 2 (`err`). Its pid, or -1 with `error` set (an errno: the
// child could not be made, or could not run the program; then it is reaped).
pid_t spawnChild(const char* path, char* const argv[], int out, int err, int& error);

}  // namespace platform
