#include "shell/instance_control.h"

namespace shell {

void controlInstances(const std::vector<std::optional<std::string>>& runningIdentifiers,
                      const std::optional<std::string>& ownIdentifier,
                      const std::function<void(size_t)>& quit) {
  if (!ownIdentifier) return;
  std::vector<size_t> instances;
  for (size_t i = 0; i < runningIdentifiers.size(); ++i) {
    if (runningIdentifiers[i] == ownIdentifier) instances.push_back(i);
  }
  if (instances.size() < 2) return;
  // Walking backwards and removing each entry after its request leaves the first-listed one.
  for (size_t k = instances.size(); k-- > 0;) {
    if (instances.size() < 2) continue;
    quit(instances[k]);
    instances.erase(instances.begin() + static_cast<std::ptrdiff_t>(k));
  }
}

}  // namespace shell
