#include "host/keep_awake_child.h"

#include <fcntl.h>
#include <glib-unix.h>
#include <signal.h>
#include <unistd.h>

#include <cstdio>
#include <vector>

namespace host {

KeepAwakeChild::KeepAwakeChild(std::string hostProgram, std::function<void()> changed)
    : hostProgram_(std::move(hostProgram)), changed_(std::move(changed)) {}

KeepAwakeChild::~KeepAwakeChild() {
  stop();
  // Its end is not waited for here: it lets go as soon as its input closes.
  if (childWatch_) g_source_remove(childWatch_);
  if (pid_) g_spawn_close_pid(pid_);
}

bool KeepAwakeChild::start(std::optional<int> seconds, bool display, std::string& whyNot) {
  stop();
  std::vector<std::string> words = {hostProgram_, "--keep-awake", "--notify", "--with-input"};
  if (seconds) words.push_back(std::to_string(*seconds) + "s");
  if (display) words.emplace_back("--display");
  std::vector<gchar*> argv;
  for (std::string& word : words) argv.push_back(word.data());
  argv.push_back(nullptr);
  GError* error = nullptr;
  GPid pid = 0;
  if (!g_spawn_async_with_pipes(nullptr, argv.data(), nullptr, G_SPAWN_DO_NOT_REAP_CHILD, nullptr,
                                nullptr, &pid, &input_, &output_, nullptr, &error)) {
    whyNot = error->message;
    g_error_free(error);
    return false;
  }
  // Only this child holds the other end: no later child of the host may keep it open.
  ::fcntl(input_, F_SETFD, FD_CLOEXEC);
  ::fcntl(output_, F_SETFD, FD_CLOEXEC);
  pid_ = pid;
  display_ = display;
  partial_.clear();
  outputWatch_ = g_unix_fd_add(output_, static_cast<GIOCondition>(G_IO_IN | G_IO_HUP | G_IO_ERR),
                               onOutput, this);
  childWatch_ = g_child_watch_add(pid_, onEnded, this);
  return true;
}

void KeepAwakeChild::closeInput() {
  if (input_ >= 0) ::close(input_);
  input_ = -1;
}

void KeepAwakeChild::stop() {
  closeInput();
  if (pid_) ::kill(pid_, SIGTERM);
  if (outputWatch_) g_source_remove(outputWatch_);
  outputWatch_ = 0;
  if (output_ >= 0) ::close(output_);
  output_ = -1;
  const bool was = holding_;
  holding_ = false;
  if (was && changed_) changed_();
}

std::optional<int> KeepAwakeChild::secondsLeft() const {
  if (!holding_ || endsAt_ == 0) return std::nullopt;
  const gint64 left = endsAt_ - g_get_monotonic_time();
  return left > 0 ? static_cast<int>((left + G_USEC_PER_SEC - 1) / G_USEC_PER_SEC) : 0;
}

void KeepAwakeChild::heard(const std::string& line) {
  long long seconds = 0;
  char what[16] = {};
  if (std::sscanf(line.c_str(), "held %lld %15s", &seconds, what) == 2) {
    holding_ = true;
    endsAt_ = seconds > 0 ? g_get_monotonic_time() + seconds * G_USEC_PER_SEC : 0;
  } else if (line == "released") {
    holding_ = false;
  } else {
    return;
  }
  if (changed_) changed_();
}

gboolean KeepAwakeChild::onOutput(gint fd, GIOCondition, gpointer data) {
  auto* self = static_cast<KeepAwakeChild*>(data);
  char buffer[512];
  const ssize_t n = ::read(fd, buffer, sizeof buffer);
  if (n > 0) {
    self->partial_.append(buffer, static_cast<size_t>(n));
    for (size_t end; (end = self->partial_.find('\n')) != std::string::npos;) {
      const std::string line = self->partial_.substr(0, end);
      self->partial_.erase(0, end + 1);
      self->heard(line);
    }
    return G_SOURCE_CONTINUE;
  }
  ::close(self->output_);
  self->output_ = -1;
  self->outputWatch_ = 0;
  return G_SOURCE_REMOVE;
}

void KeepAwakeChild::onEnded(GPid pid, gint, gpointer data) {
  auto* self = static_cast<KeepAwakeChild*>(data);
  g_spawn_close_pid(pid);
  if (pid != self->pid_) return;
  self->pid_ = 0;
  self->childWatch_ = 0;
  self->closeInput();
  if (self->holding_) {
    self->holding_ = false;
    if (self->changed_) self->changed_();
  }
}

}  // namespace host
