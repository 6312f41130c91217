// kelvora-game-client: stands in for the game in the demo and the tests. It finds the
// launcher's hidden window by its class, makes a window of its own, sends the requests a
// game client sends (KELVORA_CLIENT_REQUESTS, see client_requests.h), prints what it
// receives, and exits.
//
//   kelvora-game-client -LANGUAGEEXT=EUR
//   KELVORA_CLIENT_REQUESTS    the requests, in order (default: a whole session)
//   KELVORA_CLIENT_DELAY_MS    how long to stay after the requests (default 0)
//   KELVORA_CLIENT_EXIT_CODE   the exit code (default 0)
//   KELVORA_CLIENT_TRANSCRIPT  a file that receives every request's result and every
//                              reply's bytes in hexadecimal, one line each, as they happen
//
// The session ticket is never printed; only the transcript, which a test asks for, holds
// its bytes.

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <span>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "client_requests.h"
#include "server_list_reader.h"
#include "utf16_text.h"
#include "win32/win32.h"

namespace {

// The launcher's side of the protocol, as the game knows it.
constexpr std::u16string_view kLauncherClass = u"LAUNCHER_CLASS";
constexpr std::u16string_view kClientClass = u"KelvoraGameClient";
constexpr std::u16string_view kClientTitle = u"Kelvora";
constexpr UINT kGameExited = WM_USER + 1;
constexpr ULONG_PTR kAccountNameResponse = 2;
constexpr ULONG_PTR kSessionTicketResponse = 4;
constexpr ULONG_PTR kServerListResponse = 6;
constexpr ULONG_PTR kEnterLobbyOrWorldResponse = 8;

// What the window procedure needs; it has no other way to reach the session.
struct Session {
  HWND launcher = nullptr;
  std::ofstream transcript;
};
Session g_session;

std::vector<WCHAR> wide(std::u16string_view text) {
  std::vector<WCHAR> units(text.begin(), text.end());
  units.push_back(0);
  return units;
}

std::string environment(const char* name, std::string_view fallback) {
  const char* value = std::getenv(name);
  return value != nullptr ? std::string(value) : std::string(fallback);
}

void write_transcript(const std::string& line) {
  if (!g_session.transcript.is_open()) return;
  g_session.transcript << line << '\n';
  g_session.transcript.flush();
}

std::string quoted(const std::vector<std::uint8_t>& utf16le) {
  return "\"" + utf8_from_utf16le(utf16le) + "\"";
}

std::string dotted(std::uint32_t address) {
  return std::to_string(address >> 24) + "." + std::to_string((address >> 16) & 0xFF) + "." +
         std::to_string((address >> 8) & 0xFF) + "." + std::to_string(address & 0xFF);
}

void print_server_list(std::span<const std::uint8_t> bytes) {
  ServerListMessage list;
  std::string error;
  if (!read_server_list(bytes, list, error)) {
    std::cout << "Server list: unreadable (" << error << ")\n";
    return;
  }
  std::cout << "Server list: " << list.servers.size() << " servers, last server id "
            << list.last_server_id << ", sort criterion " << list.sort_criterion << '\n';
  for (const auto& server : list.servers) {
    std::cout << "  Server " << server.id << ": name " << quoted(server.name) << ", category "
              << quoted(server.category) << ", title " << quoted(server.title) << ", queue "
              << quoted(server.queue) << ", population " << quoted(server.population)
              << ", address " << dotted(server.address) << ", port " << server.port
              << ", always_one " << server.always_one << ", unavailable message "
              << quoted(server.unavailable_message) << ", host " << quoted(server.host) << '\n';
  }
}

void print_reply(ULONG_PTR event_id, std::span<const std::uint8_t> bytes) {
  switch (event_id) {
    case kAccountNameResponse:
      std::cout << "Account name: " << utf8_from_utf16le(bytes) << '\n';
      break;
    case kSessionTicketResponse:
      std::cout << "Session ticket: received, " << bytes.size() << " bytes\n";
      break;
    case kServerListResponse:
      print_server_list(bytes);
      break;
    case kEnterLobbyOrWorldResponse:
      if (bytes.empty()) {
        std::cout << "Lobby entered\n";
      } else {
        std::cout << "World entered: " << std::string(bytes.begin(), bytes.end()) << '\n';
      }
      break;
    default:
      std::cout << "Reply " << event_id << ": " << bytes.size() << " bytes\n";
      break;
  }
  std::cout.flush();
}

LRESULT CALLBACK client_window_procedure(HWND window, UINT message, WPARAM wparam, LPARAM lparam) {
  if (message != WM_COPYDATA) return DefWindowProcW(window, message, wparam, lparam);
  const auto* data = reinterpret_cast<const COPYDATASTRUCT*>(lparam);
  std::span<const std::uint8_t> bytes;
  if (data->cbData > 0 && data->lpData != nullptr) {
    bytes = {static_cast<const std::uint8_t*>(data->lpData), data->cbData};
  }
  const char* sender = reinterpret_cast<HWND>(wparam) == g_session.launcher ? "launcher" : "other";
  write_transcript("reply " + std::to_string(data->dwData) + " " + sender + " " +
                   (bytes.empty() ? std::string("-") : hex_of(bytes)));
  print_reply(data->dwData, bytes);
  return 1;
}

HWND find_launcher_window() {
  auto class_name = wide(kLauncherClass);
  // The launcher makes its window before it starts the game; a few tries cover a slow start.
  for (int attempt = 0; attempt < 100; ++attempt) {
    if (HWND window = FindWindowW(class_name.data(), nullptr)) return window;
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  return nullptr;
}

LRESULT send_request(HWND own, const ClientRequest& request) {
  if (request.game_exited) return SendMessageW(g_session.launcher, kGameExited, 0, 0);
  COPYDATASTRUCT data{};
  data.dwData = static_cast<ULONG_PTR>(request.event_id);
  data.cbData = static_cast<DWORD>(request.payload.size());
  data.lpData =
      request.payload.empty() ? nullptr : const_cast<std::uint8_t*>(request.payload.data());
  WPARAM sender = request.without_sender ? 0 : reinterpret_cast<WPARAM>(own);
  return SendMessageW(g_session.launcher, WM_COPYDATA, sender, reinterpret_cast<LPARAM>(&data));
}

void open_transcript() {
  std::string path = environment("KELVORA_CLIENT_TRANSCRIPT", "");
  if (path.empty()) return;
  g_session.transcript.open(path, std::ios::out | std::ios::trunc);
  // It holds the session ticket: for the owner's eyes only.
  std::error_code ignored;
  std::filesystem::permissions(
      path, std::filesystem::perms::owner_read | std::filesystem::perms::owner_write, ignored);
}

// Sends the requests from a window of its own, then keeps that window for `stay`, as a
// running game keeps its window.
void run_session(const std::vector<ClientRequest>& requests, std::chrono::milliseconds stay) {
  auto class_name = wide(kClientClass);
  auto title = wide(kClientTitle);
  HINSTANCE module = GetModuleHandleW(nullptr);
  WNDCLASSEXW window_class{};
  window_class.cbSize = sizeof(WNDCLASSEXW);
  window_class.lpfnWndProc = client_window_procedure;
  window_class.hInstance = module;
  window_class.lpszClassName = class_name.data();
  if (RegisterClassExW(&window_class) == 0) {
    std::cerr << "kelvora-game-client: cannot register the window class (error " << GetLastError()
              << ")\n";
    return;
  }
  HWND own = CreateWindowExW(0, class_name.data(), title.data(), 0, 0, 0, 0, 0, nullptr, nullptr,
                             module, nullptr);
  if (own == nullptr) {
    std::cerr << "kelvora-game-client: cannot create a window (error " << GetLastError() << ")\n";
    return;
  }
  g_session.launcher = find_launcher_window();
  if (g_session.launcher == nullptr) {
    std::cerr << "kelvora-game-client: launcher window not found\n";
    write_transcript("launcher not found");
  } else {
    std::cout << "Launcher window found\n";
    for (const auto& request : requests) {
      LRESULT result = send_request(own, request);
      write_transcript("request " + request.item + " result " +
                       std::to_string(static_cast<long long>(result)));
    }
  }
  if (stay.count() > 0) std::this_thread::sleep_for(stay);
  DestroyWindow(own);
  UnregisterClassW(class_name.data(), module);
}

}  // namespace

int main(int argc, char** argv) {
  std::string language;
  for (int i = 1; i < argc; ++i) {
    std::string_view argument = argv[i];
    if (argument.starts_with("-LANGUAGEEXT=")) language = argument.substr(13);
  }
  std::cout << "Kelvora game client, language " << (language.empty() ? "(none)" : language) << '\n';

  std::string error;
  auto requests = parse_requests(environment("KELVORA_CLIENT_REQUESTS", kDefaultRequests), error);
  if (!requests) {
    std::cerr << "kelvora-game-client: " << error << '\n';
    return 2;
  }
  open_transcript();
  long long delay_ms = std::atoll(environment("KELVORA_CLIENT_DELAY_MS", "0").c_str());
  run_session(*requests, std::chrono::milliseconds(std::max(delay_ms, 0LL)));

  // Taken as a 32-bit exit code, as Windows keeps it; elsewhere only its low byte survives.
  auto exit_code = static_cast<std::uint32_t>(
      std::strtoull(environment("KELVORA_CLIENT_EXIT_CODE", "0").c_str(), nullptr, 10));
  std::cout << "Exiting with code " << exit_code << '\n';
  std::cout.flush();
  return static_cast<int>(exit_code);
}
