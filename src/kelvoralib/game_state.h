#pragma once

#include <memory>

#include "runtime/async_mutex.h"
#include "runtime/watch.h"

// The launcher state: start-up builds it once and the command table hands it to the game
// commands and to sign-out. Where both locks are needed, `is_launching` is taken first.
struct GameState {
  std::shared_ptr<runtime::AsyncMutex<runtime::WatchReceiver<bool>>> status_receiver;
  std::shared_ptr<runtime::AsyncMutex<bool>> is_launching;
};

// The state as start-up builds it: `receiver` (of the game-status channel) and a false
// launching flag, each behind its own mutex.
std::shared_ptr<GameState> make_game_state(runtime::WatchReceiver<bool> receiver);
