#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "runtime/result.h"
#include "runtime/task.h"
#include "win32/win32.h"

// The game client's window-message protocol. Every request and every reply is a
// WM_COPYDATA sent with SendMessageW: wParam is the sender's window (a reply goes back to
// the requester's), dwData the event id, cbData and lpData the payload.
inline constexpr ULONG_PTR ACCOUNT_NAME_REQUEST = 1;
inline constexpr ULONG_PTR ACCOUNT_NAME_RESPONSE = 2;
inline constexpr ULONG_PTR SESSION_TICKET_REQUEST = 3;
inline constexpr ULONG_PTR SESSION_TICKET_RESPONSE = 4;
inline constexpr ULONG_PTR SERVER_LIST_REQUEST = 5;
inline constexpr ULONG_PTR SERVER_LIST_RESPONSE = 6;
inline constexpr ULONG_PTR ENTER_LOBBY_OR_WORLD = 7;
inline constexpr ULONG_PTR ENTER_LOBBY_OR_WORLD_RESPONSE = 8;
inline constexpr ULONG_PTR GAME_STARTED = 1000;
inline constexpr ULONG_PTR GAME_EVENT_FIRST = 1001;
inline constexpr ULONG_PTR GAME_EVENT_LAST = 1016;
inline constexpr ULONG_PTR GAME_FINISHED = 1020;
inline constexpr ULONG_PTR GAME_CRASH = 1021;

// Tells the bridge window's loop to end; both message parameters are 0.
inline constexpr UINT WM_GAME_EXITED = WM_USER + 1;

// The bridge window's procedure: answers the game client's requests, logs its notices.
// Returns 1 for every WM_COPYDATA, handled or not. Never lets a failure escape.
LRESULT CALLBACK wnd_proc(HWND window, UINT message, WPARAM wparam, LPARAM lparam);

// Sends one reply to `target`, naming `own` as its sender, and returns once the target's
// procedure has handled it. A target that is no window gets nothing (the result, 0, is
// logged).
void send_response_message(HWND target, HWND own, ULONG_PTR event_id,
                           std::span<const std::uint8_t> payload);

// Fetches, shapes and encodes the server list on a private runtime and replies with it;
// a failure is logged and answered with an empty list.
void handle_server_list_request(HWND target, HWND own);

// One payload byte as two upper-case hexadecimal digits.
std::string format_payload_hex(std::uint8_t byte);

// Where the bridge gets the encoded server list: `fetch_server_list` unless a test points
// it at a service of its own (the compiled-in address is fixed).
using ServerListSource = runtime::Task<Result<std::vector<std::uint8_t>>> (*)();
void set_server_list_source(ServerListSource source);
