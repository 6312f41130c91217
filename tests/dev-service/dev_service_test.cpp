/*
 * Tests the development service end to end through its HTTP and HTTPS servers: sign-in, account
 * info, the server list, the hash file, the file server, its certificate authority and start-up
 * failures. The fixture builds a small installation in a temporary folder, with files the hash
 * file must leave out and a symbolic link pointing outside. It then starts the service with its
 * data folder beside the installation. sign_in posts a form to the account backend, and get_file
 * fetches over HTTPS trusting the service's own ca.pem. get_json checks the status and JSON
 * content type before parsing.
 */
#include <sys/stat.h>

#include <set>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "dev-service/dev_service_process.h"
#include "runtime/json.h"
#include "update/temporary_folder.h"

namespace {

namespace fs = std::filesystem;

// A small installation: files the hash file lists, and files the launcher's generation
// leaves out (directly in the folder, the client's own logs and settings).
class DevServiceTest : public ::testing::Test {
 protected:
  void SetUp() override {
    m_game = m_folder.path() / "Kelvora";
    m_folder.write("Kelvora/Binaries/Kelvora.exe", "client program");
    m_folder.write("Kelvora/KVGame/CookedPC/Maps/vale.upk", std::string(300000, 'v'));
    m_folder.write("Kelvora/KVGame/Config/KVDefault.ini", "[Core]\r\nkey=value\r\n");
    // KVUI.ini, the Logs file and the top-level version.ini are the files the hash file must omit,
    // as the expected list further down confirms.
    m_folder.write("Kelvora/KVGame/Config/KVUI.ini", "local settings");
    m_folder.write("Kelvora/KVGame/Logs/launch.log", "local log");
    m_folder.write("Kelvora/version.ini", "top-level file");
    m_folder.write("outside.txt", "not part of the installation");
    // A link inside the installation that leads to a file outside it.
    fs::create_symlink(m_folder.path() / "outside.txt", m_game / "Binaries" / "escape.txt");
    m_service = std::make_unique<DevServiceProcess>(data(), m_game);
    // A service that never became ready stops the test here, with its output shown.
    ASSERT_TRUE(m_service->ready()) << m_service->output();
  }

  fs::path data() const { return m_folder.path() / "data"; }
  std::string ca_file() const { return (data() / "ca.pem").string(); }

  // Posted with the default form-urlencoded content type.
  Fetched sign_in(const std::string& body) {
    FetchOptions options;
    options.post_body = body;
    return fetch(m_service->http_url("/launcher/LoginAction"), options);
  }

  Fetched get_file(const std::string& path, const std::string& host = "127.0.0.1",
                   bool as_is = false) {
    FetchOptions options;
    options.ca_file = ca_file();
    options.path_as_is = as_is;
    return fetch(m_service->https_url(path, host), options);
  }

  Json get_json(const std::string& path) {
    Fetched fetched = fetch(m_service->http_url(path));
    EXPECT_EQ(fetched.status, 200) << path;
    EXPECT_EQ(fetched.content_type, "application/json; charset=utf-8") << path;
    return Json::parse(fetched.body);
  }

  TemporaryFolder m_folder;
  fs::path m_game;
  std::unique_ptr<DevServiceProcess> m_service;
};

TEST_F(DevServiceTest, SignInAnswersTheAccountOrARefusal) {
  struct Case {
    std::string body;
    bool accepted;
    int privilege;
  };
  // Accepted sign-ins ignore field order and extra fields. The login is matched case-sensitively.
  // Another account's password, an unknown login and empty fields are all refused.
  const std::vector<Case> cases{
      {"login=curator&password=curator-pass-3", true, 3},
      {"login=demo&password=demo-pass-1", true, 0},
      {"password=demo-pass-1&login=demo&remember=1", true, 0},
      {"login=demo&password=curator-pass-3", false, 0},
      {"login=Demo&password=demo-pass-1", false, 0},
      {"login=nobody&password=demo-pass-1", false, 0},
      {"login=&password=", false, 0},
  };
  for (const Case& test : cases) {
    SCOPED_TRACE(test.body);
    Fetched fetched = sign_in(test.body);
    ASSERT_EQ(fetched.status, 200);
    Json answer = Json::parse(fetched.body);
    EXPECT_EQ(answer["Return"], test.accepted);
    if (!test.accepted) {
      EXPECT_EQ(answer["Msg"], "Invalid login or password");
      EXPECT_FALSE(answer.contains("AuthKey"));
      continue;
    }
    std::vector<std::string> keys;
    for (auto& member : answer.items()) keys.push_back(member.key());
    // The accepted answer must have exactly these members, in this order.
    EXPECT_EQ(keys, (std::vector<std::string>{"Return", "Msg", "AuthKey", "UserName", "UserNo",
                                              "CharacterCount", "Permission", "Privilege"}));
    EXPECT_EQ(answer["Msg"], "success");
    EXPECT_EQ(answer["Privilege"], test.privilege);
    EXPECT_TRUE(answer["UserNo"].is_number_integer());
    EXPECT_TRUE(answer["CharacterCount"].is_string());
    // The session key is 64 lowercase hexadecimal digits.
    EXPECT_TRUE(std::regex_match(answer["AuthKey"].get<std::string>(), std::regex("[0-9a-f]{64}")));
  }
}

TEST_F(DevServiceTest, EverySignInGetsAFreshSessionKeyThatIsNeverPrinted) {
  std::set<std::string> keys;
  for (int attempt = 0; attempt < 3; ++attempt) {
    keys.insert(Json::parse(sign_in("login=demo&password=demo-pass-1").body)["AuthKey"]);
  }
  // Three sign-ins to the same account give three distinct keys.
  EXPECT_EQ(keys.size(), 3u);
  // The service is stopped so that its output is complete before it is searched. The request line
  // is logged with method, path and status, but neither the password nor any key appears.
  m_service->stop();
  EXPECT_NE(m_service->output().find("http POST /launcher/LoginAction 200\n"), std::string::npos)
      << m_service->output();
  EXPECT_EQ(m_service->output().find("demo-pass-1"), std::string::npos);
  for (const std::string& key : keys) {
    EXPECT_EQ(m_service->output().find(key), std::string::npos);
  }
}

TEST_F(DevServiceTest, MalformedFormsAnswerAPlainText400AndTheServiceGoesOn) {
  struct Case {
    std::string content_type;
    std::string body;
    long status;
  };
  // Each case gets a plain-text 400: a wrong content type, a JSON body, a missing field, a
  // repeated login, broken percent escapes, bytes that are not UTF-8 once decoded, and an empty
  // body. A 70000-character login gets 413 instead.
  const std::vector<Case> cases{
      {"text/plain", "login=demo&password=demo-pass-1", 400},
      {"application/json", R"({"login":"demo","password":"demo-pass-1"})", 400},
      {"application/x-www-form-urlencoded", "login=demo", 400},
      {"application/x-www-form-urlencoded", "password=demo-pass-1", 400},
      {"application/x-www-form-urlencoded", "login=demo&login=x&password=demo-pass-1", 400},
      {"application/x-www-form-urlencoded", "login=demo&password=%zz", 400},
      {"application/x-www-form-urlencoded", "login=demo&password=%4", 400},
      {"application/x-www-form-urlencoded", "login=%FF%FE&password=x", 400},
      {"application/x-www-form-urlencoded", "", 400},
      {"application/x-www-form-urlencoded", "login=" + std::string(70000, 'a') + "&password=x",
       413},
  };
  for (const Case& test : cases) {
    SCOPED_TRACE(test.content_type + " " + test.body.substr(0, 60));
    FetchOptions options;
    options.post_body = test.body;
    options.content_type = test.content_type;
    Fetched fetched = fetch(m_service->http_url("/launcher/LoginAction"), options);
    EXPECT_EQ(fetched.status, test.status);
    EXPECT_EQ(fetched.content_type, "text/plain; charset=utf-8");
    EXPECT_FALSE(fetched.body.empty());
  }
  // After all the refusals, the service still answers a normal sign-in.
  EXPECT_EQ(Json::parse(sign_in("login=demo&password=demo-pass-1").body)["Return"], true);
}

TEST_F(DevServiceTest, AccountInfoAnswersByAccountNumber) {
  Json signed_in = Json::parse(sign_in("login=curator&password=curator-pass-3").body);
  // dump() writes the account number as JSON number text in the query.
  Json info = get_json("/launcher/GetAccountInfoAction?accountDBID=" + signed_in["UserNo"].dump());
  EXPECT_EQ(info["Return"], true);
  EXPECT_EQ(info["UserNo"], signed_in["UserNo"]);
  EXPECT_EQ(info["UserName"], signed_in["UserName"]);
  EXPECT_FALSE(info.contains("AuthKey"));

  // What the launcher sends after a refused sign-in, and other unknown numbers.
  for (std::string query : {"null", "%22demo%22", "0", "99999999999999999999"}) {
    SCOPED_TRACE(query);
    Json refused = get_json("/launcher/GetAccountInfoAction?accountDBID=" + query);
    EXPECT_EQ(refused["Return"], false);
    EXPECT_EQ(refused["Msg"], "Account not found");
  }
  // No query at all, a query without accountDBID, or a broken escape each give a plain-text 400
  // instead.
  for (std::string query : {"", "?other=1", "?accountDBID=%zz"}) {
    SCOPED_TRACE(query);
    Fetched fetched = fetch(m_service->http_url("/launcher/GetAccountInfoAction" + query));
    EXPECT_EQ(fetched.status, 400);
    EXPECT_EQ(fetched.content_type, "text/plain; charset=utf-8");
  }
}

// The document follows the launcher's field rules, and every account's character counts
// name servers of it.
TEST_F(DevServiceTest, ServerListMatchesTheAccountsCharacterCounts) {
  Json list = get_json("/kelvora/ServerList.json");
  ASSERT_TRUE(list["servers"].is_array());
  ASSERT_GE(list["servers"].size(), 3u);
  ASSERT_TRUE(list["sort_criterion"].is_number_unsigned());
  EXPECT_NE(list["sort_criterion"], 3) << "a value other than the default shows it is passed on";
  std::set<unsigned> ids;
  int offline = 0;
  for (const Json& server : list["servers"]) {
    SCOPED_TRACE(server.dump());
    ASSERT_TRUE(server["id"].is_number_unsigned());
    ids.insert(server["id"].get<unsigned>());
    for (const char* key : {"name", "title", "category", "queue"}) {
      EXPECT_TRUE(server[key].is_string()) << key;
    }
    EXPECT_TRUE(server["port"].is_number_unsigned());
    // A server may give its address under either key.
    EXPECT_TRUE(server.value("address", Json()).is_string() ||
                server.value("host", Json()).is_string());
    // A server counts as available only when "available" is an unsigned number other than 0; a
    // missing field counts as 0.
    bool available = server.value("available", Json(0)).is_number_unsigned() &&
                     server.value("available", Json(0)) != 0;
    if (available) {
      EXPECT_TRUE(server["population"].is_string());
    } else {
      ++offline;
    }
  }
  EXPECT_EQ(offline, 1);

  for (const char* body :
       {"login=demo&password=demo-pass-1", "login=curator&password=curator-pass-3"}) {
    std::string counts = Json::parse(sign_in(body).body)["CharacterCount"];
    SCOPED_TRACE(counts);
    std::smatch match;
    // The format is last id, "|", then id,count pairs. For "2|2,1,3,0", both captured ids are 2.
    // The pairs "2,1,3,0" give ids 2 and 3 at the even positions, and each of those must appear in
    // the server list.
    ASSERT_TRUE(std::regex_match(counts, match, std::regex(R"((\d+)\|(\d+),\d+(,\d+,\d+)*)")));
    EXPECT_EQ(match[1], match[2]) << "the last server is the first listed";
    std::string pairs = counts.substr(counts.find('|') + 1);
    std::regex number(R"(\d+)");
    int index = 0;
    for (auto it = std::sregex_iterator(pairs.begin(), pairs.end(), number);
         it != std::sregex_iterator(); ++it, ++index) {
      if (index % 2 == 0) EXPECT_TRUE(ids.count(std::stoul(it->str()))) << it->str();
    }
  }
}

TEST_F(DevServiceTest, HashFileListsTheInstallationAndEveryUrlServesTheFile) {
  Json document = get_json("/public/files/hash-file.json");
  // "files" is the document's only member.
  ASSERT_EQ(document.size(), 1u);
  std::vector<std::string> paths;
  for (const Json& entry : document["files"]) {
    std::vector<std::string> keys;
    for (auto& member : entry.items()) keys.push_back(member.key());
    EXPECT_EQ(keys, (std::vector<std::string>{"path", "hash", "size", "url"}));
    std::string path = entry["path"];
    paths.push_back(path);
    SCOPED_TRACE(path);
    // The sha256sum tool gives the expected hash. cut keeps the 64 digits, and its trailing
    // newline stays, which is why the check below adds one.
    std::string expected_hash =
        command_output("sha256sum '" + (m_game / path).string() + "' | cut -c1-64");
    EXPECT_EQ(entry["hash"].get<std::string>() + "\n", expected_hash);
    EXPECT_EQ(entry["size"], fs::file_size(m_game / path));
    // Each url points at the HTTPS server under /files/ followed by the relative path.
    EXPECT_EQ(entry["url"], m_service->https_url("/files/" + path));

    FetchOptions options;
    options.ca_file = ca_file();
    Fetched file = fetch(entry["url"], options);
    EXPECT_TRUE(file.transferred) << file.error;
    EXPECT_EQ(file.status, 200);
    EXPECT_EQ(file.body, read_file(m_game / path));
  }
  // Only these three files are listed, in this order. The left-out files and the link that escapes
  // the installation are all absent.
  EXPECT_EQ(paths, (std::vector<std::string>{"Binaries/Kelvora.exe", "KVGame/Config/KVDefault.ini",
                                             "KVGame/CookedPC/Maps/vale.upk"}));
}

TEST_F(DevServiceTest, FileServerIsTrustedThroughItsOwnAuthorityForBothLoopbackNames) {
  // The service's certificate must verify under its own authority whether the host is named by
  // address or as localhost.
  for (const char* host : {"127.0.0.1", "localhost"}) {
    SCOPED_TRACE(host);
    Fetched root = get_file("/", host);
    EXPECT_TRUE(root.transferred) << root.error;
    EXPECT_EQ(root.status, 200);
  }
  FetchOptions untrusted;
  // A file that holds no certificate, given as the authority, makes the TLS check fail, so nothing
  // is transferred.
  untrusted.ca_file = (m_folder.path() / "outside.txt").string();
  EXPECT_FALSE(fetch(m_service->https_url("/"), untrusted).transferred);
}

TEST_F(DevServiceTest, FileServerServesNothingOutsideTheInstallation) {
  // Covers plain and encoded dot segments, an absolute path after /files/, an encoded slash, the
  // escaping link, a folder, an empty name, a missing file, encoded backslashes and an encoded
  // NUL.
  for (const char* path :
       {"/files/../outside.txt", "/files/%2e%2e/outside.txt", "/files/Binaries/../../outside.txt",
        "/files//etc/passwd", "/files/%2Fetc%2Fpasswd", "/files/Binaries/escape.txt",
        "/files/Binaries", "/files/", "/files/Binaries/missing.exe",
        "/files/Binaries%5C..%5C..%5Coutside.txt", "/files/Binaries/Kelvora.exe%00.txt"}) {
    SCOPED_TRACE(path);
    // Sent as written, so curl does not resolve "/../" itself and the server sees the dot
    // segments.
    Fetched fetched = get_file(path, "127.0.0.1", /*as_is=*/true);
    EXPECT_TRUE(fetched.transferred) << fetched.error;
    EXPECT_EQ(fetched.status, 404);
    EXPECT_EQ(fetched.body.find("not part of the installation"), std::string::npos);
  }
}

TEST_F(DevServiceTest, KeepsItsAuthorityAcrossRestartsWithPrivateKeys) {
  std::string authority = read_file(data() / "ca.pem");
  ASSERT_NE(authority.find("BEGIN CERTIFICATE"), std::string::npos);
  EXPECT_NE(m_service->output().find("CA certificate: " + ca_file()), std::string::npos);
  // A clean stop on SIGTERM exits with 0.
  EXPECT_EQ(m_service->stop(), 0);

  // Restarting with the same data folder reuses the stored authority instead of making a new one.
  m_service = std::make_unique<DevServiceProcess>(data(), m_game);
  ASSERT_TRUE(m_service->ready()) << m_service->output();
  EXPECT_EQ(read_file(data() / "ca.pem"), authority);
  EXPECT_EQ(get_file("/").status, 200);
  // Both key files must be 0600 and the data folder 0700.
  for (const char* name : {"ca-key.pem", "server-key.pem"}) {
    EXPECT_EQ(fs::status(data() / name).permissions(),
              fs::perms::owner_read | fs::perms::owner_write)
        << name;
  }
  EXPECT_EQ(fs::status(data()).permissions(), fs::perms::owner_all);

  // A damaged server key is replaced by a new certificate from the same authority.
  m_service->stop();
  // The damaged key is overwritten in place; the next start must still succeed and serve with the
  // same authority.
  m_folder.write("data/server-key.pem", "damaged");
  m_service = std::make_unique<DevServiceProcess>(data(), m_game);
  ASSERT_TRUE(m_service->ready()) << m_service->output();
  EXPECT_EQ(read_file(data() / "ca.pem"), authority);
  EXPECT_EQ(get_file("/").status, 200);
}

TEST_F(DevServiceTest, APortThatIsTakenEndsTheStartWithAClearMessage) {
  // The second service asks for one port already held by the first and 0 for the other. It must
  // exit with 1 and name the taken port, while the first service keeps answering.
  for (bool http : {true, false}) {
    int port = http ? m_service->http_port() : m_service->https_port();
    DevServiceProcess second(data(), m_game, http ? port : 0, http ? 0 : port);
    EXPECT_FALSE(second.ready());
    EXPECT_EQ(second.wait_for_exit(), 1);
    EXPECT_NE(second.output().find("cannot listen on 127.0.0.1:" + std::to_string(port) +
                                   ": the port is taken"),
              std::string::npos)
        << second.output();
  }
  EXPECT_EQ(fetch(m_service->http_url("/kelvora/ServerList.json")).status, 200);
}

TEST(DevServiceOptionsTest, BadOptionsEndTheStartWithUsage) {
  TemporaryFolder folder;
  // -1 and 70000 fall outside the valid range. The service exits with 2 and prints the usage
  // message naming --http-port.
  for (int port : {-1, 70000}) {
    DevServiceProcess service(folder.path() / "data", folder.path(), port, 0);
    EXPECT_EQ(service.wait_for_exit(), 2);
    EXPECT_NE(service.output().find("--http-port needs a port number from 0 to 65535"),
              std::string::npos)
        << service.output();
  }
}

TEST(DevServiceOptionsTest, AMissingInstallationServesAnEmptyHashFileAndNoFiles) {
  TemporaryFolder folder;
  // The game folder does not exist. The service still starts, lists no files and answers 404 for
  // every file path, while its HTTPS root still answers 200.
  DevServiceProcess service(folder.path() / "data", folder.path() / "nowhere");
  ASSERT_TRUE(service.ready()) << service.output();
  Fetched hash_file = fetch(service.http_url("/public/files/hash-file.json"));
  EXPECT_EQ(hash_file.body, R"({"files":[]})");
  FetchOptions options;
  options.ca_file = (folder.path() / "data" / "ca.pem").string();
  EXPECT_EQ(fetch(service.https_url("/files/etc/passwd"), options).status, 404);
  EXPECT_EQ(fetch(service.https_url("/"), options).status, 200);
}

}  // namespace
