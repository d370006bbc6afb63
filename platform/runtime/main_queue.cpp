#include "platform/runtime/main_queue.h"

#include <glib.h>

#include <deque>
#include <mutex>

namespace platform {
namespace {

// One source on the main context for the process's life, made ready by whoever posts: no
// source to make and attach for every batch.
struct MainQueue {
  std::mutex mutex;
  std::deque<std::function<void()>> pending;
  bool drainScheduled = false;
  GSource* source = nullptr;
};

gboolean drain(GSource* source, GSourceFunc, gpointer);

GSourceFuncs drainFuncs = {nullptr, nullptr, drain, nullptr, nullptr, nullptr};

MainQueue& queue() {
  static auto* instance = [] {  // never destroyed: other threads may post at exit
    auto* made = new MainQueue;
    made->source = g_source_new(&drainFuncs, sizeof(GSource));
    g_source_set_priority(made->source, G_PRIORITY_DEFAULT);
    g_source_set_ready_time(made->source, -1);
    g_source_attach(made->source, g_main_context_default());
    return made;
  }();
  return *instance;
}

gboolean drain(GSource* source, GSourceFunc, gpointer) {
  MainQueue& q = queue();
  std::deque<std::function<void()>> batch;
  {
    std::lock_guard lock(q.mutex);
    g_source_set_ready_time(source, -1);
    batch.swap(q.pending);
    q.drainScheduled = false;
  }
  for (auto& work : batch) work();
  return G_SOURCE_CONTINUE;
}

}  // namespace

void dispatchAsyncMain(std::function<void()> work) {
  MainQueue& q = queue();
  std::lock_guard lock(q.mutex);
  q.pending.push_back(std::move(work));
  if (q.drainScheduled) return;
  q.drainScheduled = true;
  g_source_set_ready_time(q.source, 0);  // wakes the main context
}

}  // namespace platform
