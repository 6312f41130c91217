#pragma once

#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "kelvoralib/library_logger.h"
#include "runtime/log.h"

// The process's logger can be installed once, so the app tests share this one: the real
// `LibraryLogger` (as start-up installs it, maximum level Info) with a recorder in front
// that also keeps every record that reaches it, whatever its target.
class InstalledLogger {
 public:
  struct Seen {
    logging::Level level;
    std::string target;
    std::string message;
  };

  static InstalledLogger& get() {
    static InstalledLogger* instance = [] {
      auto* shared = new InstalledLogger();
      auto [sender, receiver] = library_log_channel();
      shared->m_library_lines.emplace(std::move(receiver));
      auto tee = std::make_unique<Tee>(shared, std::move(sender));
      if (!logging::set_logger(std::move(tee))) std::abort();
      logging::set_max_level(logging::LevelFilter::Info);
      return shared;
    }();
    return *instance;
  }

  std::vector<Seen> seen() const {
    std::lock_guard lock(m_mutex);
    return m_seen;
  }
  // The receiving end of `library_log_channel`; one test takes it.
  runtime::Receiver<LogLine> take_library_lines() { return std::move(*m_library_lines); }

 private:
  class Tee : public logging::Logger {
   public:
    Tee(InstalledLogger* owner, runtime::Sender<LogLine> sender)
        : m_owner(owner), m_library(std::move(sender)) {}
    bool enabled(logging::Level, std::string_view) const override { return true; }
    void log(const logging::Record& record) override {
      {
        std::lock_guard lock(m_owner->m_mutex);
        m_owner->m_seen.push_back({record.level, std::string(record.target), record.message()});
      }
      m_library.log(record);
    }
    void flush() override {}

   private:
    InstalledLogger* m_owner;
    LibraryLogger m_library;
  };

  mutable std::mutex m_mutex;
  std::vector<Seen> m_seen;
  std::optional<runtime::Receiver<LogLine>> m_library_lines;
};
