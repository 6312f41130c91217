#pragma once

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "e2e/support/test_process.h"
#include "runtime/json.h"
#include "runtime/result.h"

// A WebDriver session on the test build of the launcher (wrenfall-automation), through
// WebKitWebDriver. Page flows are driven with it:
//
//   auto driver = WebDriver::start(scratch);          // on the private display
//   ASSERT_TRUE(driver) << driver.error();
//   ASSERT_TRUE((*driver)->new_session(automation_launcher()));
//   auto title = (*driver)->execute("return document.title");
//   auto answer = (*driver)->execute_async(
//       "const done = arguments[arguments.length - 1];"
//       "launcher.invoke('get_language_from_config').then(done, (e) => done({error: e}));");
//
// The driver starts the launcher with "--automation" in the driver's folder (`scratch`),
// which is also where the driver's log goes, and ends it with the session.
class WebDriver {
 public:
  static Result<std::unique_ptr<WebDriver>> start(const std::filesystem::path& scratch);
  ~WebDriver();

  Result<void> new_session(const std::filesystem::path& launcher);
  Result<Json> execute(const std::string& script, Json args = Json::array());
  // The script's last argument is the callback that ends it.
  Result<Json> execute_async(const std::string& script, Json args = Json::array());
  // The element's WebDriver reference.
  Result<std::string> find_element(const std::string& css);
  // {x, y, width, height} in CSS pixels of the page (the window has no frame).
  Result<Json> element_rect(const std::string& element);
  Result<void> click(const std::string& element);
  // PNG bytes of the page as shown.
  Result<std::string> screenshot();
  Result<void> end_session();

 private:
  WebDriver(std::unique_ptr<TestProcess> driver, int port)
      : m_driver(std::move(driver)), m_port(port) {}
  Result<Json> request(const std::string& method, const std::string& path, const Json& body);

  std::unique_ptr<TestProcess> m_driver;
  int m_port;
  std::string m_session;
};

// The launcher builds in this build folder.
std::filesystem::path shipped_launcher();
std::filesystem::path automation_launcher();
