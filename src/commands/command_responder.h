#pragma once

#include <atomic>
#include <memory>
#include <string>

#include "commands/command_call.h"

// Settles one page call exactly once. The dispatcher puts it in front of the shell's
// responder, so that a second resolve or reject from any code path is ignored, and a call
// that nobody settled (its task was dropped before it finished) is still rejected: a page
// never awaits an answer that cannot come.
class OnceResponder final : public CommandResponder {
 public:
  OnceResponder(std::string command, std::shared_ptr<CommandResponder> inner);
  ~OnceResponder() override;
  OnceResponder(const OnceResponder&) = delete;
  OnceResponder& operator=(const OnceResponder&) = delete;

  void resolve(Json value) override;
  void reject(Json value) override;
  // Rejects with the bare error text, as every rejection of the backend does.
  void reject_text(const std::string& text) { reject(Json(text)); }
  bool settled() const { return m_settled.load(std::memory_order_acquire); }

 private:
  bool claim() { return !m_settled.exchange(true, std::memory_order_acq_rel); }

  std::string m_command;
  std::shared_ptr<CommandResponder> m_inner;
  std::atomic<bool> m_settled{false};
};

// The rejection of a call that was dropped without an answer.
std::string dropped_call_text(const std::string& command);
