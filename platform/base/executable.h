// The running program's own executable, for the programs it starts of itself and the files it
// finds beside itself.
#pragma once

#include <optional>
#include <string>

namespace platform {

// Its absolute path, as the kernel knows it (/proc/self/exe); nothing when that cannot be read.
std::optional<std::string> ownExecutable();

}  // namespace platform
