#include "kelvoralib/game_state.h"

#include <utility>

// Wraps the given receiver and a false launching flag in separate async mutexes behind one shared
// state.
std::shared_ptr<GameState> make_game_state(runtime::WatchReceiver<bool> receiver) {
  auto state = std::make_shared<GameState>();
  state->status_receiver =
      std::make_shared<runtime::AsyncMutex<runtime::WatchReceiver<bool>>>(std::move(receiver));
  state->is_launching = std::make_shared<runtime::AsyncMutex<bool>>(false);
  return state;
}
