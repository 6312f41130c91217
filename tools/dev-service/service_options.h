#pragma once

#include <filesystem>
#include <string>
#include <vector>

#include "runtime/result.h"

// What one run of the development service listens on and serves. Ports of 0 ask the system
// for free ports; the chosen ones are printed once bound.
struct ServiceOptions {
  int http_port = 8080;
  int https_port = 8443;
  std::filesystem::path data_folder;
  std::filesystem::path game_folder;
  bool show_help = false;
};

std::string service_usage();

// Reads the command line (without the program name); an error text names the bad option.
Result<ServiceOptions> parse_service_options(const std::vector<std::string>& arguments);
