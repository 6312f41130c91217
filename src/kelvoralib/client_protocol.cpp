/*
 * Answers the game client's WM_COPYDATA requests on the bridge window's thread. wnd_proc routes
 * each such message to handle_copy_data, which logs it and replies by SendMessageW to the window
 * named in wParam. The account name goes out as UTF-16LE and the session ticket as its raw bytes.
 * The server list is fetched on a short-lived private runtime from a source held in an atomic
 * function pointer, which a test can redirect while the bridge runs.
 */
#include "kelvoralib/client_protocol.h"

#include <atomic>
#include <exception>
#include <optional>
#include <string_view>
#include <utility>

#include "kelvoralib/credentials.h"
#include "kelvoralib/server_list_fetch.h"
#include "kelvoralib/utf16le.h"
#include "runtime/log.h"
#include "runtime/task_runtime.h"
#include "runtime/utf8.h"

namespace {

constexpr std::string_view kTarget = "kelvoralib::game";
// Stands in the log for the session ticket, which is never written anywhere.
constexpr std::string_view kTicketMask = "********";

// Loaded once per server list request, so a change takes effect at the next request.
std::atomic<ServerListSource> g_server_list_source{&fetch_server_list};

std::string payload_hex(std::span<const std::uint8_t> payload) {
  std::string text;
  // Each byte takes two digits plus a separator, so three characters per byte are reserved; bytes
  // 0x0A 0xFF give "0A FF".
  text.reserve(payload.size() * 3);
  for (std::size_t i = 0; i < payload.size(); ++i) {
    if (i > 0) text += ' ';
    text += format_payload_hex(payload[i]);
  }
  return text;
}

std::span<const std::uint8_t> payload_of(const COPYDATASTRUCT& data) {
  // An empty or null payload becomes an empty span, so later code never reads through lpData.
  if (data.cbData == 0 || data.lpData == nullptr) return {};
  return {static_cast<const std::uint8_t*>(data.lpData), data.cbData};
}

void handle_copy_data(HWND window, WPARAM wparam, const COPYDATASTRUCT& data) {
  ULONG_PTR event_id = data.dwData;
  auto payload = payload_of(data);
  // The client names its own window in wParam, and every reply goes there.
  HWND requester = reinterpret_cast<HWND>(wparam);
  logging::info(kTarget, "Received WM_COPYDATA message");
  logging::info(kTarget, "Event ID: {}", event_id);
  logging::info(kTarget, "Payload (hex): {}", payload_hex(payload));

  switch (event_id) {
    case ACCOUNT_NAME_REQUEST: {
      std::string account_name = get_account_name();
      logging::info(kTarget, "Account Name Request - Sending: {}", account_name);
      send_response_message(requester, window, ACCOUNT_NAME_RESPONSE, utf16le_bytes(account_name));
      return;
    }
    case SESSION_TICKET_REQUEST: {
      std::string ticket = get_ticket();
      logging::info(kTarget, "Session Ticket Request - Sending: {}", kTicketMask);
      send_response_message(
          requester, window, SESSION_TICKET_RESPONSE,
          std::span(reinterpret_cast<const std::uint8_t*>(ticket.data()), ticket.size()));
      return;
    }
    case SERVER_LIST_REQUEST:
      handle_server_list_request(requester, window);
      return;
    case ENTER_LOBBY_OR_WORLD:
      // An empty payload means the lobby; otherwise the payload's bytes are logged as text.
      if (payload.empty()) {
        logging::info(kTarget, "Entered the lobby");
      } else {
        logging::info(kTarget, "Entered the world: {}",
                      utf8_lossy(std::string_view(reinterpret_cast<const char*>(payload.data()),
                                                  payload.size())));
      }
      // The payload is echoed back unchanged as the acknowledgement.
      send_response_message(requester, window, ENTER_LOBBY_OR_WORLD_RESPONSE, payload);
      return;
    case GAME_STARTED:
      logging::info(kTarget, "Game started");
      return;
    case GAME_FINISHED:
      logging::info(kTarget, "Game ended");
      return;
    case GAME_CRASH:
      logging::error(kTarget, "Game crash detected");
      return;
    default:
      // Ids from GAME_EVENT_FIRST to GAME_EVENT_LAST are game events and are only logged.
      if (event_id >= GAME_EVENT_FIRST && event_id <= GAME_EVENT_LAST) {
        logging::info(kTarget, "Game event {} received", event_id);
      } else {
        logging::info(kTarget, "Unhandled event ID: {}", event_id);
      }
      return;
  }
}

// The runtime hands a task's value over only when it can be made empty first.
runtime::Task<std::optional<Result<std::vector<std::uint8_t>>>> fetch_encoded_list() {
  co_return co_await g_server_list_source.load()();
}

}  // namespace

// The high nibble picks the first digit and the low nibble the second, so 0x3C gives "3C".
std::string format_payload_hex(std::uint8_t byte) {
  constexpr char digits[] = "0123456789ABCDEF";
  return {digits[byte >> 4], digits[byte & 0x0F]};
}

void set_server_list_source(ServerListSource source) {
  // Null restores the default fetcher.
  g_server_list_source.store(source != nullptr ? source : &fetch_server_list);
}

LRESULT CALLBACK wnd_proc(HWND window, UINT message, WPARAM wparam, LPARAM lparam) {
  // Nothing may unwind into the window system's frames, and the bridge never ends the
  // launcher: a failure is logged and the message counts as processed.
  try {
    logging::info(kTarget, "Received message: {}", message);
    if (message == WM_COPYDATA) {
      // A WM_COPYDATA without data is skipped but still answered with 1.
      if (const auto* data = reinterpret_cast<const COPYDATASTRUCT*>(lparam)) {
        handle_copy_data(window, wparam, *data);
      }
      return 1;
    }
    if (message == WM_GAME_EXITED) {
      logging::info(kTarget, "Received WM_GAME_EXITED in wnd_proc");
      PostQuitMessage(0);
      return 0;
    }
    return DefWindowProcW(window, message, wparam, lparam);
  } catch (const std::exception& failure) {
    logging::error(kTarget, "Window procedure failed: {}", failure.what());
  } catch (...) {
    logging::error(kTarget, "Window procedure failed");
  }
  // Reached only after a failure: WM_COPYDATA still reports handled with 1, and every other
  // message gets 0.
  return message == WM_COPYDATA ? 1 : 0;
}

void send_response_message(HWND target, HWND own, ULONG_PTR event_id,
                           std::span<const std::uint8_t> payload) {
  logging::info(kTarget, "Sending response message - Event: {}, Payload length: {}", event_id,
                payload.size());
  COPYDATASTRUCT data{};
  data.dwData = event_id;
  data.cbData = static_cast<DWORD>(payload.size());
  // SendMessageW blocks until the target has handled the message, so the payload's storage
  // outlives its use.
  data.lpData = payload.empty() ? nullptr : const_cast<std::uint8_t*>(payload.data());
  LRESULT result = SendMessageW(target, WM_COPYDATA, reinterpret_cast<WPARAM>(own),
                                reinterpret_cast<LPARAM>(&data));
  logging::info(kTarget, "SendMessageW result: {}", static_cast<long long>(result));
}

void handle_server_list_request(HWND target, HWND own) {
  // A fresh runtime per request lets the window thread block on the fetch by itself.
  std::optional<runtime::Runtime> runtime;
  // Starts as a failure, so errors from building the runtime and from the fetch share the reply
  // path below.
  Result<std::vector<std::uint8_t>> encoded = fail("");
  try {
    runtime.emplace();
    encoded = *runtime->block_on(fetch_encoded_list());
  } catch (const std::exception& failure) {
    // A throwing runtime or fetch becomes a failure carrying the exception's text.
    encoded = fail(failure.what());
  }
  if (encoded) {
    send_response_message(target, own, SERVER_LIST_RESPONSE, *encoded);
  } else {
    logging::error(kTarget, "Failed to get server list: {}", encoded.error());
    // The client always gets a reply; on failure it is an empty SERVER_LIST_RESPONSE.
    send_response_message(target, own, SERVER_LIST_RESPONSE, {});
  }
  // The private runtime ends only after the reply has been sent.
  runtime.reset();
}
