/*
 * Registers the handlers of both servers. The plain-HTTP backend answers sign-in, account
 * information, the server list and the prebuilt hash file. The HTTPS file server streams files
 * confined to the game folder. add_common_handlers gives both servers the same body limit, access
 * log, plain-text error bodies and exception answer.
 */
#include "service_routes.h"

#include <fstream>
#include <memory>

#include "access_log.h"
#include "confined_path.h"
#include "demo_accounts.h"
#include "demo_server_list.h"
#include "form_body.h"

namespace {

namespace fs = std::filesystem;

constexpr const char* kJson = "application/json; charset=utf-8";
constexpr const char* kText = "text/plain; charset=utf-8";
// Passed to set_payload_max_length, so the library refuses a request body longer than 64 KiB.
constexpr size_t kLargestBody = 64 * 1024;
// Caps the buffer that a single content-provider call reads, so a large file goes out in pieces of
// at most 256 KiB.
constexpr size_t kFileChunk = 256 * 1024;

// Supplies the text of the error bodies made in add_common_handlers; any status not listed reads
// "Error".
const char* reason_phrase(int status) {
  switch (status) {
    case 400:
      return "Bad Request";
    case 404:
      return "Not Found";
    case 405:
      return "Method Not Allowed";
    case 413:
      return "Payload Too Large";
    case 414:
      return "URI Too Long";
    case 416:
      return "Range Not Satisfiable";
    case 500:
      return "Internal Server Error";
    default:
      return "Error";
  }
}

void answer_bad_request(httplib::Response& response, const std::string& reason) {
  response.status = 400;
  response.set_content(reason + "\n", kText);
}

void answer_json(httplib::Response& response, const Json& value) {
  response.set_content(value.dump(), kJson);
}

bool is_form(const httplib::Request& request) {
  std::string type = request.get_header_value("Content-Type");
  std::string_view expected = "application/x-www-form-urlencoded";
  // Prefix match on the exact, case-sensitive type. The next character must end it or start
  // parameters, so "...urlencoded; charset=UTF-8" passes and "...urlencodedX" does not.
  if (type.compare(0, expected.size(), expected) != 0) return false;
  return type.size() == expected.size() || type[expected.size()] == ';' ||
         type[expected.size()] == ' ';
}

void handle_login(const httplib::Request& request, httplib::Response& response) {
  if (!is_form(request)) {
    return answer_bad_request(response,
                              "malformed form: the body must be application/x-www-form-urlencoded");
  }
  auto fields = parse_form_body(request.body);
  if (!fields) return answer_bad_request(response, fields.error());
  auto login = fields->find("login");
  auto password = fields->find("password");
  if (login == fields->end() || password == fields->end()) {
    return answer_bad_request(response,
                              "malformed form: the fields login and password are required");
  }
  auto answer = sign_in(login->second, password->second);
  // Only the random generator can fail here. A wrong login still gets a JSON answer whose Return
  // is false.
  if (!answer) {
    response.status = 500;
    response.set_content(answer.error() + "\n", kText);
    return;
  }
  answer_json(response, *answer);
}

void handle_account_info(const httplib::Request& request, httplib::Response& response) {
  // The raw target's query is parsed with the form rules, so '+' becomes a blank and a second
  // accountDBID is refused. Without a '?', the empty query lacks the field and gets the 400.
  size_t question = request.target.find('?');
  auto query = parse_form_body(question == std::string::npos
                                   ? std::string_view()
                                   : std::string_view(request.target).substr(question + 1));
  if (!query) return answer_bad_request(response, query.error());
  auto account = query->find("accountDBID");
  if (account == query->end()) {
    return answer_bad_request(response, "malformed query: accountDBID is required");
  }
  answer_json(response, account_info(account->second));
}

void serve_file(const fs::path& root, const httplib::Request& request,
                httplib::Response& response) {
  // The matched part is already percent-decoded: "%2e%2e" arrives as "..", and is refused.
  auto file = resolve_confined_path(root, request.matches[1].str());
  std::error_code error;
  uintmax_t size = file ? fs::file_size(*file, error) : 0;
  // The stream is shared so that the content provider keeps it open; the provider runs after this
  // handler has returned.
  auto stream = file && !error ? std::make_shared<std::ifstream>(*file, std::ios::binary) : nullptr;
  if (!stream || !*stream) {
    response.status = 404;
    response.set_content("no such file\n", kText);
    return;
  }
  response.set_content_provider(static_cast<size_t>(size), "application/octet-stream",
                                [stream](size_t offset, size_t length, httplib::DataSink& sink) {
                                  std::vector<char> buffer(std::min(length, kFileChunk));
                                  // clear() drops any end-of-file state a short earlier read left,
                                  // so seekg works on every call. Each call reads from `offset`
                                  // afresh: with offset 262144 and 300000 bytes left, it reads
                                  // 262144.
                                  stream->clear();
                                  stream->seekg(static_cast<std::streamoff>(offset));
                                  stream->read(buffer.data(),
                                               static_cast<std::streamsize>(buffer.size()));
                                  auto count = static_cast<size_t>(stream->gcount());
                                  // A file that shrank since its size was taken ends the response
                                  // early.
                                  return count > 0 && sink.write(buffer.data(), count);
                                });
}

}  // namespace

void add_backend_routes(httplib::Server& server, std::string hash_file_text) {
  server.Post("/launcher/LoginAction", handle_login);
  server.Get("/launcher/GetAccountInfoAction", handle_account_info);
  server.Get("/kelvora/ServerList.json", [](const httplib::Request&, httplib::Response& response) {
    answer_json(response, demo_server_list());
  });
  server.Get(
      "/public/files/hash-file.json",
      [text = std::move(hash_file_text)](const httplib::Request&, httplib::Response& response) {
        response.set_content(text, kJson);
      });
}

void add_file_server_routes(httplib::Server& server, fs::path root) {
  server.Get("/", [](const httplib::Request&, httplib::Response& response) {
    response.set_content("Wrenfall development file server\n", kText);
  });
  server.Get("/files/(.*)", [root = std::move(root)](const httplib::Request& request,
                                                     httplib::Response& response) {
    serve_file(root, request, response);
  });
}

void add_common_handlers(httplib::Server& server, std::string name) {
  server.set_payload_max_length(kLargestBody);
  server.set_logger([name](const httplib::Request& request, const httplib::Response& response) {
    // request.path is logged rather than the target, so a query never reaches the log.
    write_access_line(name, request.method, request.path, response.status);
  });
  server.set_error_handler(httplib::Server::HandlerWithResponse(
      [](const httplib::Request&, httplib::Response& response) {
        // A body that a handler already set, such as serve_file's 404 text or a 400 reason, is
        // kept. Only an empty one gets generic text, e.g. status 405 becomes "405 Method Not
        // Allowed".
        if (!response.body.empty() || response.content_length_ > 0) {
          return httplib::Server::HandlerResponse::Unhandled;
        }
        response.set_content(
            std::to_string(response.status) + " " + reason_phrase(response.status) + "\n", kText);
        return httplib::Server::HandlerResponse::Handled;
      }));
  server.set_exception_handler(
      [name](const httplib::Request& request, httplib::Response& response, std::exception_ptr) {
        // Only the escaped path is printed. The exception itself is not inspected, and the client
        // sees a plain 500.
        print_error_line(name + ": a handler failed for " + printable_path(request.path));
        response.status = 500;
        response.set_content("internal error\n", kText);
      });
}
