// A game that crashes, launched as the launcher launches it, on the real Win32 API only: the
// stand-in has no crash of its own to model.

#include <gtest/gtest.h>

#include "kelvoralib/bridge_test_fixture.h"
#include "kelvoralib/credentials.h"

namespace {

TEST(GameLaunch, ACrashingGameEndsWithTheAccessViolationCodeAndTheBridgeStaysUp) {
  test_desktop::use_private_desktop();
  RecordedLog::get();
  set_credentials("12345", "", "ticket", "EUR", "C:\\Kelvora\\Binaries\\Kelvora.exe");
  bridge_test::BridgeRun bridge;
  ASSERT_NE(bridge.window, nullptr);

  auto game = test_process::start(test_process::this_program().parent_path() / "crashing-game.exe",
                                  {"-LANGUAGEEXT=EUR"});
  ASSERT_TRUE(game.started());
  // As the status text shows it: 3221225477.
  EXPECT_EQ(game.wait(), 0xC0000005);

  EXPECT_EQ(
      bridge_test::run_client("1").transcript,
      (std::vector<std::string>{"reply 2 launcher 31003200330034003500", "request 1 result 1"}));
  bridge.post_exit();
  EXPECT_TRUE(bridge.finish());
}

}  // namespace
