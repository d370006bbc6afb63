#include "platform/runtime/main_queue.h"

#include <glib.h>

#include <deque>
#include <mutex>

namespace platform {
namespace {

struct MainQueue {
  std::mutex mutex;
  std::deque<std::function<void()>> pending;
  bool drainScheduled = false;
};

MainQueue& queue() {
  static auto* instance = new MainQueue;  // never destroyed: other threads may post at exit
  return *instance;
}

gboolean drain(gpointer) {
  MainQueue& q = queue();
  std::deque<std::function<void()>> batch;
  {
    std::lock_guard lock(q.mutex);
    batch.swap(q.pending);
    q.drainScheduled = false;
  }
  for (auto& work : batch) work();
  return G_SOURCE_REMOVE;
}

}  // namespace

void dispatchAsyncMain(std::function<void()> work) {
  MainQueue& q = queue();
  std::lock_guard lock(q.mutex);
  q.pending.push_back(std::move(work));
  if (q.drainScheduled) return;
  q.drainScheduled = true;
  GSource* source = g_idle_source_new();
  g_source_set_priority(source, G_PRIORITY_DEFAULT);
  g_source_set_callback(source, drain, nullptr, nullptr);
  g_source_attach(source, g_main_context_default());
  g_source_unref(source);
}

}  // namespace platform
