// The end of a child process, heard on the main context: a GSubprocess waited for in the
// background, its handler called once it has ended, unless the watch was let go first.
#pragma once

#include <gio/gio.h>

#include <functional>
#include <memory>
#include <utility>

#include "platform/glib/handles.h"

namespace platform {

class ChildWatch {
 public:
  using Ended = std::function<void(GSubprocess* process)>;

  ChildWatch() = default;
  ~ChildWatch() { reset(); }
  ChildWatch(const ChildWatch&) = delete;
  ChildWatch& operator=(const ChildWatch&) = delete;

  // Waits for `process` (a reference is kept) and calls `ended` on the thread-default main
  // context once it has ended; `ended` may destroy this watch. Lets go of any earlier one.
  void watch(GSubprocess* process, Ended ended) {
    reset();
    wait_ = new Wait{this, std::move(ended),
                     GObjectPtr<GSubprocess>(G_SUBPROCESS(g_object_ref(process))),
                     GObjectPtr<GCancellable>(g_cancellable_new())};
    g_subprocess_wait_async(process, wait_->cancel.get(), onWaited, wait_);
  }

  // Calls no handler from now on. The child is still reaped (GSubprocess always reaps).
  void reset() {
    if (!wait_) return;
    wait_->owner = nullptr;  // the wait's callback frees it
    g_cancellable_cancel(wait_->cancel.get());
    wait_ = nullptr;
  }

  bool watching() const { return wait_ != nullptr; }

 private:
  struct Wait {
    ChildWatch* owner;
    Ended ended;
    GObjectPtr<GSubprocess> process;
    GObjectPtr<GCancellable> cancel;
  };

  static void onWaited(GObject*, GAsyncResult* result, gpointer data) {
    std::unique_ptr<Wait> wait(static_cast<Wait*>(data));
    g_subprocess_wait_finish(wait->process.get(), result, nullptr);
    if (!wait->owner) return;
    wait->owner->wait_ = nullptr;
    wait->ended(wait->process.get());
  }

  Wait* wait_ = nullptr;
};

}  // namespace platform
