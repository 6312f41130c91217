// What the game client sends the bridge window: WM_COPYDATA messages with any event id and
// payload. The input is a run of records, each a little-endian 16-bit event id, a length
// byte and that many payload bytes. The replies go to a window of this process that keeps
// them, and must be exactly the protocol's: the account name as UTF-16LE, the ticket's
// bytes, the world name echoed, and nothing for a notice.
#include <stdlib.h>

#include <filesystem>
#include <string>
#include <vector>

#include "formatting_logger.h"
#include "fuzz_support.h"
#include "kelvoralib/client_protocol.h"
#include "kelvoralib/credentials.h"
#include "kelvoralib/utf16le.h"
#include "win32/win32.h"

namespace {

struct Reply {
  ULONG_PTR event_id;
  std::vector<std::uint8_t> payload;
};

std::vector<Reply> g_replies;
HWND g_requester = nullptr;

LRESULT CALLBACK keep_replies(HWND window, UINT message, WPARAM wparam, LPARAM lparam) {
  if (message != WM_COPYDATA) return DefWindowProcW(window, message, wparam, lparam);
  const auto* data = reinterpret_cast<const COPYDATASTRUCT*>(lparam);
  const auto* bytes = static_cast<const std::uint8_t*>(data->lpData);
  g_replies.push_back({data->dwData, bytes ? std::vector(bytes, bytes + data->cbData)
                                           : std::vector<std::uint8_t>()});
  return 1;
}

// A desktop of its own: the stand-in keeps its window sockets under $XDG_RUNTIME_DIR.
void make_requester_window() {
  std::string folder = (std::filesystem::temp_directory_path() / "wrenfall-fuzz-XXXXXX").string();
  if (::mkdtemp(folder.data()) == nullptr) fuzz::property_failed("no private desktop folder");
  ::setenv("XDG_RUNTIME_DIR", folder.c_str(), 1);
  static const std::string removed_at_exit = folder;
  std::atexit([] {
    std::error_code ignored;
    std::filesystem::remove_all(removed_at_exit, ignored);
  });

  WNDCLASSEXW window_class{};
  window_class.cbSize = sizeof window_class;
  window_class.lpfnWndProc = keep_replies;
  window_class.hInstance = GetModuleHandleW(nullptr);
  window_class.lpszClassName = u"FUZZ_GAME_CLIENT";
  if (RegisterClassExW(&window_class) == 0) fuzz::property_failed("cannot register the class");
  g_requester = CreateWindowExW(0, u"FUZZ_GAME_CLIENT", u"client", 0, 0, 0, 0, 0, nullptr, nullptr,
                                window_class.hInstance, nullptr);
  if (g_requester == nullptr) fuzz::property_failed("cannot create the requesting window");
}

void require_reply(ULONG_PTR event_id, const std::vector<std::uint8_t>& payload) {
  fuzz::require(g_replies.size() == 1, "a request without exactly one reply");
  fuzz::require(g_replies.front().event_id == event_id, "a reply with the wrong event id");
  fuzz::require(g_replies.front().payload == payload, "a reply with the wrong payload");
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  fuzz::install_formatting_logger();
  make_requester_window();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::size_t at = 0;
  while (size - at >= 3) {
    ULONG_PTR event_id = data[at] | (data[at + 1] << 8);
    std::size_t length = std::min<std::size_t>(data[at + 2], size - at - 3);
    std::vector<std::uint8_t> payload(data + at + 3, data + at + 3 + length);
    at += 3 + length;
    // The server-list request fetches over the network; its reader has a target of its own.
    if (event_id == SERVER_LIST_REQUEST) continue;

    std::string text(payload.begin(), payload.end());
    if (event_id == ACCOUNT_NAME_REQUEST) set_account_name(text);
    if (event_id == SESSION_TICKET_REQUEST) set_ticket(text);

    g_replies.clear();
    COPYDATASTRUCT copy{event_id, static_cast<DWORD>(payload.size()),
                        payload.empty() ? nullptr : payload.data()};
    LRESULT result = wnd_proc(nullptr, WM_COPYDATA, reinterpret_cast<WPARAM>(g_requester),
                              reinterpret_cast<LPARAM>(&copy));
    fuzz::require(result == 1, "WM_COPYDATA not answered with 1");
    switch (event_id) {
      case ACCOUNT_NAME_REQUEST:
        require_reply(ACCOUNT_NAME_RESPONSE, utf16le_bytes(text));
        break;
      case SESSION_TICKET_REQUEST:
        require_reply(SESSION_TICKET_RESPONSE, payload);
        break;
      case ENTER_LOBBY_OR_WORLD:
        require_reply(ENTER_LOBBY_OR_WORLD_RESPONSE, payload);
        break;
      default:
        fuzz::require(g_replies.empty(), "a notice was answered");
    }
  }
  return 0;
}
