/*
 * Resolves the /proc/self/exe link through the error_code overload, so a failed read gives nothing
 * rather than throwing.
 */
#include "platform/base/executable.h"

#include <filesystem>
#include <system_error>

namespace platform {

std::optional<std::string> ownExecutable() {
  std::error_code error;
  const std::filesystem::path path = std::filesystem::read_symlink("/proc/self/exe", error);
  if (error || path.empty()) return std::nullopt;
  return path.string();
}

}  // namespace platform
