#include "runtime/http_url.h"

#include <cctype>
#include <memory>

#include <curl/curl.h>

namespace http {
namespace {

enum class Component { Path, Query, Fragment };

// The percent-encode sets of the URL Standard for a special scheme (http, https).
bool must_encode(unsigned char byte, Component component) {
  if (byte < 0x20 || byte > 0x7E) return true;
  switch (byte) {
    case ' ':
    case '"':
    case '<':
    case '>':
      return true;
    case '`':
      return component != Component::Query;
    case '{':
    case '}':
      return component == Component::Path;
    case '\'':
      return component == Component::Query;
    case '#':
      return component == Component::Query;
    default:
      return false;
  }
}

void append_encoded(std::string& out, std::string_view part, Component component) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  for (unsigned char byte : part) {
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

bool is_scheme_char(char c) {
  return std::isalnum(static_cast<unsigned char>(c)) || c == '+' || c == '-' || c == '.';
}

std::string lower(std::string_view text) {
  std::string out(text);
  for (auto& c : out) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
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
  while (position < input.size() && (input[position] == '/' || input[position] == '\\')) {
    ++position;
  }
  std::size_t authority_end = input.find_first_of("/\\?#", position);
  if (authority_end == std::string::npos) authority_end = input.size();
  std::string_view rest = std::string_view(input).substr(authority_end);
  std::string_view fragment, query, path;
  bool has_fragment = false, has_query = false;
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

  std::string encoded = scheme + "://" + input.substr(position, authority_end - position);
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
  char* host_text = nullptr;
  if (curl_url_get(url.get(), CURLUPART_HOST, &host_text, 0) == CURLUE_OK) {
    std::unique_ptr<char, CurlStringDeleter> host(host_text);
    std::string lowered = lower(host.get());
    if (lowered != host.get()) curl_url_set(url.get(), CURLUPART_HOST, lowered.c_str(), 0);
  }
  char* out_text = nullptr;
  if (auto code = curl_url_get(url.get(), CURLUPART_URL, &out_text, CURLU_NO_DEFAULT_PORT);
      code != CURLUE_OK) {
    return fail(curl_url_strerror(code));
  }
  std::unique_ptr<char, CurlStringDeleter> out(out_text);
  return std::string(out.get());
}

}  // namespace http
