#pragma once

#include "runtime/json.h"

// The server-list document: servers in the order the game client shows them, one of them
// offline, one reached by host name instead of address, and a sort criterion other than the
// client's default.
Json demo_server_list();
