#include "session/login.h"

#include <cstdio>
#include <utility>
#include <vector>

#include "runtime/form_urlencoded.h"
#include "runtime/http_client.h"
#include "runtime/json_text.h"
#include "settings/service_config.h"

namespace {

constexpr std::string_view kByteOrderMark = "\xEF\xBB\xBF";

// Shown in place of a body that opens like an object but that the JSON reader refuses: such
// a body may hold the key, and a masking that cannot read it cannot be trusted to find it.
constexpr std::string_view kWithheldBody = "(withheld: unreadable JSON object)";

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

// Where the value begins: the reader skips a byte-order mark and blanks before it.
std::size_t value_start(std::string_view body) {
  return skip_blanks(body, body.starts_with(kByteOrderMark) ? kByteOrderMark.size() : 0);
}

std::string masked_body(std::string_view body, const Result<Json>& parsed) {
  const std::size_t start = value_start(body);
  if (!parsed) {
    if (start < body.size() && body[start] == '{') return std::string(kWithheldBody);
    return std::string(body);
  }
  if (!parsed->is_object() || !parsed->contains("AuthKey")) return std::string(body);

  // Every occurrence of the member is masked, the one that counts (the last) and the others.
  std::vector<std::pair<std::size_t, std::size_t>> values;
  std::size_t i = start + 1;  // past "{"
  for (;;) {
    i = skip_blanks(body, i);
    if (i >= body.size() || body[i] != '"') break;
    std::size_t key_end = string_end(body, i);
    auto key = parse_json_text(body.substr(i, key_end - i));
    i = skip_blanks(body, key_end) + 1;  // past ":"
    i = skip_blanks(body, i);
    std::size_t end = value_end(body, i);
    if (key && key->is_string() && key->get_ref<const std::string&>() == "AuthKey") {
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
      auto value = parse_json_text(token);
      std::size_t length = value && value->is_string()
                               ? count_characters(value->get_ref<const std::string&>())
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

void print_response_body(std::string_view body, const Result<Json>& parsed) {
  std::string line = "Response body: " + masked_body(body, parsed) + "\n";
  std::fwrite(line.data(), 1, line.size(), stdout);
  std::fflush(stdout);
}

runtime::Task<Result<std::string>> read_text(http::Client& client, http::Request request) {
  // An answer is a few hundred bytes. The sign-in waits as long as the connection lives.
  request.body_limit = std::uint64_t{1} << 20;
  request.stall_limit = std::nullopt;
  auto response = co_await client.send(std::move(request));
  if (!response) co_return std::move(response).take_error();
  co_return co_await response->text();
}

}  // namespace

std::string mask_auth_key(std::string_view body) {
  return masked_body(body, parse_json_text(body));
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
  auto parsed = parse_json_text(*body);
  print_response_body(*body, parsed);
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
  print_response_body(*info_body, parse_json_text(*info_body));

  co_return parsed->dump();
}
