/*
 * Builds the rejection text for a command whose body threw instead of answering.
 */
#include "app/command_wrappers.h"

std::string body_fault_text(const std::string& command, const char* what) {
  std::string text = "command " + command + " failed unexpectedly";
  if (what && *what) {
    text += ": ";
    text += what;
  }
  return text;
}
