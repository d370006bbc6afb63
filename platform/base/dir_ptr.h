// An owning handle for an open directory, closed on every way out.
#pragma once

#include <dirent.h>

#include <memory>

namespace platform {

struct DirClose {
  void operator()(DIR* dir) const { ::closedir(dir); }
};
using DirPtr = std::unique_ptr<DIR, DirClose>;

}  // namespace platform
