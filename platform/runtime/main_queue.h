// The main queue: work handed over from any thread runs later on the main thread, in order.
#pragma once

#include <functional>

namespace platform {

// Queues `work` on the main loop (the default GLib main context). Safe from any thread; never
// runs `work` before returning, even when called on the main thread.
void dispatchAsyncMain(std::function<void()> work);

}  // namespace platform
