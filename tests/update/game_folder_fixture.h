#pragma once

#include <unistd.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <optional>
#include <string>

#include "runtime/task_runtime.h"
#include "support/recording_app.h"
#include "temporary_folder.h"

// A temporary working folder holding `kelvora_config.ini`, whose game folder is
// `game()`, made the current directory for the test (tests run one per process), and a
// recording window for the events.
template <class T>
runtime::Task<void> store_outcome(runtime::Task<T> task, std::optional<T>& outcome) {
  outcome.emplace(co_await std::move(task));
}

class GameFolderTest : public ::testing::Test {
 protected:
  void SetUp() override {
    m_previous = std::filesystem::current_path();
    std::filesystem::create_directories(game());
    write_settings(game().string());
    std::filesystem::current_path(m_root.path());
  }
  void TearDown() override { std::filesystem::current_path(m_previous); }

  void write_settings(const std::string& game_path) {
    m_root.write("kelvora_config.ini", "[game]\npath=" + game_path + "\nlang=EUR\n");
  }

  std::filesystem::path game() const { return m_root.path() / "game"; }
  std::filesystem::path root() const { return m_root.path(); }
  std::filesystem::path write_game_file(const std::string& relative,
                                        const std::string& content) const {
    return m_root.write(std::filesystem::path("game") / relative, content);
  }

  // Runs a command body to its end on the shell's runtime.
  template <class T>
  static T run(runtime::Task<T> task) {
    std::optional<T> outcome;
    runtime::shell_runtime().block_on(store_outcome(std::move(task), outcome));
    return std::move(*outcome);
  }

  std::shared_ptr<RecordingWindow> m_window = std::make_shared<RecordingWindow>();

 private:
  TemporaryFolder m_root;
  std::filesystem::path m_previous;
};
