#include "platform/desktop/suspend_stats.h"

#include "platform/desktop/sysfs_attribute.h"

namespace platform {

std::optional<SuspendStats> readSuspendStats() {
  const std::string folder = "/sys/power/suspend_stats";
  if (!isFolder(folder)) return std::nullopt;
  SuspendStats stats;
  stats.success = readUnsignedAttribute(folder + "/success");
  stats.fail = readUnsignedAttribute(folder + "/fail");
  stats.lastFailedDev = readAttribute(folder + "/last_failed_dev").value_or("");
  stats.lastFailedStep = readAttribute(folder + "/last_failed_step").value_or("");
  stats.lastFailedErrno = readIntAttribute(folder + "/last_failed_errno");
  return stats;
}

}  // namespace platform
