#include "kelvoralib/game_status.h"

// One heap sender, made on first use and never destroyed; receivers subscribe from it.
runtime::WatchSender<bool>& GAME_STATUS_SENDER() {
  static auto* sender = new runtime::WatchSender<bool>(false);
  return *sender;
}

runtime::WatchReceiver<bool> subscribe_game_status() {
  return GAME_STATUS_SENDER().subscribe();
}
