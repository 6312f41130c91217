/*
 * Wraps the shell's responder so that the first resolve or reject wins: claim flips the settled
 * flag atomically, and only the caller that flipped it forwards. The destructor claims too, so a
 * call that was never settled is rejected.
 */
#include "commands/command_responder.h"

#include <utility>

OnceResponder::OnceResponder(std::string command, std::shared_ptr<CommandResponder> inner)
    : m_command(std::move(command)), m_inner(std::move(inner)) {}

OnceResponder::~OnceResponder() {
  if (claim() && m_inner) {
    try {
      // Rejects with the text from dropped_call_text, naming the command.
      m_inner->reject(Json(dropped_call_text(m_command)));
    } catch (...) {
      // A destructor must not throw; the shell's responder is not expected to either.
    }
  }
}

void OnceResponder::resolve(Json value) {
  if (claim() && m_inner) m_inner->resolve(std::move(value));
}

void OnceResponder::reject(Json value) {
  if (claim() && m_inner) m_inner->reject(std::move(value));
}

std::string dropped_call_text(const std::string& command) {
  return "command " + command + " was dropped without an answer";
}
