#pragma once

#include <cstdlib>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "runtime/log.h"

// The process's logger can be installed once, so the library's tests share this one: it
// keeps every record at the start-up's maximum level Info, from any thread.
class RecordedLog {
 public:
  struct Line {
    logging::Level level;
    std::string target;
    std::string message;
    bool operator==(const Line&) const = default;
  };

  static RecordedLog& get() {
    static RecordedLog* instance = [] {
      auto* shared = new RecordedLog();
      if (!logging::set_logger(std::make_unique<Recorder>(shared))) std::abort();
      logging::set_max_level(logging::LevelFilter::Info);
      return shared;
    }();
    return *instance;
  }

  // A mark before the lines of interest; `since(mark)` returns what followed it.
  std::size_t mark() const {
    std::lock_guard lock(m_mutex);
    return m_lines.size();
  }
  std::vector<Line> since(std::size_t mark) const {
    std::lock_guard lock(m_mutex);
    return {m_lines.begin() + static_cast<std::ptrdiff_t>(mark), m_lines.end()};
  }

 private:
  class Recorder : public logging::Logger {
   public:
    explicit Recorder(RecordedLog* owner) : m_owner(owner) {}
    bool enabled(logging::Level, std::string_view) const override { return true; }
    void log(const logging::Record& record) override {
      std::lock_guard lock(m_owner->m_mutex);
      m_owner->m_lines.push_back({record.level, std::string(record.target), record.message()});
    }
    void flush() override {}

   private:
    RecordedLog* m_owner;
  };

  mutable std::mutex m_mutex;
  std::vector<Line> m_lines;
};
