#pragma once

#include <atomic>

// True while a game launched by `run_game` runs; false at start.
std::atomic<bool>& GAME_RUNNING();

bool is_game_running();
