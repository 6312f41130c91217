// The local development service: the endpoints of the launcher's default configuration with
// demo data, on loopback only. It stands in for the real service so that the launcher can
// be run and tested on one machine; it is never shipped.
#include <pthread.h>
#include <signal.h>
#include <sys/socket.h>

#include <chrono>
#include <cstdio>
#include <string>
#include <thread>
#include <vector>

#include "access_log.h"
#include "demo_accounts.h"
#include "installation_hash_file.h"
#include "service_options.h"
#include "service_routes.h"
#include "tls_identity.h"

namespace {

namespace fs = std::filesystem;

constexpr const char* kLoopback = "127.0.0.1";

// Port 0 asks the system for a free one; the port actually bound is returned, or -1.
// Only SO_REUSEADDR (restarts are not held up by old connections): the library's default
// also sets SO_REUSEPORT, with which a second service would share a taken port silently.
int bind_loopback(httplib::Server& server, int port) {
  server.set_socket_options([](socket_t socket) {
    int yes = 1;
    setsockopt(socket, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof yes);
  });
  if (port == 0) return server.bind_to_any_port(kLoopback);
  return server.bind_to_port(kLoopback, port) ? port : -1;
}

int run(const ServiceOptions& options) {
  std::error_code error;
  fs::path data_folder = fs::absolute(options.data_folder, error);
  fs::path game_folder = fs::absolute(options.game_folder, error);

  auto identity = ensure_tls_identity(data_folder);
  if (!identity) {
    print_error_line("wrenfall-dev-service: " + identity.error());
    return 1;
  }
  print_line("CA certificate: " + identity->ca_certificate.string());

  // Stop signals are taken by sigwait below; the servers' threads inherit the blocked mask.
  sigset_t stop_signals;
  sigemptyset(&stop_signals);
  sigaddset(&stop_signals, SIGINT);
  sigaddset(&stop_signals, SIGTERM);
  sigaddset(&stop_signals, SIGHUP);
  pthread_sigmask(SIG_BLOCK, &stop_signals, nullptr);
  signal(SIGPIPE, SIG_IGN);

  httplib::Server backend;
  httplib::SSLServer file_server(identity->server_certificate.c_str(),
                                 identity->server_key.c_str());
  if (!file_server.is_valid()) {
    print_error_line("wrenfall-dev-service: cannot load the certificate in " +
                     data_folder.string() + "; delete that folder to make a new one");
    return 1;
  }
  int http_port = bind_loopback(backend, options.http_port);
  int https_port = http_port < 0 ? -1 : bind_loopback(file_server, options.https_port);
  if (http_port < 0 || https_port < 0) {
    int port = http_port < 0 ? options.http_port : options.https_port;
    print_error_line("wrenfall-dev-service: cannot listen on " + std::string(kLoopback) + ":" +
                     std::to_string(port) +
                     ": the port is taken by another program (or not allowed)");
    return 1;
  }

  std::string file_server_url =
      "https://" + std::string(kLoopback) + ":" + std::to_string(https_port);
  InstallationHashFile hash_file = build_installation_hash_file(game_folder, file_server_url);
  if (!hash_file.warnings.empty()) {
    std::string warnings = hash_file.warnings;
    warnings.pop_back();
    print_error_line(warnings);
  }
  print_line("Game files: " + game_folder.string() + " (" + std::to_string(hash_file.file_count) +
             " files, " + std::to_string(hash_file.total_size) + " bytes in the hash file)");

  add_common_handlers(backend, "http");
  add_backend_routes(backend, hash_file.document.dump());
  add_common_handlers(file_server, "https");
  add_file_server_routes(file_server, fs::canonical(game_folder, error));

  std::thread backend_thread([&backend] { backend.listen_after_bind(); });
  std::thread file_thread([&file_server] { file_server.listen_after_bind(); });
  // A stop asked for before a server runs would be lost and leave its thread listening.
  while (!backend.is_running() || !file_server.is_running()) {
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  print_line("Account backend: http://" + std::string(kLoopback) + ":" + std::to_string(http_port));
  print_line("File server: " + file_server_url);
  for (const DemoAccount& account : demo_accounts()) {
    print_line("Demo account: " + std::string(account.login) + " (privilege " +
               std::to_string(account.privilege) + ")");
  }
  print_line("Ready; Ctrl+C stops the service.");

  int received = 0;
  sigwait(&stop_signals, &received);
  backend.stop();
  file_server.stop();
  backend_thread.join();
  file_thread.join();
  print_line("Stopped.");
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  auto options = parse_service_options(std::vector<std::string>(argv + 1, argv + argc));
  if (!options) {
    std::fprintf(stderr, "wrenfall-dev-service: %s\n%s", options.error().c_str(),
                 service_usage().c_str());
    return 2;
  }
  if (options->show_help) {
    std::fputs(service_usage().c_str(), stdout);
    return 0;
  }
  return run(*options);
}
