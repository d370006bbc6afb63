// Application bundles: Name.app/Contents/{Info.plist, MacOS/<executable>, Resources/}.
#pragma once

#include <memory>
#include <optional>
#include <string>

#include "platform/values/plist_value.h"

namespace platform {

class Bundle {
 public:
  // The bundle at `bundlePath` (the .app directory); nothing when it has no readable
  // Contents/Info.plist holding a dictionary.
  static std::shared_ptr<const Bundle> atPath(const std::string& bundlePath);

  // The bundle whose Contents/MacOS/ holds `executablePath`; nothing for a plain executable.
  static std::shared_ptr<const Bundle> containingExecutable(const std::string& executablePath);

  // The bundle of the running executable (/proc/self/exe), so a copied bundle works where it
  // is. Nothing when the process does not run from a bundle.
  static std::shared_ptr<const Bundle> mainBundle();
  // Points `mainBundle` at another bundle (tests); nullptr goes back to the executable's.
  static void overrideMainBundle(std::shared_ptr<const Bundle> bundle);

  const std::string& bundlePath() const { return path_; }
  const PlistDictionary& infoDictionary() const { return info_; }
  // A string entry of Info.plist.
  std::optional<std::string> infoString(const std::string& key) const;
  std::optional<std::string> bundleIdentifier() const { return infoString("CFBundleIdentifier"); }

  // The full path of Contents/Resources/<name>.<type> when that file exists. Names that would
  // leave the resources directory find nothing.
  std::optional<std::string> pathForResource(const std::string& name,
                                             const std::string& type) const;

 private:
  Bundle(std::string path, PlistDictionary info) : path_(std::move(path)), info_(std::move(info)) {}

  std::string path_;
  PlistDictionary info_;
};

}  // namespace platform
