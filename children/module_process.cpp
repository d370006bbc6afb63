/*
 * Runs a program as a child and turns its standard error and its exit into callbacks. The closing
 * of the log pipe and the child's exit can come in either order; each sets its flag and tries to
 * finish, and the end is reported only when both are in. That is what puts the last line before
 * the end.
 */
#include "children/module_process.h"

#include <fcntl.h>
#include <gio/gunixinputstream.h>
#include <glib-unix.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <string_view>

namespace host {

std::unique_ptr<ModuleProcess> ModuleProcess::start(const std::string& executable,
                                                    LineHandler onLine, EndHandler onEnd,
                                                    std::string& whyNot) {
  GError* error = nullptr;
  GSubprocess* process =
      g_subprocess_new(static_cast<GSubprocessFlags>(G_SUBPROCESS_FLAGS_STDOUT_SILENCE |
                                                     G_SUBPROCESS_FLAGS_STDERR_PIPE),
                       &error, executable.c_str(), nullptr);
  if (!process) {
    whyNot = error->message;
    g_error_free(error);
    return nullptr;
  }
  return std::unique_ptr<ModuleProcess>(
      new ModuleProcess(process, std::move(onLine), std::move(onEnd)));
}

ModuleProcess::ModuleProcess(GSubprocess* process, LineHandler onLine, EndHandler onEnd)
    : process_(process), onLine_(std::move(onLine)), onEnd_(std::move(onEnd)) {
  const int fd =
      g_unix_input_stream_get_fd(G_UNIX_INPUT_STREAM(g_subprocess_get_stderr_pipe(process_)));
  // Room for many polls' lines, so that a busy host never holds the module's log up.
  ::fcntl(fd, F_SETPIPE_SZ, 1 << 20);
  // A wakeup with nothing to read then gives EAGAIN in onLog instead of blocking the main loop.
  g_unix_set_fd_nonblocking(fd, TRUE, nullptr);
  logSource_ =
      g_unix_fd_add(fd, static_cast<GIOCondition>(G_IO_IN | G_IO_HUP | G_IO_ERR), onLog, this);
  end_.watch(process_, [this](GSubprocess*) {
    waited_ = true;
    finish();
  });
}

ModuleProcess::~ModuleProcess() {
  // onLog zeroes the id when it removes its own source, so a source is not removed twice.
  if (logSource_) g_source_remove(logSource_);
  end_.reset();
  g_object_unref(process_);
}

int ModuleProcess::pid() const {
  const gchar* id = g_subprocess_get_identifier(process_);
  // GSubprocess has no identifier once the child is reaped, so callers get 0, which must not be
  // used as a pid to signal.
  return id ? std::atoi(id) : 0;
}

void ModuleProcess::stop() {
  // GSubprocess signals only a child it has not reaped yet.
  if (!ended_) g_subprocess_send_signal(process_, SIGTERM);
}

gboolean ModuleProcess::onLog(gint fd, GIOCondition, gpointer data) {
  auto* self = static_cast<ModuleProcess*>(data);
  char buffer[64 * 1024];
  const ssize_t n = ::read(fd, buffer, sizeof buffer);
  if (n < 0 && (errno == EINTR || errno == EAGAIN)) return G_SOURCE_CONTINUE;
  if (n <= 0) {  // the module has ended, or closed its log
    // A last line without a line feed is handed on here, before finish() can report the end.
    if (const std::string rest = self->lines_.rest(); !rest.empty()) self->onLine_(rest);
    // Cleared before finish(), whose handler may destroy `self`: the destructor then finds no
    // source to remove, and nothing below touches `self` again.
    self->logSource_ = 0;
    self->logClosed_ = true;
    self->finish();
    return G_SOURCE_REMOVE;
  }
  // The loop goes on using `self` after each line, so `onLine_` must not destroy this object.
  for (const std::string& line : self->lines_.append(std::string_view(buffer, n))) {
    self->onLine_(line);
  }
  return G_SOURCE_CONTINUE;
}

void ModuleProcess::finish() {
  // A process that inherited the module's standard error keeps the pipe open, and running() true,
  // even after the module itself has exited.
  if (!logClosed_ || !waited_ || ended_) return;
  ended_ = true;
  End end{false, ""};
  // Asked first, since an exit status exists only for a child that exited by itself. A module that
  // SIGTERM kills outright is "killed by signal 15" and not clean; one that catches it and exits
  // with 0 is clean.
  if (g_subprocess_get_if_signaled(process_)) {
    end.how = "killed by signal " + std::to_string(g_subprocess_get_term_sig(process_));
  } else {
    const int status = g_subprocess_get_exit_status(process_);
    end.clean = status == 0;
    end.how = "exited with status " + std::to_string(status);
  }
  onEnd_(end);  // may destroy this object: nothing after it
}

}  // namespace host
