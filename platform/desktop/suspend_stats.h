// The kernel's count of suspends and what failed last (/sys/power/suspend_stats). Plain sysfs
// reads; the texts are the kernel's, kept as read.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

namespace platform {

struct SuspendStats {
  std::optional<uint64_t> success, fail;  // suspends that went through, and that failed
  std::string lastFailedDev;              // the device that failed last, empty when none
  std::string lastFailedStep;             // "suspend", "suspend_noirq", ...; empty when none
  std::optional<int> lastFailedErrno;     // -16 for EBUSY; 0 when no suspend failed
};

// Nothing when /sys/power/suspend_stats is absent (a kernel without it); within it, nothing or
// empty for each file that cannot be read.
std::optional<SuspendStats> readSuspendStats();

}  // namespace platform
