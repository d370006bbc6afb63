#include "platform/desktop/sysfs_attribute.h"

#include <fcntl.h>
#include <limits.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>

namespace platform {
namespace {

// An attribute is at most a page; anything longer is not one.
constexpr size_t kMaxAttribute = 64 * 1024;

template <typename Number>
std::optional<Number> readNumber(const std::string& path) {
  const auto text = readAttribute(path);
  if (!text || text->empty()) return std::nullopt;
  Number value{};
  const char* end = text->data() + text->size();
  const auto [at, error] = std::from_chars(text->data(), end, value);
  if (error != std::errc() || at != end) return std::nullopt;
  return value;
}

}  // namespace

std::optional<std::string> readAttribute(const std::string& path) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK);
  if (fd < 0) return std::nullopt;
  std::string text;
  char chunk[4096];
  for (;;) {
    const ssize_t n = ::read(fd, chunk, sizeof chunk);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0 || text.size() + static_cast<size_t>(n) > kMaxAttribute) {
      ::close(fd);
      return std::nullopt;
    }
    if (n == 0) break;
    text.append(chunk, static_cast<size_t>(n));
  }
  ::close(fd);
  if (!text.empty() && text.back() == '\n') text.pop_back();
  return text;
}

std::optional<uint64_t> readUnsignedAttribute(const std::string& path) {
  return readNumber<uint64_t>(path);
}

std::optional<int> readIntAttribute(const std::string& path) {
  return readNumber<int>(path);
}

std::string linkTargetName(const std::string& path) {
  // readlinkat rather than readlink: under _FORTIFY_SOURCE either may become its checked form,
  // and umockdev's preload, which redirects /sys for tests, wraps only readlinkat's.
  std::string target(PATH_MAX, '\0');
  const ssize_t n = ::readlinkat(AT_FDCWD, path.c_str(), target.data(), target.size());
  if (n <= 0 || static_cast<size_t>(n) >= target.size()) return {};
  target.resize(static_cast<size_t>(n));
  while (!target.empty() && target.back() == '/') target.pop_back();
  const size_t slash = target.rfind('/');
  return slash == std::string::npos ? target : target.substr(slash + 1);
}

bool isFolder(const std::string& path) {
  struct stat status = {};
  return ::stat(path.c_str(), &status) == 0 && S_ISDIR(status.st_mode);
}

}  // namespace platform
