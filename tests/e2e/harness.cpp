#include "tests/e2e/harness.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <regex>
#include <sstream>
#include <stdexcept>
#include <thread>

#include "platform/bus/variant_mapping.h"

extern char** environ;

namespace e2e {
namespace fs = std::filesystem;

std::string builtBundle() {
  return LUMOX_BUILT_BUNDLE;
}
std::string hostBinary() {
  return LUMOX_HOST_BINARY;
}

std::string readText(const std::string& path) {
  // read() rather than a stream: a /proc file of a process that has just ended fails with
  // ESRCH, which a stream buffer throws as an exception.
  std::string text;
  const platform::UniqueFd fd(open(path.c_str(), O_RDONLY | O_CLOEXEC));
  if (!fd) return text;
  char buffer[65536];
  for (;;) {
    const ssize_t got = read(fd.get(), buffer, sizeof buffer);
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) return text;
    text.append(buffer, static_cast<size_t>(got));
  }
}

std::vector<std::string> logMessages(const std::string& path) {
  static const std::regex prefix(R"(^\d{4}-\d\d-\d\d \d\d:\d\d:\d\d\.\d{3} [^\[]+\[\d+:\d+\] )");
  std::vector<std::string> messages;
  std::istringstream lines(readText(path));
  std::string line;
  while (std::getline(lines, line)) {
    std::smatch m;
    if (std::regex_search(line, m, prefix)) messages.push_back(m.suffix());
  }
  return messages;
}

PrivateBus::PrivateBus(std::optional<size_t> maxMessageSize) {
  std::string configOption = "--session";
  if (maxMessageSize) {
    std::string path = (std::getenv("TMPDIR") ? std::getenv("TMPDIR") : "/tmp");
    path += "/lumox-bus-XXXXXX.conf";
    const platform::UniqueFd file(mkstemps(path.data(), 5));
    if (!file) throw std::runtime_error("cannot write a bus configuration");
    configFile_ = path;
    const std::string config =
        "<busconfig><include>/usr/share/dbus-1/session.conf</include>"
        "<limit name=\"max_message_size\">" +
        std::to_string(*maxMessageSize) + "</limit></busconfig>\n";
    if (write(file.get(), config.data(), config.size()) != static_cast<ssize_t>(config.size())) {
      throw std::runtime_error("cannot write a bus configuration");
    }
    configOption = "--config-file=" + configFile_;
  }
  int ends[2];
  if (pipe2(ends, O_CLOEXEC) != 0) throw std::runtime_error("pipe");
  platform::UniqueFd readEnd(ends[0]), writeEnd(ends[1]);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, writeEnd.get(), 3);
  // Nothing of the test runner's: a daemon left behind by a crashed test must not hold
  // ctest's output open.
  posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
  const char* argv[] = {"dbus-daemon", configOption.c_str(), "--nofork",
                        "--nopidfile", "--print-address=3",  nullptr};
  const int rc =
      posix_spawnp(&pid_, "dbus-daemon", &actions, nullptr, const_cast<char**>(argv), environ);
  posix_spawn_file_actions_destroy(&actions);
  writeEnd.reset();
  if (rc != 0) throw std::runtime_error("cannot start dbus-daemon");
  char c;
  while (read(readEnd.get(), &c, 1) == 1 && c != '\n') address_ += c;
  if (address_.empty()) throw std::runtime_error("dbus-daemon gave no address");
}

PrivateBus::~PrivateBus() {
  stop();
}

void PrivateBus::stop() {
  if (pid_ < 0) return;
  kill(pid_, SIGTERM);
  waitpid(pid_, nullptr, 0);
  pid_ = -1;
  if (!configFile_.empty()) ::unlink(configFile_.c_str());
}

TempDir::TempDir() {
  std::string pattern = (fs::temp_directory_path() / "lumox-test-XXXXXX").string();
  if (!mkdtemp(pattern.data())) throw std::runtime_error("mkdtemp");
  path_ = pattern;
}

TempDir::~TempDir() {
  std::error_code ignored;
  fs::remove_all(path_, ignored);
}

BundleCopy::BundleCopy() : path_(dir_.path() + "/Lumox.app") {
  fs::copy(builtBundle(), path_, fs::copy_options::recursive);
  setIdentifier("qelo.Lumox.test." + fs::path(dir_.path()).filename().string());
}

std::unique_ptr<BundleCopy> BundleCopy::sameIdentifierAs(const BundleCopy& sibling) {
  auto copy = std::make_unique<BundleCopy>();
  copy->setIdentifier(sibling.identifier());
  return copy;
}

void BundleCopy::removeResource(const std::string& file) const {
  fs::remove(resource(file));
}

void BundleCopy::writeResource(const std::string& file, const std::string& contents) const {
  std::ofstream(resource(file), std::ios::binary | std::ios::trunc) << contents;
}

void BundleCopy::setIdentifier(const std::string& identifier) {
  identifier_ = identifier;
  const std::string plist = path_ + "/Contents/Info.plist";
  std::string text = readText(plist);
  const std::string key = "<key>CFBundleIdentifier</key>";
  const size_t open = text.find("<string>", text.find(key));
  const size_t close = text.find("</string>", open);
  text.replace(open + 8, close - open - 8, identifier);
  std::ofstream(plist, std::ios::trunc) << text;
}

void BundleCopy::replaceExecutable(const std::string& program) const {
  fs::copy_file(program, executable(), fs::copy_options::overwrite_existing);
}

Process::Process(const std::vector<std::string>& argv, const std::string& busAddress,
                 const std::string& stderrPath) {
  std::vector<std::string> env;
  for (char** e = environ; *e; ++e) {
    if (std::string(*e).rfind("DBUS_SESSION_BUS_ADDRESS=", 0) != 0) env.emplace_back(*e);
  }
  if (!busAddress.empty()) env.push_back("DBUS_SESSION_BUS_ADDRESS=" + busAddress);
  std::vector<char*> envp, args;
  for (auto& e : env) envp.push_back(e.data());
  envp.push_back(nullptr);
  std::vector<std::string> argvCopy = argv;
  for (auto& a : argvCopy) args.push_back(a.data());
  args.push_back(nullptr);

  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 2, stderrPath.c_str(), O_WRONLY | O_CREAT | O_APPEND,
                                   0644);
  const int rc = posix_spawnp(&pid_, args[0], &actions, nullptr, args.data(), envp.data());
  posix_spawn_file_actions_destroy(&actions);
  if (rc != 0) throw std::runtime_error("cannot start " + argv[0]);
}

Process::~Process() {
  if (running()) {
    kill(pid_, SIGKILL);
    waitExit(5s);
  }
}

bool Process::running() {
  return !waitExit(0ms);
}

std::optional<int> Process::waitExit(std::chrono::milliseconds timeout) {
  if (status_) return status_;
  const auto deadline = Clock::now() + timeout;
  for (;;) {
    int raw = 0;
    const pid_t r = waitpid(pid_, &raw, WNOHANG);
    if (r == pid_) {
      status_ = WIFEXITED(raw) ? WEXITSTATUS(raw) : 128 + WTERMSIG(raw);
      return status_;
    }
    if (Clock::now() >= deadline) return std::nullopt;
    std::this_thread::sleep_for(5ms);
  }
}

void Process::signal(int number) const {
  kill(pid_, number);
}

Observer::Observer(const std::string& busAddress) : context_(g_main_context_new()) {
  g_main_context_push_thread_default(context_);
  GError* raw = nullptr;
  connection_.reset(g_dbus_connection_new_for_address_sync(
      busAddress.c_str(),
      static_cast<GDBusConnectionFlags>(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                        G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
      nullptr, nullptr, &raw));
  platform::GErrorPtr error(raw);
  if (!connection_) {
    g_main_context_pop_thread_default(context_);
    throw std::runtime_error(std::string("observer: ") + (error ? error->message : "?"));
  }
  subscription_ = g_dbus_connection_signal_subscribe(
      connection_.get(), nullptr, "qelo.DistributedNotificationCenter", "Notification", nullptr,
      nullptr, G_DBUS_SIGNAL_FLAGS_NONE,
      [](GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar*, GVariant* body,
         gpointer self) {
        if (!g_variant_is_of_type(body, G_VARIANT_TYPE("(ssa{sv})"))) return;
        const gchar *name, *object;
        GVariant* info;
        g_variant_get(body, "(&s&s@a{sv})", &name, &object, &info);
        platform::GVariantPtr holder(info);
        Seen seen{name, object, std::nullopt, Clock::now()};
        if (auto value = platform::fromVariant(info)) {
          seen.userInfo = *value->as<platform::PlistDictionary>();
        }
        static_cast<Observer*>(self)->seen_.push_back(std::move(seen));
      },
      this, nullptr);
  g_main_context_pop_thread_default(context_);
  // Make sure the match rule is in place before the test goes on.
  GVariant* reply = g_dbus_connection_call_sync(
      connection_.get(), "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus",
      "GetId", nullptr, nullptr, G_DBUS_CALL_FLAGS_NONE, 5000, nullptr, nullptr);
  if (reply) g_variant_unref(reply);
}

Observer::~Observer() {
  g_dbus_connection_signal_unsubscribe(connection_.get(), subscription_);
  g_dbus_connection_close_sync(connection_.get(), nullptr, nullptr);
  connection_.reset();
  while (g_main_context_iteration(context_, FALSE)) {
  }
  g_main_context_unref(context_);
}

std::vector<Seen> Observer::named(const std::string& name) const {
  std::vector<Seen> out;
  for (const auto& s : seen_) {
    if (s.name == name) out.push_back(s);
  }
  return out;
}

bool Observer::waitUntil(const std::function<bool()>& done, std::chrono::milliseconds timeout) {
  const auto deadline = Clock::now() + timeout;
  while (!done()) {
    if (Clock::now() >= deadline) return false;
    while (g_main_context_iteration(context_, FALSE)) {
    }
    if (!done()) std::this_thread::sleep_for(2ms);
  }
  return true;
}

void Observer::pump(std::chrono::milliseconds duration) {
  waitUntil([] { return false; }, duration);
}

void Observer::post(const std::string& name, const std::string& object,
                    const platform::PlistDictionary& userInfo) {
  auto info = platform::toVariant(userInfo);
  emitRaw(g_variant_new("(ss@a{sv})", name.c_str(), object.c_str(), info.get()));
}

void Observer::emitRaw(GVariant* body, const char* path) {
  g_dbus_connection_emit_signal(connection_.get(), nullptr, path,
                                "qelo.DistributedNotificationCenter", "Notification", body,
                                nullptr);
  g_dbus_connection_flush_sync(connection_.get(), nullptr, nullptr);
}

}  // namespace e2e
