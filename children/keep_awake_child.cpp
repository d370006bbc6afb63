#include "children/keep_awake_child.h"

#include <gio/gunixinputstream.h>
#include <glib-unix.h>
#include <time.h>
#include <unistd.h>

#include <csignal>
#include <cstdio>
#include <memory>
#include <vector>

namespace host {
namespace {

// The child's time limit runs on CLOCK_BOOTTIME, which counts suspended time too: so does the
// time left that the host shows.
gint64 bootTimeNow() {
  timespec now = {};
  ::clock_gettime(CLOCK_BOOTTIME, &now);
  return static_cast<gint64>(now.tv_sec) * G_USEC_PER_SEC + now.tv_nsec / 1000;
}

}  // namespace

KeepAwakeChild::KeepAwakeChild(std::string hostProgram, std::function<void()> changed)
    : hostProgram_(std::move(hostProgram)), changed_(std::move(changed)) {}

// Its end is not waited for here: it lets go as soon as its input closes, and GLib reaps it.
KeepAwakeChild::~KeepAwakeChild() {
  stop();
}

bool KeepAwakeChild::start(std::optional<int> seconds, bool display, std::string& whyNot) {
  stop();
  std::vector<std::string> words = {hostProgram_, "--keep-awake", "--notify", "--with-input"};
  if (seconds) words.push_back(std::to_string(*seconds) + "s");
  if (display) words.emplace_back("--display");
  std::vector<const gchar*> argv;
  for (const std::string& word : words) argv.push_back(word.c_str());
  argv.push_back(nullptr);
  GError* error = nullptr;
  // Its pipes are close-on-exec on this side: no later child of the host keeps them open.
  GSubprocess* process = g_subprocess_newv(
      argv.data(),
      static_cast<GSubprocessFlags>(G_SUBPROCESS_FLAGS_STDIN_PIPE | G_SUBPROCESS_FLAGS_STDOUT_PIPE),
      &error);
  if (!process) {
    whyNot = error->message;
    g_error_free(error);
    return false;
  }
  process_.reset(process);
  display_ = display;
  partial_.clear();
  const int output =
      g_unix_input_stream_get_fd(G_UNIX_INPUT_STREAM(g_subprocess_get_stdout_pipe(process)));
  outputWatch_ = g_unix_fd_add(output, static_cast<GIOCondition>(G_IO_IN | G_IO_HUP | G_IO_ERR),
                               onOutput, this);
  end_.watch(process, [this](GSubprocess*) { leave(false); });
  return true;
}

void KeepAwakeChild::stop() {
  leave(true);
}

// Lets the child started last go: its pipes closed and, when `signal`, SIGTERM sent, which
// GSubprocess sends only to a child it has not reaped, never to another process that has the
// number since.
void KeepAwakeChild::leave(bool signal) {
  if (outputWatch_) g_source_remove(outputWatch_);
  outputWatch_ = 0;
  end_.reset();
  if (process_) {
    g_output_stream_close(g_subprocess_get_stdin_pipe(process_.get()), nullptr, nullptr);
    g_input_stream_close(g_subprocess_get_stdout_pipe(process_.get()), nullptr, nullptr);
    if (signal) g_subprocess_send_signal(process_.get(), SIGTERM);
    process_.reset();
  }
  const bool was = holding_;
  holding_ = false;
  if (was && changed_) changed_();
}

std::optional<int> KeepAwakeChild::secondsLeft() const {
  if (!holding_ || endsAt_ == 0) return std::nullopt;
  const gint64 left = endsAt_ - bootTimeNow();
  return left > 0 ? static_cast<int>((left + G_USEC_PER_SEC - 1) / G_USEC_PER_SEC) : 0;
}

void KeepAwakeChild::heard(const std::string& line) {
  long long seconds = 0;
  char what[16] = {};
  if (std::sscanf(line.c_str(), "held %lld %15s", &seconds, what) == 2) {
    holding_ = true;
    endsAt_ = seconds > 0 ? bootTimeNow() + seconds * G_USEC_PER_SEC : 0;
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
  self->outputWatch_ = 0;
  return G_SOURCE_REMOVE;
}

}  // namespace host
