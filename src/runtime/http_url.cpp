/*
 * Turns an absolute http or https address into one canonical string in two passes. normalize_url
 * strips surrounding blanks and embedded tabs and line breaks, checks the scheme, splits the
 * address into authority, path, query and fragment, and percent-encodes each part with its own set
 * through append_encoded; encoded_authority rebuilds the user, password, host and port. The
 * encoded text is then parsed and printed again by libcurl's URL API, and that output is the
 * result.
 */
#include "runtime/http_url.h"

#include <cctype>
#include <memory>

#include <curl/curl.h>

#include "runtime/url_host.h"

namespace http {
namespace {

// Selects the percent-encode set in must_encode; append_encoded also uses Path to turn backslashes
// into slashes.
enum class Component { Userinfo, Path, Query, Fragment };

// The percent-encode sets of the URL Standard for a special scheme (http, https).
bool must_encode(unsigned char byte, Component component) {
  // Bytes outside printable ASCII are encoded in every component, so each byte of a multi-byte
  // UTF-8 character becomes its own %XX; '%' is in no set, so escapes already in the text pass
  // through unchanged.
  if (byte < 0x20 || byte > 0x7E) return true;
  std::string_view set;
  switch (component) {
    case Component::Userinfo:
      set = " \"#<>?`{}/:;=@[\\]^|";
      break;
    case Component::Path:
      set = " \"#<>?`{}";
      break;
    case Component::Query:
      set = " \"#<>'";
      break;
    case Component::Fragment:
      set = " \"<>`";
      break;
  }
  return set.find(static_cast<char>(byte)) != std::string_view::npos;
}

// Appends part to out, writing each byte that must be encoded as '%' and two upper-case hex
// digits, so a space becomes %20.
void append_encoded(std::string& out, std::string_view part, Component component) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  for (unsigned char byte : part) {
    // In a path a backslash reads as a separator; this is checked before must_encode, so it is
    // never percent-encoded there.
    if (component == Component::Path && byte == '\\') {
      out += '/';
    } else if (must_encode(byte, component)) {
      out += '%';
      out += kHex[byte >> 4];
      out += kHex[byte & 0x0F];
    } else {
      out += static_cast<char>(byte);
    }
  }
}

// The characters allowed in a scheme after its first letter.
bool is_scheme_char(char c) {
  return std::isalnum(static_cast<unsigned char>(c)) || c == '+' || c == '-' || c == '.';
}

std::string lower(std::string_view text) {
  std::string out(text);
  for (auto& c : out) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return out;
}

// "user:password@host:port" with the user and password percent-encoded and the host in the
// ASCII form that goes on the wire, so that reading the result again changes nothing.
Result<std::string> encoded_authority(std::string_view authority) {
  std::string out;
  // rfind, not find: in "a@b@host" the userinfo is "a@b", and its inner '@' is then
  // percent-encoded.
  if (auto at = authority.rfind('@'); at != std::string_view::npos) {
    std::string_view userinfo = authority.substr(0, at);
    authority.remove_prefix(at + 1);
    std::string_view user = userinfo, password;
    // Only the first colon splits user from password, so any later colon stays in the password and
    // is encoded.
    if (auto colon = userinfo.find(':'); colon != std::string_view::npos) {
      user = userinfo.substr(0, colon);
      password = userinfo.substr(colon + 1);
    }
    append_encoded(out, user, Component::Userinfo);
    // An empty password drops the colon: "user:@host" becomes "user@host".
    if (!password.empty()) {
      out += ':';
      append_encoded(out, password, Component::Userinfo);
    }
    // With both user and password empty, as in "@host", no '@' is written at all.
    if (!out.empty()) out += '@';
  }

  // A bracketed IPv6 host runs through its ']'; any other host ends at its first colon. Without a
  // ']' or colon the host is the whole authority.
  std::size_t host_end = authority.starts_with('[') ? authority.find(']') : authority.find(':');
  if (host_end != std::string_view::npos && authority.starts_with('[')) ++host_end;
  if (host_end == std::string_view::npos) host_end = authority.size();
  std::string_view port = authority.substr(host_end);
  // Whatever follows the host must be ':' and digits only: ":8080" and a bare ":" pass, "host:8a"
  // fails.
  if (!port.empty() &&
      (port.front() != ':' || port.find_first_not_of("0123456789", 1) != std::string_view::npos)) {
    return fail(curl_url_strerror(CURLUE_BAD_PORT_NUMBER));
  }
  auto host = ascii_host(authority.substr(0, host_end));
  if (!host) return std::move(host).take_error();
  // libcurl would take what follows an empty host for the host.
  if (host->empty()) return fail(curl_url_strerror(CURLUE_NO_HOST));
  out += *host;
  out += port;
  return out;
}

struct UrlHandleDeleter {
  void operator()(CURLU* url) const { curl_url_cleanup(url); }
};
struct CurlStringDeleter {
  void operator()(char* text) const { curl_free(text); }
};

}  // namespace

Result<std::string> normalize_url(std::string_view text) {
  // Blanks and control characters around the address, tabs and line breaks inside it.
  while (!text.empty() && static_cast<unsigned char>(text.front()) <= 0x20) text.remove_prefix(1);
  while (!text.empty() && static_cast<unsigned char>(text.back()) <= 0x20) text.remove_suffix(1);
  std::string input;
  for (char c : text) {
    if (c != '\t' && c != '\n' && c != '\r') input += c;
  }

  // The scheme is everything before the first colon and must start with a letter, so "//host:80"
  // or "1http:" fails as relative.
  std::size_t colon = input.find(':');
  if (colon == std::string::npos || colon == 0 ||
      !std::isalpha(static_cast<unsigned char>(input[0]))) {
    return fail("relative URL without a base");
  }
  for (std::size_t i = 1; i < colon; ++i) {
    if (!is_scheme_char(input[i])) return fail("relative URL without a base");
  }
  std::string scheme = lower(std::string_view(input).substr(0, colon));
  if (scheme != "http" && scheme != "https") return fail("URL scheme is not allowed");

  std::size_t position = colon + 1;
  // Any run of slashes and backslashes after the colon is skipped, so "http:host" and
  // "http:/\host" both reach the host.
  while (position < input.size() && (input[position] == '/' || input[position] == '\\')) {
    ++position;
  }
  // The authority ends where a path, query or fragment begins.
  std::size_t authority_end = input.find_first_of("/\\?#", position);
  if (authority_end == std::string::npos) authority_end = input.size();
  std::string_view rest = std::string_view(input).substr(authority_end);
  std::string_view fragment, query, path;
  bool has_fragment = false, has_query = false;
  // The fragment is cut off first, so a '?' after '#' stays in the fragment; the query is then
  // taken from what is left.
  if (auto hash = rest.find('#'); hash != std::string_view::npos) {
    fragment = rest.substr(hash + 1);
    rest = rest.substr(0, hash);
    has_fragment = true;
  }
  if (auto question = rest.find('?'); question != std::string_view::npos) {
    query = rest.substr(question + 1);
    rest = rest.substr(0, question);
    has_query = true;
  }
  path = rest;

  auto authority =
      encoded_authority(std::string_view(input).substr(position, authority_end - position));
  if (!authority) return std::move(authority).take_error();
  std::string encoded = scheme + "://" + *authority;
  append_encoded(encoded, path, Component::Path);
  if (has_query) {
    encoded += '?';
    append_encoded(encoded, query, Component::Query);
  }
  if (has_fragment) {
    encoded += '#';
    append_encoded(encoded, fragment, Component::Fragment);
  }

  std::unique_ptr<CURLU, UrlHandleDeleter> url(curl_url());
  if (!url) return fail("out of memory");
  if (auto code = curl_url_set(url.get(), CURLUPART_URL, encoded.c_str(), 0); code != CURLUE_OK) {
    return fail(curl_url_strerror(code));
  }
  char* out_text = nullptr;
  if (auto code = curl_url_get(url.get(), CURLUPART_URL, &out_text, CURLU_NO_DEFAULT_PORT);
      code != CURLUE_OK) {
    return fail(curl_url_strerror(code));
  }
  // The string from curl_url_get is released with curl_free once it has been copied.
  std::unique_ptr<char, CurlStringDeleter> out(out_text);
  return std::string(out.get());
}

}  // namespace http
