/*
 * Provides command_output, which runs a shell command through popen and returns its whole standard
 * output, or an empty string if popen fails.
 */
#pragma once

#include <cstdio>
#include <string>

#include "support/temporary_folder.h"

// Standard output of a shell command.
inline std::string command_output(const std::string& command) {
  std::string output;
  if (FILE* pipe = ::popen(command.c_str(), "r")) {
    char buffer[4096];
    std::size_t count;
    while ((count = std::fread(buffer, 1, sizeof buffer, pipe)) > 0) output.append(buffer, count);
    ::pclose(pipe);
  }
  return output;
}
