/*
 * Turns the command line into ServiceOptions. Defaults are filled in first, then each option
 * overrides its field, so a repeated option keeps its last value. Folder defaults come from the
 * environment and from the running program's own location. Ports must be whole numbers from 0 to
 * 65535.
 */
#include "service_options.h"

#include <charconv>
#include <cstdlib>

namespace {

std::filesystem::path default_data_folder() {
  // XDG_DATA_HOME counts only when it is absolute. A relative or empty value falls back to HOME,
  // and without HOME the folder is relative to the working directory.
  if (const char* data_home = std::getenv("XDG_DATA_HOME"); data_home && *data_home == '/') {
    return std::filesystem::path(data_home) / "wrenfall-dev-service";
  }
  if (const char* home = std::getenv("HOME"); home && *home) {
    return std::filesystem::path(home) / ".local/share/wrenfall-dev-service";
  }
  return std::filesystem::path("wrenfall-dev-service-data");
}

// The demo installation that scripts/make-demo lays out beside the built programs.
std::filesystem::path default_game_folder() {
  std::error_code error;
  // /proc/self/exe links to the running executable, so the default follows the program wherever it
  // lies. Without it, the default is relative to the working directory.
  auto executable = std::filesystem::read_symlink("/proc/self/exe", error);
  if (error) return std::filesystem::path("demo/Kelvora");
  return executable.parent_path() / "demo" / "Kelvora";
}

Result<int> parse_port(const std::string& option, const std::string& text) {
  int port = -1;
  auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), port);
  // The whole text must be a number in range. "8080x" and "" fail; "-1" parses but is below 0;
  // "99999999999" overflows int, which from_chars also reports as an error.
  if (error != std::errc() || end != text.data() + text.size() || port < 0 || port > 65535) {
    return fail(option + " needs a port number from 0 to 65535, not \"" + text + "\"");
  }
  return port;
}

}  // namespace

std::string service_usage() {
  return "usage: wrenfall-dev-service [--http-port N] [--https-port N] [--data DIR] [--game DIR]\n"
         "  --http-port N   account backend and documents (default 8080; 0 = any free port)\n"
         "  --https-port N  file server (default 8443; 0 = any free port)\n"
         "  --data DIR      where the certificates are kept\n"
         "                  (default $XDG_DATA_HOME or ~/.local/share, /wrenfall-dev-service)\n"
         "  --game DIR      the installation whose files are served (default demo/Kelvora\n"
         "                  beside this program)\n"
         "Listens on 127.0.0.1 only.\n";
}

Result<ServiceOptions> parse_service_options(const std::vector<std::string>& arguments) {
  ServiceOptions options;
  options.data_folder = default_data_folder();
  options.game_folder = default_game_folder();
  for (size_t index = 0; index < arguments.size(); ++index) {
    const std::string& option = arguments[index];
    // Help does not end parsing, so a later bad option still fails.
    if (option == "--help" || option == "-h") {
      options.show_help = true;
      continue;
    }
    if (option != "--http-port" && option != "--https-port" && option != "--data" &&
        option != "--game") {
      return fail("unknown option \"" + option + "\"");
    }
    if (index + 1 == arguments.size()) return fail(option + " needs a value");
    // The next argument is the value whatever it looks like, so "--data --game" makes "--game" the
    // data folder.
    const std::string& value = arguments[++index];
    if (option == "--http-port" || option == "--https-port") {
      auto port = parse_port(option, value);
      if (!port) return std::move(port).take_error();
      (option == "--http-port" ? options.http_port : options.https_port) = *port;
    } else if (value.empty()) {
      return fail(option + " needs a folder");
    } else if (option == "--data") {
      options.data_folder = value;
    } else {
      options.game_folder = value;
    }
  }
  return options;
}
