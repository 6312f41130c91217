/*
 * Tests for spawn and wait. They check that arguments reach the child one by one, that exit codes
 * and killing signals are told apart, and that a failed start yields the system's message with its
 * error number.
 */
#include "runtime/child_process.h"

#include <gtest/gtest.h>

#include <csignal>
#include <filesystem>

namespace process {
namespace {

TEST(ChildProcess, CarriesArgumentsAndExitCode) {
  // "sh" becomes $0, so $# counts "a b" and the empty string as two arguments, and the child exits
  // with 2 + 40 = 42.
  auto child = spawn("/bin/sh", {"-c", "exit $(( $# + 40 ))", "sh", "a b", ""});
  ASSERT_TRUE(child) << child.error();
  auto status = child->wait();
  ASSERT_TRUE(status);
  EXPECT_FALSE(status->signaled);
  EXPECT_EQ(status->code, 42u);
}

TEST(ChildProcess, ReportsASignalInsteadOfACode) {
  auto child = spawn("/bin/sh", {"-c", "kill -SEGV $$"});
  ASSERT_TRUE(child);
  auto status = child->wait();
  ASSERT_TRUE(status);
  EXPECT_TRUE(status->signaled);
  EXPECT_EQ(status->signal, SIGSEGV);
}

TEST(ChildProcess, StartFailuresCarryTheSystemText) {
  auto missing = spawn("/nonexistent/Kelvora.exe", {});
  ASSERT_FALSE(missing);
  // A start failure is worded as the system's message followed by "(os error N)", here ENOENT for
  // a path that does not exist.
  EXPECT_EQ(missing.error(), "No such file or directory (os error 2)");

  auto folder = spawn(std::filesystem::temp_directory_path().string(), {});
  ASSERT_FALSE(folder);
  // Running a directory fails with EACCES, number 13, rather than with a missing-file error.
  EXPECT_EQ(folder.error(), "Permission denied (os error 13)");
}

}  // namespace
}  // namespace process
