#include "collector/known_inhibitors.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <cstdlib>

#include "platform/base/unique_fd.h"

namespace collector {
namespace {

// The first line; a file of another layout reads as none.
constexpr std::string_view kFirstLine = "lumox gnome inhibitors 1\n";
// A file past this was not written by us: some 30,000 inhibitors of long texts.
constexpr size_t kLongestFile = 4u << 20;

// Each text as "<bytes>:<text>\n": texts from the bus may hold any byte but NUL.
void appendField(std::string& out, std::string_view text) {
  out += std::to_string(text.size());
  out += ':';
  out += text;
  out += '\n';
}

class FieldReader {
 public:
  explicit FieldReader(std::string_view text) : rest_(text) {}
  bool atEnd() const { return rest_.empty(); }

  std::optional<std::string_view> field() {
    size_t length = 0;
    const auto [end, error] = std::from_chars(rest_.data(), rest_.data() + rest_.size(), length);
    const size_t digits = static_cast<size_t>(end - rest_.data());
    if (error != std::errc() || digits == 0 || digits >= rest_.size() || *end != ':') {
      return std::nullopt;
    }
    rest_.remove_prefix(digits + 1);
    if (length >= rest_.size() || rest_[length] != '\n') return std::nullopt;
    const std::string_view text = rest_.substr(0, length);
    rest_.remove_prefix(length + 1);
    return text;
  }

 private:
  std::string_view rest_;
};

std::optional<uint64_t> decimal(std::string_view text) {
  uint64_t number = 0;
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), number);
  if (text.empty() || error != std::errc() || end != text.data() + text.size()) {
    return std::nullopt;
  }
  return number;
}

// The folder of `file`, made for the user alone where it is missing; false when it is not a
// folder of the user's own.
bool folderReady(const std::string& file) {
  const std::string folder = file.substr(0, file.rfind('/'));
  if (::mkdir(folder.c_str(), 0700) == 0) return true;
  struct stat info = {};
  return errno == EEXIST && ::lstat(folder.c_str(), &info) == 0 && S_ISDIR(info.st_mode) &&
         info.st_uid == ::geteuid();
}

}  // namespace

std::string encodeKnownInhibitors(const KnownInhibitors& known) {
  std::string out(kFirstLine);
  appendField(out, known.busId);
  appendField(out, known.manager);
  for (const auto& [path, inhibitor] : known.byPath) {
    appendField(out, path);
    appendField(out, inhibitor.appId);
    appendField(out, inhibitor.reason);
    appendField(out, std::to_string(inhibitor.flags));
  }
  return out;
}

std::optional<KnownInhibitors> decodeKnownInhibitors(std::string_view text) {
  if (text.substr(0, kFirstLine.size()) != kFirstLine) return std::nullopt;
  FieldReader reader(text.substr(kFirstLine.size()));
  const auto busId = reader.field();
  const auto manager = busId ? reader.field() : std::nullopt;
  if (!manager) return std::nullopt;
  KnownInhibitors known{std::string(*busId), std::string(*manager), {}};
  while (!reader.atEnd()) {
    const auto path = reader.field();
    const auto appId = path ? reader.field() : std::nullopt;
    const auto reason = appId ? reader.field() : std::nullopt;
    const auto flagsText = reason ? reader.field() : std::nullopt;
    const auto flags = flagsText ? decimal(*flagsText) : std::nullopt;
    if (!flags) return std::nullopt;
    known.byPath.insert_or_assign(
        std::string(*path), KnownInhibitor{std::string(*appId), std::string(*reason), *flags});
  }
  return known;
}

std::optional<std::string> knownInhibitorsFile() {
  const char* runtime = std::getenv("XDG_RUNTIME_DIR");
  if (!runtime || runtime[0] != '/') return std::nullopt;
  return std::string(runtime) + "/lumox/gnome-inhibitors";
}

std::optional<KnownInhibitors> readKnownInhibitors(const std::string& file) {
  const platform::UniqueFd fd(::open(file.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK));
  struct stat info = {};
  if (!fd || ::fstat(fd.get(), &info) != 0 || !S_ISREG(info.st_mode) ||
      static_cast<size_t>(info.st_size) > kLongestFile) {
    return std::nullopt;
  }
  std::string text(static_cast<size_t>(info.st_size), '\0');
  size_t got = 0;
  while (got < text.size()) {
    const ssize_t n = ::read(fd.get(), text.data() + got, text.size() - got);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return std::nullopt;  // it shrank as it was read: written anew meanwhile
    got += static_cast<size_t>(n);
  }
  return decodeKnownInhibitors(text);
}

bool writeKnownInhibitors(const std::string& file, const KnownInhibitors& known) {
  if (!folderReady(file)) return false;
  const std::string text = encodeKnownInhibitors(known);
  // A name of this process's own: two collectors at once each rename a whole file.
  const std::string beside = file + "." + std::to_string(::getpid());
  platform::UniqueFd fd(
      ::open(beside.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, 0600));
  if (!fd) return false;
  size_t put = 0;
  while (put < text.size()) {
    const ssize_t n = ::write(fd.get(), text.data() + put, text.size() - put);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    put += static_cast<size_t>(n);
  }
  const bool whole = put == text.size() && ::close(fd.release()) == 0;
  if (!whole || ::rename(beside.c_str(), file.c_str()) != 0) {
    ::unlink(beside.c_str());
    return false;
  }
  return true;
}

}  // namespace collector
