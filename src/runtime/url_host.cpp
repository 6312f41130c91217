/*
 * Turns the host part of an address into its wire form. ascii_host percent-decodes first and
 * refuses bytes that are not UTF-8 or that a host may not hold. A name that is not ASCII goes
 * through libidn2 and is checked again. Finally ASCII letters are lower-cased. Bracketed literals
 * pass through untouched.
 */
#include "runtime/url_host.h"

#include <cstdint>
#include <memory>

#include <curl/curl.h>
#include <idn2.h>

#include "runtime/utf8.h"

namespace http {
namespace {

int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// A "%" without two hexadecimal digits after it stays as it is (and is then refused).
std::string percent_decoded(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    // `i + 2 < text.size()` requires both digits to exist. For example "a%41" decodes to "aA",
    // while in "x%4" the "%4" is copied as it is.
    if (text[i] == '%' && i + 2 < text.size() && hex_value(text[i + 1]) >= 0 &&
        hex_value(text[i + 2]) >= 0) {
      // For example "%2F" gives 2*16+15 = 47, the '/' byte, which holds_forbidden then refuses.
      out += static_cast<char>(hex_value(text[i + 1]) * 16 + hex_value(text[i + 2]));
      i += 2;
    } else {
      out += text[i];
    }
  }
  return out;
}

bool is_forbidden(unsigned char byte) {
  // Bytes up to 0x20 cover the control characters and the space.
  return byte <= 0x20 || byte == 0x7F ||
         std::string_view("#%/:<>?@[\\]^|").find(static_cast<char>(byte)) != std::string_view::npos;
}

bool holds_forbidden(std::string_view host) {
  for (unsigned char byte : host) {
    if (is_forbidden(byte)) return true;
  }
  return false;
}

bool is_ascii(std::string_view text) {
  for (unsigned char byte : text) {
    if (byte >= 0x80) return false;
  }
  return true;
}

struct Idn2Deleter {
  void operator()(char* text) const { idn2_free(text); }
};

// IDNA2008 first, then the transitional rules of UTS #46 (which also fold upper case), as
// libcurl itself does before it resolves a name.
bool to_punycode(const std::string& host, std::string& out) {
  // The nontransitional flags are tried first and the transitional ones second; the first success
  // wins.
  for (int flags : {IDN2_NFC_INPUT | IDN2_NONTRANSITIONAL, static_cast<int>(IDN2_TRANSITIONAL)}) {
    char* converted = nullptr;
    int code = idn2_lookup_u8(reinterpret_cast<const std::uint8_t*>(host.c_str()),
                              reinterpret_cast<std::uint8_t**>(&converted), flags);
    // Taking ownership at once frees the libidn2 buffer whichever way the call went.
    std::unique_ptr<char, Idn2Deleter> owned(converted);
    if (code == IDN2_OK && converted != nullptr) {
      out = converted;
      return true;
    }
  }
  return false;
}

}  // namespace

Result<std::string> ascii_host(std::string_view host) {
  if (host.starts_with('[')) return std::string(host);
  // Every refusal returns this same error, which carries libcurl's own text for a bad hostname.
  const Error bad_hostname = fail(curl_url_strerror(CURLUE_BAD_HOSTNAME));
  std::string name = percent_decoded(host);
  if (!is_valid_utf8(name) || holds_forbidden(name)) return bad_hostname;
  if (!is_ascii(name)) {
    std::string converted;
    // The converted form goes through the same byte check as the decoded name.
    if (!to_punycode(name, converted) || holds_forbidden(converted)) return bad_hostname;
    name = std::move(converted);
  }
  // Names that were ASCII from the start skip conversion, so the lower-casing has to happen here
  // for them as well.
  for (auto& c : name) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return name;
}

}  // namespace http
