#pragma once

#include "runtime/watch.h"

// Whether a launched game process runs: false at start, published by the launch.
runtime::WatchSender<bool>& GAME_STATUS_SENDER();

// A new receiver of the game-status channel; start-up keeps one for the whole run.
runtime::WatchReceiver<bool> subscribe_game_status();
