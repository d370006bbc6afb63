#include "platform/runtime/interface_file.h"

#include <utility>
#include <vector>

#include "platform/archive_reader/plist_io.h"

namespace platform {

bool loadInterfaceFile(const Bundle& bundle, const std::string& name, Object& owner) {
  const auto path = bundle.pathForResource(name, kInterfaceFileType);
  if (!path) return false;
  const auto file = readPropertyListFile(*path);
  const PlistDictionary* root = file ? file->as<PlistDictionary>() : nullptr;
  const PlistValue* objects = root ? root->find("objects") : nullptr;
  if (!objects || !objects->as<PlistArray>()) return false;

  // Create everything first, so that a bad entry leaves the owner untouched.
  std::vector<std::pair<std::string, std::shared_ptr<Object>>> connections;
  for (const PlistValue& entry : *objects->as<PlistArray>()) {
    const PlistDictionary* description = entry.as<PlistDictionary>();
    const PlistValue* className = description ? description->find("class") : nullptr;
    if (!className || !className->as<std::string>()) return false;
    auto object = ClassRegistry::create(*className->as<std::string>());
    if (!object) return false;
    const PlistValue* outlet = description->find("ownerOutlet");
    if (outlet && !outlet->as<std::string>()) return false;
    connections.emplace_back(outlet ? *outlet->as<std::string>() : std::string(),
                             std::move(object));
  }
  for (auto& [outlet, object] : connections) {
    if (!outlet.empty() && !owner.setOutlet(outlet, object)) return false;
  }
  owner.awakeFromNib();
  return true;
}

}  // namespace platform
