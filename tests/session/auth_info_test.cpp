/*
 * Drives the set_auth_info and handle_logout commands through RecordingApp and reads the shared
 * session back through AUTH_INFO(). Setting replaces all four fields at once, and a bad argument
 * leaves the session as it was. Logout waits for the is_launching lock, then empties the session
 * and clears the flag. The log names the account, but the key only appears masked, one asterisk
 * per character.
 */
#include <gtest/gtest.h>

#include "session/auth_info.h"
#include "support/installed_logger.h"
#include "support/recording_app.h"

namespace {

// Copies the session out of what read() returns, so tests compare plain values.
AuthInfo current() {
  return *AUTH_INFO().read();
}

// Builds the command's argument object with its camelCase keys; userNo is taken as a 32-bit
// integer.
Json auth_arguments(const char* key, const char* name, std::int32_t number, const char* count) {
  return {{"authKey", key}, {"userName", name}, {"userNo", number}, {"characterCount", count}};
}

TEST(AccountSession, SetReplacesAllFourFieldsAndLogoutEmptiesThem) {
  auto app = std::make_shared<RecordingApp>();
  auto settlement = app->call("set_auth_info", auth_arguments("key-1", "alice", 42, "2800|2800,1"));
  EXPECT_TRUE(settlement.resolved());
  EXPECT_TRUE(settlement.value.is_null());
  EXPECT_EQ(current(), (AuthInfo{"alice", 42, "2800|2800,1", "key-1"}));

  // Empty strings and a negative number are stored as given.
  EXPECT_TRUE(app->call("set_auth_info", auth_arguments("", "", -5, "")).resolved());
  EXPECT_EQ(current(), (AuthInfo{"", -5, "", ""}));

  EXPECT_TRUE(app->call("set_auth_info", auth_arguments("key-2", "bob", 7, "x")).resolved());
  *app->state()->is_launching->try_lock().value() = true;
  // An argument handle_logout doesn't use, such as "ignored", is not an error.
  settlement = app->call("handle_logout", {{"ignored", true}});
  EXPECT_TRUE(settlement.resolved());
  EXPECT_TRUE(settlement.value.is_null());
  EXPECT_EQ(current(), AuthInfo{});
  // The flag, set true before logout, is false afterwards.
  EXPECT_FALSE(*app->state()->is_launching->try_lock().value());
}

TEST(AccountSession, ABadArgumentLeavesTheSessionAsItWas) {
  auto app = std::make_shared<RecordingApp>();
  ASSERT_TRUE(app->call("set_auth_info", auth_arguments("k", "n", 1, "c")).resolved());
  // 2147483648 is one past the i32 maximum, so the whole call fails and none of the other fields,
  // valid as they are, is taken.
  auto settlement = app->call("set_auth_info", {{"authKey", "other"},
                                                {"userName", "other"},
                                                {"userNo", 2147483648LL},
                                                {"characterCount", "other"}});
  EXPECT_EQ(settlement.error_text(),
            "invalid args `userNo` for command `set_auth_info`: invalid value: integer "
            "`2147483648`, expected i32");
  EXPECT_EQ(current(), (AuthInfo{"n", 1, "c", "k"}));
}

TEST(AccountSession, LogoutWaitsForTheLaunchingFlag) {
  auto app = std::make_shared<RecordingApp>();
  ASSERT_TRUE(app->call("set_auth_info", auth_arguments("k", "n", 1, "c")).resolved());
  auto held = app->state()->is_launching->try_lock();
  ASSERT_TRUE(held);
  **held = true;
  // invoke returns a responder without waiting for the result, unlike call.
  auto responder = app->invoke("handle_logout");
  // Held elsewhere (a launch under way): sign-out waits and changes nothing yet.
  EXPECT_FALSE(responder->wait(std::chrono::milliseconds(100)));
  EXPECT_EQ(current().auth_key, "k");
  // Dropping the guard releases is_launching, and the pending logout then completes.
  held.reset();
  ASSERT_TRUE(responder->wait());
  EXPECT_EQ(current(), AuthInfo{});
  EXPECT_FALSE(*app->state()->is_launching->try_lock().value());
}

TEST(AccountSession, RecordsNameTheAccountButNeverTheKey) {
  auto& logger = InstalledLogger::get();
  auto app = std::make_shared<RecordingApp>();
  ASSERT_TRUE(
      app->call("set_auth_info", auth_arguments("s3cr3t-key", "carol", 9, "1|2,3")).resolved());
  std::vector<std::string> messages;
  // Only records with the target "wrenfall" are kept; the last five are the lines set_auth_info
  // wrote.
  for (const auto& seen : logger.seen()) {
    if (seen.target == "wrenfall") messages.push_back(seen.message);
  }
  ASSERT_GE(messages.size(), 5u);
  std::vector<std::string> last(messages.end() - 5, messages.end());
  EXPECT_EQ(last, (std::vector<std::string>{"Auth info set from frontend:", "User Name: carol",
                                            "User No: 9", "Character Count: 1|2,3",
                                            "Auth Key: **********"}));
  // No record of any target holds any part of the key.
  for (const auto& seen : logger.seen()) EXPECT_EQ(seen.message.find("s3cr3t"), std::string::npos);
}

TEST(AccountSession, TheKeyIsMaskedCharacterByCharacter) {
  EXPECT_EQ(mask_secret("abc-123"), "*******");
  // "é✓" is five UTF-8 bytes but two characters, and it gives two asterisks.
  EXPECT_EQ(mask_secret("é✓"), "**");
  EXPECT_EQ(mask_secret(""), "");
}

}  // namespace
