// Objects that interface files create by class name, and their outlets.
#pragma once

#include <functional>
#include <memory>
#include <string>

namespace platform {

class Object : public std::enable_shared_from_this<Object> {
 public:
  virtual ~Object() = default;

  // Sent to the owner of an interface file once the file has loaded.
  virtual void awakeFromNib() {}

  // Connects the outlet `name` to `value`; false when the object has no such outlet.
  virtual bool setOutlet(const std::string& name, const std::shared_ptr<Object>& value);
};

// Class names to factories; interface files name the classes they create.
class ClassRegistry {
 public:
  using Factory = std::function<std::shared_ptr<Object>()>;

  static void registerClass(const std::string& name, Factory factory);
  // A new object of the named class; nullptr for a class nobody registered.
  static std::shared_ptr<Object> create(const std::string& name);
};

// Registers a class from a static initializer: `static ClassRegistration r("Name", factory);`.
struct ClassRegistration {
  ClassRegistration(const std::string& name, ClassRegistry::Factory factory) {
    ClassRegistry::registerClass(name, std::move(factory));
  }
};

}  // namespace platform
