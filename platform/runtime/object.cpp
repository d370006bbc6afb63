#include "platform/runtime/object.h"

#include <map>
#include <mutex>

namespace platform {
namespace {

struct Registry {
  std::mutex mutex;
  std::map<std::string, ClassRegistry::Factory> factories;
};

Registry& registry() {
  static Registry instance;
  return instance;
}

}  // namespace

bool Object::setOutlet(const std::string&, const std::shared_ptr<Object>&) {
  return false;
}

void ClassRegistry::registerClass(const std::string& name, Factory factory) {
  Registry& r = registry();
  std::lock_guard lock(r.mutex);
  r.factories[name] = std::move(factory);
}

std::shared_ptr<Object> ClassRegistry::create(const std::string& name) {
  Registry& r = registry();
  Factory factory;
  {
    std::lock_guard lock(r.mutex);
    const auto it = r.factories.find(name);
    if (it == r.factories.end()) return nullptr;
    factory = it->second;
  }
  return factory();
}

}  // namespace platform
