/*
 * Signs in against the configured service and prints its answers with the key hidden. login_using
 * posts the form, parses the answer as JSON, and fetches account information using its UserNo
 * member. It returns the parsed answer re-serialized. mask_auth_key runs a streaming JSON reader
 * with AuthKeyFinder as the handler, which records where each top-level AuthKey value lies, then
 * rebuilds the body with those stretches replaced by asterisks.
 */
#include "session/login.h"

#include <cstdio>
#include <optional>
#include <utility>
#include <vector>

#include "runtime/form_urlencoded.h"
#include "runtime/http_client.h"
#include "runtime/json_events.h"
#include "runtime/json_text.h"
#include "settings/service_config.h"

namespace {

// Shown in place of a body that opens like an object but that the JSON reader refuses: such
// a body may hold the key, and a masking that cannot read it cannot be trusted to find it.
constexpr std::string_view kWithheldBody = "(withheld: unreadable JSON object)";

std::size_t count_characters(std::string_view utf8) {
  std::size_t count = 0;
  // Counts the bytes that are not UTF-8 continuation bytes, which is the character count when the
  // text is valid UTF-8.
  for (unsigned char byte : utf8) count += (byte & 0xC0) != 0x80;
  return count;
}

// Where each value of a top-level member `AuthKey` lies, every occurrence (the one that
// counts is the last), and how many characters a string value holds once unescaped.
class AuthKeyFinder {
 public:
  // begin and end are byte offsets into the body. string_characters is set only for strings,
  // because their unescaped length can differ from their raw span.
  struct Value {
    std::size_t begin = 0, end = 0;
    std::optional<std::size_t> string_characters;
  };

  explicit AuthKeyFinder(const json_events::Reader& reader) : m_reader(reader) {}

  bool top_is_object() const { return m_top_is_object; }
  const std::vector<Value>& values() const { return m_values; }

  bool start_object() { return open(true); }
  bool start_array() { return open(false); }
  bool end_object() { return close(); }
  bool end_array() { return close(); }
  bool key(std::string_view name) {
    // Every key at depth 1 sets or clears the flag, so only the value right after an `AuthKey` key
    // is caught. Keys in nested objects leave the flag alone.
    if (m_depth == 1) m_auth_key = name == "AuthKey";
    return true;
  }
  bool string(std::string_view value) { return scalar(count_characters(value)); }
  bool number(const json_events::Number&) { return scalar(); }
  bool boolean(bool) { return scalar(); }
  bool null() { return scalar(); }

 private:
  bool in_auth_key() const { return m_depth == 1 && m_top_is_object && m_auth_key; }
  bool open(bool object) {
    if (m_depth == 0) m_top_is_object = object;
    // For a container value, the start is remembered here, and close() records the entry once the
    // depth falls back to 1. Scalars and containers nested inside sit deeper and are not recorded
    // separately.
    if (in_auth_key()) m_container_start = m_reader.value_start();
    ++m_depth;
    return true;
  }
  bool close() {
    --m_depth;
    if (in_auth_key()) m_values.push_back({m_container_start, m_reader.position(), {}});
    return true;
  }
  bool scalar(std::optional<std::size_t> string_characters = {}) {
    if (in_auth_key()) {
      m_values.push_back({m_reader.value_start(), m_reader.position(), string_characters});
    }
    return true;
  }

  const json_events::Reader& m_reader;
  std::size_t m_depth = 0;
  bool m_top_is_object = false;
  bool m_auth_key = false;
  std::size_t m_container_start = 0;
  std::vector<Value> m_values;
};

bool opens_like_an_object(std::string_view body) {
  // Skips a UTF-8 byte order mark and JSON whitespace before looking for '{'.
  std::size_t i = body.starts_with("\xEF\xBB\xBF") ? 3 : 0;
  while (i < body.size() &&
         (body[i] == ' ' || body[i] == '\t' || body[i] == '\n' || body[i] == '\r')) {
    ++i;
  }
  return i < body.size() && body[i] == '{';
}

void print_response_body(std::string_view body) {
  std::string line = "Response body: " + mask_auth_key(body) + "\n";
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
  json_events::Reader reader(body);
  AuthKeyFinder finder(reader);
  if (reader.read(finder) != json_events::Outcome::Done) {
    // The finder only ever masks members of a top-level object, so a refused body that does not
    // open like one is printed unchanged.
    return opens_like_an_object(body) ? std::string(kWithheldBody) : std::string(body);
  }
  std::string out;
  std::size_t copied = 0;
  // Values arrive in body order, so copying the gaps between them rebuilds everything else byte
  // for byte.
  for (const auto& value : finder.values()) {
    out.append(body.substr(copied, value.begin - copied));
    if (value.string_characters) {
      out += '"' + std::string(*value.string_characters, '*') + '"';
    } else {
      // Numbers, literals and containers are masked over their raw text, one asterisk per
      // character and without quotes.
      out.append(count_characters(body.substr(value.begin, value.end - value.begin)), '*');
    }
    copied = value.end;
  }
  out.append(body.substr(copied));
  return out;
}

runtime::Task<Result<std::string>> login(std::string username, std::string password) {
  // Uses the settings lookup; login_using takes any lookup with the same signature.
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
  // The answer is printed before the parse result is checked, so an answer that is not JSON is
  // still shown. That answer is then returned as received, and no account request is made.
  print_response_body(*body);
  if (!parsed) co_return std::move(*body);

  auto account_url = lookup("ACCOUNT_INFO_ACTION_URL");
  if (!account_url) co_return std::move(account_url).take_error();
  // When the answer is not an object or has no UserNo member, the query carries the literal null.
  std::string user_no = "null";
  if (parsed->is_object()) {
    // dump() yields JSON text, so a number stays bare and a string keeps its quotes.
    if (auto member = parsed->find("UserNo"); member != parsed->end()) user_no = member->dump();
  }
  // Left as JSON text on purpose; the client's URL parser encodes what a query may not hold.
  http::Request account_info;
  account_info.url = *account_url + "?accountDBID=" + user_no;
  auto info_body = co_await read_text(client, std::move(account_info));
  if (!info_body) co_return std::move(info_body).take_error();
  print_response_body(*info_body);

  // The caller gets the sign-in answer re-serialized, not its raw bytes. The account answer is
  // only printed.
  co_return parsed->dump();
}
