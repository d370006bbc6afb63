#include "platform/runtime/bundle.h"

#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <mutex>

#include "platform/archive_reader/plist_io.h"
#include "platform/base/executable.h"

namespace platform {
namespace fs = std::filesystem;

namespace {

std::mutex overrideMutex;
std::shared_ptr<const Bundle> overridden;

bool isPlainName(const std::string& part) {
  return !part.empty() && part != "." && part != ".." && part.find('/') == std::string::npos;
}

}  // namespace

std::shared_ptr<const Bundle> Bundle::atPath(const std::string& bundlePath) {
  auto info = readPropertyListFile(bundlePath + "/Contents/Info.plist");
  if (!info || !info->as<PlistDictionary>()) return nullptr;
  return std::shared_ptr<const Bundle>(new Bundle(bundlePath, *info->as<PlistDictionary>()));
}

std::shared_ptr<const Bundle> Bundle::containingExecutable(const std::string& executablePath) {
  const fs::path macos = fs::path(executablePath).parent_path();
  const fs::path contents = macos.parent_path();
  if (macos.filename() != "MacOS" || contents.filename() != "Contents") return nullptr;
  const fs::path bundle = contents.parent_path();
  if (bundle.extension() != ".app") return nullptr;
  return atPath(bundle.string());
}

std::shared_ptr<const Bundle> Bundle::mainBundle() {
  {
    std::lock_guard lock(overrideMutex);
    if (overridden) return overridden;
  }
  static const std::shared_ptr<const Bundle> own = [] {
    const auto exe = ownExecutable();
    return exe ? containingExecutable(*exe) : nullptr;
  }();
  return own;
}

void Bundle::overrideMainBundle(std::shared_ptr<const Bundle> bundle) {
  std::lock_guard lock(overrideMutex);
  overridden = std::move(bundle);
}

std::optional<std::string> Bundle::infoString(const std::string& key) const {
  const PlistValue* value = info_.find(key);
  if (!value || !value->as<std::string>()) return std::nullopt;
  return *value->as<std::string>();
}

std::optional<std::string> Bundle::pathForResource(const std::string& name,
                                                   const std::string& type) const {
  const std::string file = type.empty() ? name : name + "." + type;
  if (!isPlainName(file)) return std::nullopt;
  const std::string path = path_ + "/Contents/Resources/" + file;
  struct stat st = {};
  // Whatever exists under the name counts, as on the platform; what it is, is the reader's
  // business (a directory in the place of a script gets the interpreter's own error).
  if (::stat(path.c_str(), &st) != 0) return std::nullopt;
  return path;
}

}  // namespace platform
