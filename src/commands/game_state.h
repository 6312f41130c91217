#pragma once

#include <memory>

#include "runtime/async_mutex.h"
#include "runtime/watch.h"

// The launcher state registered with the shell. Where both locks are needed, `is_launching`
// is taken first.
struct GameState {
  std::shared_ptr<runtime::AsyncMutex<runtime::WatchReceiver<bool>>> status_receiver;
  std::shared_ptr<runtime::AsyncMutex<bool>> is_launching;
};
