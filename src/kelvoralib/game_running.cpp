#include "kelvoralib/game_running.h"

// A function-local atomic flag shared by the launch code, false until a launch sets it.
std::atomic<bool>& GAME_RUNNING() {
  static std::atomic<bool> running{false};
  return running;
}

bool is_game_running() {
  return GAME_RUNNING().load();
}
