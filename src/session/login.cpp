#include "session/login.h"

#include <cstdio>
#include <optional>
#include <utility>
#include <vector>

#include "runtime/form_urlencoded.h"
#include "runtime/http_client.h"
#include "runtime/json.h"
#include "settings/service_config.h"

namespace {

// Deeper documents are not read as JSON: writing one back out recurses once per level, and
// a hostile answer must not be able to exhaust a worker's stack.
constexpr int kMaxJsonDepth = 128;

std::optional<Json> parse_json_document(std::string_view text) {
  bool too_deep = false;
  Json parsed = Json::parse(
      text,
      [&too_deep](int depth, Json::parse_event_t, Json&) {
        if (depth > kMaxJsonDepth) too_deep = true;
        return true;
      },
      /*allow_exceptions=*/false);
  if (too_deep || parsed.is_discarded()) return std::nullopt;
  return parsed;
}

bool is_blank(char c) {
  return c == ' ' || c == '\t' || c == '\n' || c == '\r';
}

std::size_t skip_blanks(std::string_view text, std::size_t i) {
  while (i < text.size() && is_blank(text[i])) ++i;
  return i;
}

// `i` at the opening quote; the index after the closing one.
std::size_t string_end(std::string_view text, std::size_t i) {
  for (++i; i < text.size(); ++i) {
    if (text[i] == '\\') {
      ++i;
    } else if (text[i] == '"') {
      return i + 1;
    }
  }
  return text.size();
}

// `i` at the first character of a value; the index after its last. Nested values are
// walked with a counter, not by recursion.
std::size_t value_end(std::string_view text, std::size_t i) {
  if (i >= text.size()) return i;
  if (text[i] == '"') return string_end(text, i);
  if (text[i] != '{' && text[i] != '[') {
    while (i < text.size() && !is_blank(text[i]) && text[i] != ',' && text[i] != '}' &&
           text[i] != ']') {
      ++i;
    }
    return i;
  }
  int depth = 0;
  while (i < text.size()) {
    char c = text[i];
    if (c == '"') {
      i = string_end(text, i);
      continue;
    }
    if (c == '{' || c == '[') ++depth;
    if ((c == '}' || c == ']') && --depth == 0) return i + 1;
    ++i;
  }
  return i;
}

std::size_t count_characters(std::string_view utf8) {
  std::size_t count = 0;
  for (unsigned char byte : utf8) count += (byte & 0xC0) != 0x80;
  return count;
}

void print_response_body(std::string_view body) {
  std::string line = "Response body: " + mask_auth_key(body) + "\n";
  std::fwrite(line.data(), 1, line.size(), stdout);
  std::fflush(stdout);
}

runtime::Task<Result<std::string>> read_text(http::Client& client, http::Request request) {
  auto response = co_await client.send(std::move(request));
  if (!response) co_return std::move(response).take_error();
  co_return co_await response->text();
}

}  // namespace

std::string mask_auth_key(std::string_view body) {
  auto parsed = parse_json_document(body);
  if (!parsed || !parsed->is_object() || !parsed->contains("AuthKey")) return std::string(body);

  // Every occurrence of the member is masked, the one that counts (the last) and the others.
  std::vector<std::pair<std::size_t, std::size_t>> values;
  std::size_t i = skip_blanks(body, 0) + 1;  // past "{"
  for (;;) {
    i = skip_blanks(body, i);
    if (i >= body.size() || body[i] != '"') break;
    std::size_t key_end = string_end(body, i);
    Json key = Json::parse(body.substr(i, key_end - i), nullptr, false);
    i = skip_blanks(body, key_end) + 1;  // past ":"
    i = skip_blanks(body, i);
    std::size_t end = value_end(body, i);
    if (key.is_string() && key.get_ref<const std::string&>() == "AuthKey") {
      values.emplace_back(i, end);
    }
    i = skip_blanks(body, end);
    if (i >= body.size() || body[i] != ',') break;
    ++i;
  }

  std::string out;
  std::size_t copied = 0;
  for (auto [begin, end] : values) {
    out.append(body.substr(copied, begin - copied));
    std::string_view token = body.substr(begin, end - begin);
    if (token.front() == '"') {
      Json value = Json::parse(token, nullptr, false);
      std::size_t length = value.is_string() ? count_characters(value.get_ref<const std::string&>())
                                             : count_characters(token);
      out += '"' + std::string(length, '*') + '"';
    } else {
      out.append(count_characters(token), '*');
    }
    copied = end;
  }
  out.append(body.substr(copied));
  return out;
}

runtime::Task<Result<std::string>> login(std::string username, std::string password) {
  co_return co_await login_using(get_config_value, std::move(username), std::move(password));
}

runtime::Task<Result<std::string>> login_using(
    std::function<Result<std::string>(std::string_view key)> lookup, std::string username,
    std::string password) {
  http::Client client;
  auto login_url = lookup("LOGIN_ACTION_URL");
  if (!login_url) co_return std::move(login_url).take_error();

  http::Request sign_in;
  sign_in.method = "POST";
  sign_in.url = std::move(*login_url);
  sign_in.headers = {{"Content-Type", "application/x-www-form-urlencoded"}};
  sign_in.body =
      "login=" + http::form_urlencode(username) + "&password=" + http::form_urlencode(password);
  auto body = co_await read_text(client, std::move(sign_in));
  if (!body) co_return std::move(body).take_error();
  print_response_body(*body);

  auto parsed = parse_json_document(*body);
  if (!parsed) co_return std::move(*body);

  auto account_url = lookup("ACCOUNT_INFO_ACTION_URL");
  if (!account_url) co_return std::move(account_url).take_error();
  std::string user_no = "null";
  if (parsed->is_object()) {
    if (auto member = parsed->find("UserNo"); member != parsed->end()) user_no = member->dump();
  }
  // Left as JSON text on purpose; the client's URL parser encodes what a query may not hold.
  http::Request account_info;
  account_info.url = *account_url + "?accountDBID=" + user_no;
  auto info_body = co_await read_text(client, std::move(account_info));
  if (!info_body) co_return std::move(info_body).take_error();
  print_response_body(*info_body);

  co_return parsed->dump();
}
