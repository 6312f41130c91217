#pragma once

#include "runtime/unique_function.h"

namespace shell {

// Queues `work` to run on the GTK main thread, from any thread, in the order of the calls
// made by one thread. Always queued, never run in place: g_main_context_invoke would run
// it on the calling thread whenever the main loop is not iterating (during start-up, for
// example), and only the main thread may touch GTK or WebKit.
void post_to_main_thread(runtime::UniqueFunction<void()> work);

}  // namespace shell
