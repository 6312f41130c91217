/*
 * Tests configuration lookups: get_config_value reads the built-in configuration, while
 * parse_config turns JSON text into a result that lookup_config_value queries. A missing or
 * non-string key fails with "<key> must be set in config.json", and once parsing has failed, every
 * lookup returns the parse error instead.
 */
#include <gtest/gtest.h>

#include <string>
#include <thread>
#include <vector>

#include "settings/service_config.h"

namespace {

TEST(ServiceConfiguration, HoldsTheSixAddresses) {
  // Five HTTP addresses on port 8080 with their fixed paths; FILE_SERVER_URL, the sixth, is
  // checked on its own as https with no path.
  const std::vector<std::pair<const char*, const char*>> keys = {
      {"LOGIN_ACTION_URL", "/launcher/LoginAction"},
      {"ACCOUNT_INFO_ACTION_URL", "/launcher/GetAccountInfoAction"},
      {"HASH_FILE_URL", "/public/files/hash-file.json"},
      {"SERVER_LIST_URL", "/kelvora/ServerList.json"},
      {"SIGNUP_ACTION_URL", "/launcher/SignupAction"},
  };
  for (const auto& [key, path] : keys) {
    auto value = get_config_value(key);
    ASSERT_TRUE(value) << key;
    EXPECT_TRUE(value->starts_with("http://")) << *value;
    EXPECT_TRUE(value->ends_with(std::string(":8080") + path)) << *value;
  }
  auto file_server = get_config_value("FILE_SERVER_URL");
  ASSERT_TRUE(file_server);
  EXPECT_TRUE(file_server->starts_with("https://"));
  EXPECT_EQ(file_server->find('/', std::string("https://").size()), std::string::npos)
      << "no path, no trailing slash: " << *file_server;
}

TEST(ServiceConfiguration, UnknownOrNonStringKeysMustBeSet) {
  // Keys are case-sensitive, and an empty key still yields the message, which then starts with a
  // space.
  EXPECT_EQ(get_config_value("login_action_url").error(),
            "login_action_url must be set in config.json");
  EXPECT_EQ(get_config_value("").error(), " must be set in config.json");

  auto config = parse_config(
      R"({"NULL": null, "NUMBER": 8080, "FLAG": true, "LIST": ["a"], "MAP": {"a": "b"},
          "ESCAPED": "http://h/\u00e9\"q"})");
  ASSERT_TRUE(config);
  // Only string values count: null, numbers, booleans, arrays and objects fail the same way as an
  // absent key.
  for (const char* key : {"NULL", "NUMBER", "FLAG", "LIST", "MAP", "MISSING"}) {
    EXPECT_EQ(lookup_config_value(config, key).error(),
              std::string(key) + " must be set in config.json");
  }
  EXPECT_EQ(*lookup_config_value(config, "ESCAPED"), "http://h/\xC3\xA9\"q");
  // A top-level array has no keys, so even a listed name fails.
  EXPECT_EQ(lookup_config_value(parse_config("[\"LOGIN_ACTION_URL\"]"), "LOGIN_ACTION_URL").error(),
            "LOGIN_ACTION_URL must be set in config.json");
}

TEST(ServiceConfiguration, TextThatIsNotJsonFailsEveryLookup) {
  auto config = parse_config("{\"LOGIN_ACTION_URL\": ");
  ASSERT_FALSE(config);
  EXPECT_TRUE(config.error().starts_with("Failed to parse config")) << config.error();
  // The lookup passes on the parse error unchanged.
  EXPECT_EQ(lookup_config_value(config, "LOGIN_ACTION_URL").error(), config.error());

  // The prefix before the brackets is 39 characters, so the 128th '[' sits at column 167. Inside
  // the outer object it opens depth 129, one past the limit of 128 named in the message.
  auto deep = parse_config(R"({"LOGIN_ACTION_URL": "http://h/", "x": )" + std::string(128, '[') +
                           std::string(128, ']') + "}");
  ASSERT_FALSE(deep);
  EXPECT_EQ(deep.error(),
            "Failed to parse config: [json.exception.parse_error.101] parse error at line 1, "
            "column 167: syntax error while parsing value - arrays and objects nested more "
            "than 128 deep");
}

TEST(ServiceConfiguration, ConcurrentLookupsAgree) {
  std::vector<std::thread> threads;
  std::vector<std::string> seen(8);
  // Eight threads look up the same key at once, and every result must equal the first.
  for (std::size_t i = 0; i < seen.size(); ++i) {
    threads.emplace_back([&seen, i] { seen[i] = get_config_value("HASH_FILE_URL").value(); });
  }
  for (auto& thread : threads) thread.join();
  for (const auto& value : seen) EXPECT_EQ(value, seen.front());
}

}  // namespace
