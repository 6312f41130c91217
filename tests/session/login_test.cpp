/*
 * Tests login against a loopback backend with a sign-in POST endpoint and an account-info GET
 * endpoint. login_using posts the credentials form-encoded and answers the sign-in body, compacted
 * when it is JSON and unchanged otherwise. Only for a JSON body does it then ask the account-info
 * endpoint, passing the compact text of UserNo as accountDBID. It prints each response body with
 * AuthKey masked. Other tests cover client errors, the 1 MiB body limit, mask_auth_key alone and
 * the login command's argument checks.
 */
#include "session/login.h"

#include <gtest/gtest.h>

#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <string>

#include "runtime/task_runtime.h"
#include "support/hostile_replies.h"
#include "support/recording_app.h"
#include "support/test_server.h"

namespace {

// Wraps the task's Result in an optional, which sign_in unwraps with *result after block_on.
template <class T>
runtime::Task<std::optional<Result<T>>> optional_of(runtime::Task<Result<T>> task) {
  co_return co_await std::move(task);
}

// What the sign-in endpoint replies; by default status 200 with a JSON content type.
struct Answer {
  int status = 200;
  std::string body;
  std::string content_type = "application/json";
};

constexpr const char* kSignInPath = "/launcher/LoginAction";
constexpr const char* kAccountInfoPath = "/launcher/GetAccountInfoAction";
constexpr const char* kAccountInfoBody = R"({"AccountInfo":"ok","AuthKey":"info-key-77"})";

// A sign-in endpoint and an account-info endpoint on one loopback backend.
class LoginTest : public ::testing::Test {
 protected:
  LoginTest() {
    // The handler reads m_sign_in under m_mutex, because the server's thread serves requests while
    // the test thread replaces the reply through answer_sign_in.
    m_backend.post(kSignInPath, [this](const httplib::Request&, httplib::Response& res) {
      std::lock_guard lock(m_mutex);
      res.status = m_sign_in.status;
      res.set_content(m_sign_in.body, m_sign_in.content_type);
    });
    m_backend.get(kAccountInfoPath, [](const httplib::Request&, httplib::Response& res) {
      res.set_content(kAccountInfoBody, "application/json");
    });
    m_backend.start();
    // Maps the config keys login_using asks for to the backend's URLs; tests point entries at dead
    // or hostile servers, or erase them.
    m_endpoints = {{"LOGIN_ACTION_URL", m_backend.url(kSignInPath)},
                   {"ACCOUNT_INFO_ACTION_URL", m_backend.url(kAccountInfoPath)}};
  }

  void answer_sign_in(Answer answer) {
    std::lock_guard lock(m_mutex);
    m_sign_in = std::move(answer);
  }

  // Runs `login` against the backend; `printed` receives what it wrote to standard output.
  Result<std::string> sign_in(std::string username, std::string password,
                              std::string* printed = nullptr) {
    // The lookup answers from a copy taken now; a missing key fails with "<key> must be set in
    // config.json".
    auto endpoints = m_endpoints;
    auto lookup = [endpoints](std::string_view key) -> Result<std::string> {
      auto found = endpoints.find(std::string(key));
      if (found == endpoints.end()) return fail(std::string(key) + " must be set in config.json");
      return found->second;
    };
    // Standard output is captured around the whole call, because login prints the response bodies
    // there.
    testing::internal::CaptureStdout();
    auto result = m_runtime.block_on(
        optional_of(login_using(lookup, std::move(username), std::move(password))));
    std::string out = testing::internal::GetCapturedStdout();
    if (printed) *printed = out;
    return std::move(*result);
  }

  std::vector<test::RecordedRequest> account_info_requests() const {
    std::vector<test::RecordedRequest> found;
    for (auto& request : m_backend.requests()) {
      if (request.path == kAccountInfoPath) found.push_back(request);
    }
    return found;
  }

  runtime::Runtime m_runtime{2};
  test::TestServer m_backend;
  std::map<std::string, std::string> m_endpoints;
  std::mutex m_mutex;
  // Until a test says otherwise, sign-in answers 200 with "{}".
  Answer m_sign_in{200, "{}"};
};

TEST_F(LoginTest, PostsBothFieldsFormEncodedByteForByte) {
  // A body that is not JSON keeps login from asking for account info, so each case makes exactly
  // one request.
  answer_sign_in({200, "not json", "text/plain"});
  struct Case {
    std::string username, password, body;
  } cases[] = {
      {"", "", "login=&password="},
      {"ann", "p&w=1+2% x", "login=ann&password=p%26w%3D1%2B2%25+x"},
      {"J\xC3\xBCrgen", "\xE2\x82\xAC*-._~", "login=J%C3%BCrgen&password=%E2%82%AC*-._%7E"},
  };
  // In the form body '&', '=', '+' and '%' are percent-encoded and a space becomes '+'. '*', '-',
  // '.' and '_' pass as they are, but '~' becomes %7E, and non-ASCII bytes are encoded one by one.
  for (const auto& c : cases) {
    auto answer = sign_in(c.username, c.password);
    ASSERT_TRUE(answer) << answer.error();
    EXPECT_EQ(*answer, "not json");
  }
  auto requests = m_backend.requests();
  ASSERT_EQ(requests.size(), std::size(cases));
  for (std::size_t i = 0; i < std::size(cases); ++i) {
    EXPECT_EQ(requests[i].method, "POST");
    EXPECT_EQ(requests[i].body, cases[i].body);
    EXPECT_EQ(requests[i].header("Content-Type"), "application/x-www-form-urlencoded");
    EXPECT_EQ(requests[i].header("Accept"), "*/*");
    // The server's own form decoding gives back exactly what was typed.
    auto field = [&](const char* name) {
      auto found = requests[i].params.find(name);
      return found == requests[i].params.end() ? std::string("<missing>") : found->second;
    };
    EXPECT_EQ(field("login"), cases[i].username);
    EXPECT_EQ(field("password"), cases[i].password);
  }
}

TEST_F(LoginTest, AnswersCompactJsonAndAsksAboutTheAccountNumber) {
  answer_sign_in({200, R"( { "Return" : true, "Msg" : "ok", "AuthKey" : "k3y-S3cret",
      "UserName" : "Ann", "UserNo" : 12345, "CharacterCount" : "2800|2800,1",
      "Permission" : 0, "Privilege" : 3 } )"});
  std::string printed;
  auto answer = sign_in("ann", "hunter2&more", &printed);
  ASSERT_TRUE(answer) << answer.error();
  // The compact answer keeps member order and drops all whitespace between tokens.
  EXPECT_EQ(*answer,
            R"({"Return":true,"Msg":"ok","AuthKey":"k3y-S3cret","UserName":"Ann","UserNo":12345,)"
            R"("CharacterCount":"2800|2800,1","Permission":0,"Privilege":3})");

  auto info = account_info_requests();
  ASSERT_EQ(info.size(), 1u);
  // UserNo 12345 becomes the query accountDBID=12345.
  EXPECT_EQ(info[0].target, std::string(kAccountInfoPath) + "?accountDBID=12345");
  EXPECT_EQ(info[0].header("Accept"), "*/*");

  // The printed lines keep each body's spacing and replace only the characters of AuthKey: 10 for
  // "k3y-S3cret", and 11 for the account-info key.
  EXPECT_EQ(printed, R"(Response body:  { "Return" : true, "Msg" : "ok", "AuthKey" : "**********",
      "UserName" : "Ann", "UserNo" : 12345, "CharacterCount" : "2800|2800,1",
      "Permission" : 0, "Privilege" : 3 } )"
                     "\n"
                     R"(Response body: {"AccountInfo":"ok","AuthKey":"***********"})"
                     "\n");
  // Neither key nor the password appears anywhere in the output.
  EXPECT_EQ(printed.find("k3y-S3cret"), std::string::npos);
  EXPECT_EQ(printed.find("info-key-77"), std::string::npos);
  EXPECT_EQ(printed.find("hunter2"), std::string::npos);
}

TEST_F(LoginTest, AccountNumberIsTheCompactJsonTextOfUserNo) {
  struct Case {
    std::string body, query, answer;
  } cases[] = {
      {R"({"Return":false,"Msg":"wrong password"})", "accountDBID=null",
       R"({"Return":false,"Msg":"wrong password"})"},
      {"42", "accountDBID=null", "42"},
      {R"([1, {"UserNo": 5}])", "accountDBID=null", R"([1,{"UserNo":5}])"},
      {R"({"UserNo": "a b\"c\u00e9"})", R"(accountDBID=%22a%20b\%22c%C3%A9%22)",
       "{\"UserNo\":\"a b\\\"c\xC3\xA9\"}"},
      {R"({"UserNo": -7.0})", "accountDBID=-7.0", R"({"UserNo":-7.0})"},
      // Bytes that are not UTF-8 are replaced before the text is read as JSON.
      {"{\"a\":\"\xFF\"}", "accountDBID=null", "{\"a\":\"\xEF\xBF\xBD\"}"},
      {R"({"UserNo": {"id": [1, 2]}})", "accountDBID={%22id%22:[1,2]}",
       R"({"UserNo":{"id":[1,2]}})"},
      // A repeated member keeps its first place and its last value.
      {R"({"a":1,"UserNo":1,"b":2,"UserNo":9,"a":3})", "accountDBID=9",
       R"({"a":3,"UserNo":9,"b":2})"},
      {R"({"n":1e3,"m":2.50,"s":"tab\there\n","u":18446744073709551615})", "accountDBID=null",
       R"({"n":1000.0,"m":2.5,"s":"tab\there\n","u":18446744073709551615})"},
  };
  // A body with no top-level UserNo gives "null". A string keeps its quotes, with quote, space and
  // é percent-encoded but the backslash left as it is. Braces, brackets, colons and commas pass
  // unencoded, and -7.0 keeps its written form, while 1e3 and 2.50 come back as 1000.0 and 2.5.
  for (const auto& c : cases) {
    answer_sign_in({200, c.body});
    auto before = account_info_requests().size();
    auto answer = sign_in("ann", "pw");
    ASSERT_TRUE(answer) << c.body << ": " << answer.error();
    EXPECT_EQ(*answer, c.answer) << c.body;
    auto info = account_info_requests();
    ASSERT_EQ(info.size(), before + 1) << c.body;
    EXPECT_EQ(info.back().target, std::string(kAccountInfoPath) + "?" + c.query) << c.body;
  }
}

TEST_F(LoginTest, AnyBodyThatIsNotJsonIsAnsweredUnchangedWithoutAskingFurther) {
  // 100000 levels is far past the nesting limit, so this body is treated as not JSON.
  std::string deep(100000, '[');
  deep += std::string(100000, ']');
  struct Case {
    Answer sign_in;
    std::string answer;
  } cases[] = {
      {{500, "Internal Server Error: db down & out", "text/plain"},
       "Internal Server Error: db down & out"},
      {{200, "", "text/plain"}, ""},
      {{200, "[1, 2", "application/json"}, "[1, 2"},
      // Not UTF-8: each bad byte becomes U+FFFD, and the text is not JSON.
      {{200, "ok\xFF\xFE", "text/plain"}, "ok\xEF\xBF\xBD\xEF\xBF\xBD"},
      {{200, "caf\xE9", "text/plain; charset=ISO-8859-1"}, "caf\xC3\xA9"},
      // Nested too deeply to be written back safely.
      {{200, deep, "application/json"}, deep},
  };
  // The content type's charset decodes the body, so the ISO-8859-1 byte E9 becomes C3 A9. Bytes
  // not valid UTF-8 without such a label become U+FFFD each.
  for (const auto& c : cases) {
    answer_sign_in(c.sign_in);
    std::string printed;
    auto answer = sign_in("ann", "pw", &printed);
    ASSERT_TRUE(answer) << answer.error();
    EXPECT_TRUE(*answer == c.answer) << c.sign_in.body.substr(0, 40);
    // For these bodies the printed line is the answer itself, in full.
    EXPECT_TRUE(printed == "Response body: " + c.answer + "\n") << c.sign_in.body.substr(0, 40);
  }
  // No body here is read as JSON, so account info is never requested.
  EXPECT_TRUE(account_info_requests().empty());
}

TEST_F(LoginTest, TheResponseBodyLineNeverHoldsTheKey) {
  const std::string key = "k3y-S3cret";
  const std::string bom = "\xEF\xBB\xBF";
  const std::string object = R"({"AuthKey":"k3y-S3cret","UserNo":5})";
  const std::string masked = R"({"AuthKey":"**********","UserNo":5})";
  // This line stands for the whole body when it begins as an object but the reader refuses it,
  // because such a body could hold the key unmasked.
  const std::string withheld = "Response body: (withheld: unreadable JSON object)\n";
  const std::string too_deep =
      R"({"AuthKey":"k3y-S3cret","x":)" + std::string(200, '[') + std::string(200, ']') + "}";
  // hostile never closes its 100000 brackets.
  const std::string hostile = R"({"AuthKey":"k3y-S3cret","x":)" + std::string(100000, '[');
  struct Case {
    std::string body, answer, printed;
  } cases[] = {
      // Read as JSON, so the key is masked and the account is asked about.
      {bom + object, R"({"AuthKey":"k3y-S3cret","UserNo":5})",
       "Response body: " + bom + masked + "\n"},
      {bom + " \n" + object, R"({"AuthKey":"k3y-S3cret","UserNo":5})",
       "Response body: " + bom + " \n" + masked + "\n"},
      // Refused as JSON: answered unchanged, but the line shows none of it.
      {R"({"AuthKey":"k3y-S3cret")", R"({"AuthKey":"k3y-S3cret")", withheld},
      {object + " trailing", object + " trailing", withheld},
      {bom + R"({"AuthKey":"k3y-S3cret",)", bom + R"({"AuthKey":"k3y-S3cret",)", withheld},
      {too_deep, too_deep, withheld},
      {hostile, hostile, withheld},
  };
  // The answer, being compact JSON, drops the BOM and whitespace, while the printed line keeps the
  // body as sent with only the key masked.
  for (const auto& c : cases) {
    answer_sign_in({200, c.body});
    std::string printed;
    auto answer = sign_in("ann", "pw", &printed);
    ASSERT_TRUE(answer) << answer.error();
    EXPECT_TRUE(*answer == c.answer) << c.body.substr(0, 40);
    // starts_with is used because, for a body read as JSON, a second line for the account-info
    // reply follows.
    EXPECT_TRUE(printed.starts_with(c.printed)) << printed.substr(0, 80);
    EXPECT_EQ(printed.find(key), std::string::npos) << printed.substr(0, 80);
  }
}

TEST_F(LoginTest, FailuresOfEitherRequestRejectWithTheClientsText) {
  // No server listens on this port, so each request to it fails to connect.
  int port = test::closed_port();
  std::string dead = "http://127.0.0.1:" + std::to_string(port);

  m_endpoints["LOGIN_ACTION_URL"] = dead + kSignInPath;
  auto no_backend = sign_in("ann", "pw");
  ASSERT_FALSE(no_backend);
  // Only the prefix is checked; the client's own description follows the colon.
  EXPECT_EQ(
      no_backend.error().rfind("error sending request for url (" + dead + kSignInPath + "): ", 0),
      0u)
      << no_backend.error();

  // The sign-in succeeds, then the account-info request fails: still a rejection.
  m_endpoints["LOGIN_ACTION_URL"] = m_backend.url(kSignInPath);
  m_endpoints["ACCOUNT_INFO_ACTION_URL"] = dead + kAccountInfoPath;
  answer_sign_in({200, R"({"UserNo":12345,"AuthKey":"k"})"});
  auto no_info = sign_in("ann", "pw");
  ASSERT_FALSE(no_info);
  // The failing URL in the message includes the query with the account number.
  EXPECT_EQ(
      no_info.error().rfind(
          "error sending request for url (" + dead + kAccountInfoPath + "?accountDBID=12345): ", 0),
      0u)
      << no_info.error();

  // With the key erased, the rejection is the lookup's own text, unchanged.
  m_endpoints.erase("ACCOUNT_INFO_ACTION_URL");
  auto no_key = sign_in("ann", "pw");
  ASSERT_FALSE(no_key);
  EXPECT_EQ(no_key.error(), "ACCOUNT_INFO_ACTION_URL must be set in config.json");
}

TEST_F(LoginTest, AnAnswerPastOneMebibyteIsRefusedForEitherRequest) {
  test::TestServer hostile;
  // Both hostile handlers reply through test::reply_without_end; each expected error names the 1
  // MiB limit and the URL that was asked.
  hostile.post(kSignInPath, [](const httplib::Request&, httplib::Response& res) {
    test::reply_without_end(res);
  });
  hostile.get(kAccountInfoPath, [](const httplib::Request&, httplib::Response& res) {
    test::reply_without_end(res);
  });
  hostile.start();
  const std::string limit = "): the body exceeds the limit of 1 MiB";

  m_endpoints["LOGIN_ACTION_URL"] = hostile.url(kSignInPath);
  auto endless_sign_in = sign_in("ann", "pw");
  ASSERT_FALSE(endless_sign_in);
  EXPECT_EQ(endless_sign_in.error(),
            "error reading response body for url (" + hostile.url(kSignInPath) + limit);

  m_endpoints["LOGIN_ACTION_URL"] = m_backend.url(kSignInPath);
  m_endpoints["ACCOUNT_INFO_ACTION_URL"] = hostile.url(kAccountInfoPath);
  answer_sign_in({200, R"({"UserNo":7,"AuthKey":"k"})"});
  auto endless_info = sign_in("ann", "pw");
  ASSERT_FALSE(endless_info);
  EXPECT_EQ(endless_info.error(), "error reading response body for url (" +
                                      hostile.url(kAccountInfoPath) + "?accountDBID=7" + limit);

  // Just below the limit is still an answer.
  m_endpoints["ACCOUNT_INFO_ACTION_URL"] = m_backend.url(kAccountInfoPath);
  // (1 << 20) - 1 = 1048575 bytes, one under 1 MiB, is not JSON and is answered whole.
  answer_sign_in({200, std::string((1 << 20) - 1, 'x')});
  auto large = sign_in("ann", "pw");
  ASSERT_TRUE(large) << large.error();
  EXPECT_EQ(large->size(), (1u << 20) - 1);
}

TEST(MaskAuthKey, HidesEveryCharacterOfTheTopLevelKeyOnly) {
  struct Case {
    std::string body, printed;
  } cases[] = {
      {R"({"AuthKey":"abc"})", R"({"AuthKey":"***"})"},
      {R"( { "Msg" : "x" , "AuthKey" : "\u00e9\"z\u00e9" , "b" : [1,{"c":"}"}] } )",
       R"( { "Msg" : "x" , "AuthKey" : "****" , "b" : [1,{"c":"}"}] } )"},
      {R"({"AuthKey":"one","AuthKey":"two!"})", R"({"AuthKey":"***","AuthKey":"****"})"},
      {R"({"Auth\u004bey":"abc"})", R"({"Auth\u004bey":"***"})"},
      {R"({"AuthKey":12345,"x":{"AuthKey":"inner"}})",
       R"({"AuthKey":*****,"x":{"AuthKey":"inner"}})"},
      {R"({"AuthKey":{"a":"b"}})", R"({"AuthKey":*********})"},
      {R"({"authkey":"abc"})", R"({"authkey":"abc"})"},
      {R"(["AuthKey","abc"])", R"(["AuthKey","abc"])"},
      {"plain text", "plain text"},
      {"\xEF\xBB\xBF{\"AuthKey\":\"abc\"}", "\xEF\xBB\xBF{\"AuthKey\":\"***\"}"},
      // An object the reader refuses might still hold the key: none of it is shown.
      {R"({"AuthKey":"abc")", "(withheld: unreadable JSON object)"},
      {R"( {"AuthKey":"abc"}})", "(withheld: unreadable JSON object)"},
  };
  for (const auto& c : cases) EXPECT_EQ(mask_auth_key(c.body), c.printed) << c.body;
}

TEST(LoginCommand, ReadsBothArgumentsBeforeSendingAnything) {
  auto app = std::make_shared<RecordingApp>();
  auto settlement = app->call("login", {{"username", "ann"}});
  // A missing password fails before anything is sent, and the message names both the argument and
  // the command.
  EXPECT_EQ(settlement.error_text(),
            "invalid args `password` for command `login`: command login missing required key "
            "password");
  settlement = app->call("login", {{"username", 7}, {"password", "pw"}});
  // A number given for username fails with the same kind of message; only its prefix is checked.
  EXPECT_EQ(settlement.error_text().rfind("invalid args `username` for command `login`: ", 0), 0u)
      << settlement;
}

}  // namespace
