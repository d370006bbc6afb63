// One copy of the application at a time.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace shell {

// Of the running applications (in the workspace's order, each with its bundle identifier or
// nothing) those whose identifier equals `ownIdentifier` exactly are instances; every instance
// but the first-listed is asked to quit through `quit(index into runningIdentifiers)`, the
// last-listed first, one request each. This process is treated like any other entry.
void controlInstances(const std::vector<std::optional<std::string>>& runningIdentifiers,
                      const std::optional<std::string>& ownIdentifier,
                      const std::function<void(size_t)>& quit);

}  // namespace shell
