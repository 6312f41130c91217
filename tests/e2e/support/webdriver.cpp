/*
 * Talks to WebKitWebDriver over HTTP on loopback. start runs the driver as a TestProcess on a free
 * port and polls /status until it is ready; new_session has the driver launch the given binary and
 * stores the session id, which every script, element and screenshot call builds into its path, so
 * those need new_session first. Every call goes through request, which turns transport errors,
 * non-JSON bodies and non-200 statuses into failures and otherwise returns the reply's "value"
 * member.
 */
#include "e2e/support/webdriver.h"

#include <glib.h>
#include <httplib.h>

#include <chrono>
#include <thread>

Result<std::unique_ptr<WebDriver>> WebDriver::start(const std::filesystem::path& scratch) {
  int port = free_loopback_port();
  auto driver = TestProcess::start({"WebKitWebDriver", "--port=" + std::to_string(port)}, scratch,
                                   scratch / "webdriver.log");
  if (!driver) return fail(driver.error());
  // Built before the driver is ready so request can be used for the readiness polling.
  std::unique_ptr<WebDriver> client(new WebDriver(std::move(*driver), port));
  auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  while (std::chrono::steady_clock::now() < deadline) {
    auto status = client->request("GET", "/status", nullptr);
    // Refused connections while the driver boots simply count as not ready; the loop retries every
    // 100 ms for up to 20 s.
    if (status && (*status)["ready"] == true) return client;
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
  return fail("WebKitWebDriver did not start (is webkit2gtk-driver installed?)");
}

// Runs in the body, while m_driver still lives, so the session is deleted before the member's
// destructor kills the driver process.
WebDriver::~WebDriver() {
  (void)end_session();
}

Result<Json> WebDriver::request(const std::string& method, const std::string& path,
                                const Json& body) {
  // A new client per call; the 60 s read timeout leaves room for session start and long async
  // scripts.
  httplib::Client client("127.0.0.1", m_port);
  client.set_read_timeout(std::chrono::seconds(60));
  httplib::Result response = method == "GET" ? client.Get(path)
                             : method == "DELETE"
                                 ? client.Delete(path)
                                 : client.Post(path, body.dump(), "application/json");
  if (!response) return fail(method + " " + path + ": " + httplib::to_string(response.error()));
  // The third argument disables exceptions, so a bad body yields a discarded value instead of
  // throwing.
  Json answer = Json::parse(response->body, nullptr, false);
  if (answer.is_discarded() || !answer.is_object())
    return fail(method + " " + path + ": " + response->body);
  // WebDriver wraps results and errors alike in "value"; on error the dumped value carries the
  // driver's message.
  Json value = answer.value("value", Json());
  if (response->status != 200) return fail(method + " " + path + ": " + value.dump());
  return value;
}

Result<void> WebDriver::new_session(const std::filesystem::path& launcher) {
  // WebKitWebDriver starts the launcher with these arguments and tells it where to connect.
  Json capabilities = {
      {"capabilities",
       {{"alwaysMatch",
         {{"webkitgtk:browserOptions",
           {{"binary", launcher.string()}, {"args", Json::array({"--automation"})}}}}}}}};
  auto session = request("POST", "/session", capabilities);
  if (!session) return fail(session.error());
  // Every later session path is built from this id.
  m_session = (*session)["sessionId"].get<std::string>();
  return ok();
}

Result<Json> WebDriver::execute(const std::string& script, Json args) {
  return request("POST", "/session/" + m_session + "/execute/sync",
                 {{"script", script}, {"args", args}});
}

Result<Json> WebDriver::execute_async(const std::string& script, Json args) {
  // The driver appends its own callback after `args`, which is why async scripts read
  // arguments[arguments.length - 1].
  return request("POST", "/session/" + m_session + "/execute/async",
                 {{"script", script}, {"args", args}});
}

Result<std::string> WebDriver::find_element(const std::string& css) {
  auto found = request("POST", "/session/" + m_session + "/element",
                       {{"using", "css selector"}, {"value", css}});
  if (!found) return fail(found.error());
  // The element reply is an object with a single member whose value is the reference.
  return found->begin()->get<std::string>();
}

Result<Json> WebDriver::element_rect(const std::string& element) {
  return request("GET", "/session/" + m_session + "/element/" + element + "/rect", nullptr);
}

Result<void> WebDriver::click(const std::string& element) {
  auto clicked =
      request("POST", "/session/" + m_session + "/element/" + element + "/click", Json::object());
  if (!clicked) return fail(clicked.error());
  return ok();
}

Result<std::string> WebDriver::screenshot() {
  auto shot = request("GET", "/session/" + m_session + "/screenshot", nullptr);
  if (!shot) return fail(shot.error());
  gsize size = 0;
  // The reply's value is the PNG as base64 text.
  guchar* bytes = g_base64_decode(shot->get<std::string>().c_str(), &size);
  std::string png(reinterpret_cast<const char*>(bytes), size);
  g_free(bytes);
  return png;
}

Result<void> WebDriver::end_session() {
  // With no session there is nothing to delete, so repeated calls and the destructor after an
  // explicit end send nothing.
  if (m_session.empty()) return ok();
  auto ended = request("DELETE", "/session/" + m_session, nullptr);
  // Cleared even when the DELETE fails, so the destructor does not send it again.
  m_session.clear();
  if (!ended) return fail(ended.error());
  return ok();
}

std::filesystem::path shipped_launcher() {
  // WRENFALL_BUILD_DIR comes from the build as a compile-time definition.
  return std::filesystem::path(WRENFALL_BUILD_DIR) / "wrenfall";
}
std::filesystem::path automation_launcher() {
  return std::filesystem::path(WRENFALL_BUILD_DIR) / "wrenfall-automation";
}
